// The credential vault on Linux: the Secret Service (gnome-keyring, KWallet, KeePassXC …) through
// libsecret. One item per target in the default collection, found by its "target" attribute.
#include <libsecret/secret.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "platform/linux/secret_vault.h"

namespace kesto::platform {
namespace {

// Items are matched by the target attribute alone, not by the schema name that libsecret can
// store with them: an item that another client wrote for the same target (secret-tool, a keyring
// manager) is the same credential and must be seen, replaced and deleted like our own.
const SecretSchema kSchema = {"app.kesto.Credential",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {
                                  {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct ObjectListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, ObjectUnref>;
using ObjectListPtr = std::unique_ptr<GList, ObjectListFree>;

TablePtr attributes_for(const std::string& target) {
  return TablePtr(secret_attributes_build(&kSchema, "target", target.c_str(), nullptr));
}

ServicePtr open_service() {
  GError* raw_error = nullptr;
  ServicePtr service(
      secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                              SECRET_SERVICE_LOAD_COLLECTIONS),
                              nullptr, &raw_error));
  ErrorPtr error(raw_error);
  return service;
}

// Every item stored under the target, in any collection, locked or not. The search itself never
// prompts; unlocking is a separate, bounded step.
ObjectListPtr items_for(SecretService* service, const std::string& target, bool& failed) {
  GError* raw_error = nullptr;
  ObjectListPtr items(secret_service_search_sync(service, &kSchema, attributes_for(target).get(),
                                                 SECRET_SEARCH_ALL, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  failed = error != nullptr;
  return items;
}

// Asks the keyring to unlock `objects` (items or collections), which may put a password prompt in
// front of the user. Without an answer within `patience` the command stops waiting and reports
// the failure: a keyring with no prompter, or a prompt nobody answers, must not keep it waiting for
// ever. The prompt itself is left to the user rather than dismissed: gnome-keyring (42) aborts
// when a caller dismisses an unlock prompt that is on screen, which would take every other
// program's secrets down with it. True when all of them are unlocked within the time.
bool unlock_within(SecretService* service, GList* objects, std::chrono::milliseconds patience) {
  // The call runs on a main context of this thread's own, so that the prompt's completion reaches
  // us here; the state outlives a call that reports back after we stopped waiting (it then never
  // does, as nobody runs that context any more).
  struct State {
    bool done = false;
    guint unlocked = 0;
  };
  auto state = std::make_shared<State>();
  bool gave_up = false;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  secret_service_unlock(
      service, objects, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
        GList* unlocked = nullptr;
        GError* raw_error = nullptr;
        secret_service_unlock_finish(SECRET_SERVICE(source), result, &unlocked, &raw_error);
        ErrorPtr error(raw_error);
        (*holder)->unlocked = g_list_length(unlocked);
        ObjectListPtr unlocked_list(unlocked);
        (*holder)->done = true;
      },
      new std::shared_ptr<State>(state));
  GSource* give_up_timer = g_timeout_source_new(static_cast<guint>(patience.count()));
  g_source_set_callback(
      give_up_timer,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &gave_up, nullptr);
  g_source_attach(give_up_timer, context);
  while (!state->done && !gave_up) g_main_context_iteration(context, TRUE);
  g_source_destroy(give_up_timer);
  g_source_unref(give_up_timer);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  // The keyring answers with the objects it unlocked (those already unlocked among them).
  return state->done && state->unlocked == g_list_length(objects);
}

// Unlocks the locked items of the list (see unlock_within). True when none stays locked.
bool unlock_items(SecretService* service, GList* items, std::chrono::milliseconds patience) {
  GList* locked = nullptr;
  for (GList* node = items; node; node = node->next) {
    if (secret_item_get_locked(SECRET_ITEM(node->data))) locked = g_list_append(locked, node->data);
  }
  if (!locked) return true;
  bool unlocked = unlock_within(service, locked, patience);
  g_list_free(locked);
  return unlocked;
}

class SecretServiceVault final : public CredentialVault {
 public:
  explicit SecretServiceVault(std::chrono::milliseconds unlock_patience)
      : patience_(unlock_patience) {}

  VaultRead read(const std::string& target) override {
    // A search rather than a plain lookup: it tells an item that stayed locked (the unlock
    // prompt was dismissed) from no item at all, and it hands over the stored bytes as they are,
    // where the text lookup would drop an item that is not valid UTF-8 as if it were absent.
    ServicePtr service = open_service();
    if (!service) return {VaultStatus::Failed, {}};
    bool failed = false;
    ObjectListPtr items = items_for(service.get(), target, failed);
    if (failed) return {VaultStatus::Failed, {}};
    if (!items) return {VaultStatus::NotFound, {}};
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) {
      GList one = {item, nullptr, nullptr};
      if (!unlock_within(service.get(), &one, patience_)) return {VaultStatus::Failed, {}};
    }
    GError* raw_error = nullptr;
    gboolean loaded = secret_item_load_secret_sync(item, nullptr, &raw_error);
    ErrorPtr load_error(raw_error);
    if (!loaded) return {VaultStatus::Failed, {}};
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return {VaultStatus::Failed, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    VaultRead result{VaultStatus::Ok, {}};
    if (bytes && length > 0) result.secret.assign(bytes, length);
    return result;
  }

  VaultStatus write(const std::string& target, std::string_view secret) override {
    ServicePtr service = open_service();
    if (!service) return VaultStatus::Failed;

    GError* raw_error = nullptr;
    CollectionPtr collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw_error));
    ErrorPtr collection_error(raw_error);
    if (!collection) return VaultStatus::Failed;  // no keyring to keep it in
    if (secret_collection_get_locked(collection.get())) {
      GList one = {collection.get(), nullptr, nullptr};
      if (!unlock_within(service.get(), &one, patience_)) return VaultStatus::Failed;
    }

    // Stored as bytes with their length, so that every character — NUL included — survives.
    ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    raw_error = nullptr;
    ItemPtr stored(secret_item_create_sync(collection.get(), &kSchema, attributes_for(target).get(),
                                           target.c_str(), value.get(), SECRET_ITEM_CREATE_REPLACE,
                                           nullptr, &raw_error));
    ErrorPtr store_error(raw_error);
    if (!stored) return VaultStatus::Failed;

    // One credential per target: any other item under it (another client's, one in another
    // collection) would otherwise be read back in place of the token just written.
    const char* ours = g_dbus_proxy_get_object_path(G_DBUS_PROXY(stored.get()));
    bool failed = false;
    ObjectListPtr items = items_for(service.get(), target, failed);
    if (failed) return VaultStatus::Failed;
    GList* others = nullptr;
    for (GList* node = items.get(); node; node = node->next) {
      if (std::strcmp(g_dbus_proxy_get_object_path(G_DBUS_PROXY(node->data)), ours) != 0)
        others = g_list_append(others, node->data);
    }
    VaultStatus status = delete_all(service.get(), others);
    g_list_free(others);
    return status == VaultStatus::NotFound ? VaultStatus::Ok : status;
  }

  VaultStatus remove(const std::string& target) override {
    // Every item under the target, locked ones included: a sign-out that skipped an item in a
    // locked keyring would leave the token behind for the next start to read.
    ServicePtr service = open_service();
    if (!service) return VaultStatus::Failed;
    bool failed = false;
    ObjectListPtr items = items_for(service.get(), target, failed);
    if (failed) return VaultStatus::Failed;
    return delete_all(service.get(), items.get());
  }

 private:
  // Deletes the items, unlocking those that are locked first. NotFound for an empty list; Failed
  // when one of them stays (still locked, or the keyring refused).
  VaultStatus delete_all(SecretService* service, GList* items) {
    if (!items) return VaultStatus::NotFound;
    if (!unlock_items(service, items, patience_)) return VaultStatus::Failed;
    for (GList* node = items; node; node = node->next) {
      GError* raw_error = nullptr;
      gboolean deleted = secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &raw_error);
      ErrorPtr delete_error(raw_error);
      if (!deleted) return VaultStatus::Failed;
    }
    return VaultStatus::Ok;
  }

  std::chrono::milliseconds patience_;
};

}  // namespace

std::unique_ptr<CredentialVault> make_secret_service_vault(
    std::chrono::milliseconds unlock_patience) {
  return std::make_unique<SecretServiceVault>(unlock_patience);
}

std::unique_ptr<CredentialVault> make_system_credential_vault() {
  return make_secret_service_vault(kUnlockPatience);
}

}  // namespace kesto::platform
