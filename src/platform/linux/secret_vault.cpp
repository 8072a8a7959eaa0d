// The credential vault on Linux: the Secret Service (gnome-keyring, KWallet, KeePassXC …) through
// libsecret. One item per target in the default collection, found by its "target" attribute.
#include <libsecret/secret.h>

#include <cstring>
#include <memory>

#include "platform/credential_vault.h"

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

// Every item stored under the target, in any collection. Locked ones are unlocked where the
// keyring allows it (the desktop may ask the user); those that stay locked are returned as such.
ObjectListPtr items_for(SecretService* service, const std::string& target, SecretSearchFlags more,
                        bool& failed) {
  GError* raw_error = nullptr;
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | more);
  ObjectListPtr items(secret_service_search_sync(service, &kSchema, attributes_for(target).get(),
                                                 flags, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  failed = error != nullptr;
  return items;
}

class SecretServiceVault final : public CredentialVault {
 public:
  VaultRead read(const std::string& target) override {
    // A search rather than a plain lookup: it tells an item that stayed locked (the unlock
    // prompt was dismissed) from no item at all, and it hands over the stored bytes as they are,
    // where the text lookup would drop an item that is not valid UTF-8 as if it were absent.
    bool failed = false;
    ObjectListPtr items = items_for(nullptr, target, SECRET_SEARCH_LOAD_SECRETS, failed);
    if (failed) return {VaultStatus::Failed, {}};
    if (!items) return {VaultStatus::NotFound, {}};
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) return {VaultStatus::Failed, {}};
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return {VaultStatus::Failed, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    VaultRead result{VaultStatus::Ok, {}};
    if (bytes && length > 0) result.secret.assign(bytes, length);
    return result;
  }

  VaultStatus write(const std::string& target, std::string_view secret) override {
    GError* raw_error = nullptr;
    ServicePtr service(
        secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                                SECRET_SERVICE_LOAD_COLLECTIONS),
                                nullptr, &raw_error));
    ErrorPtr service_error(raw_error);
    if (!service) return VaultStatus::Failed;

    raw_error = nullptr;
    CollectionPtr collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw_error));
    ErrorPtr collection_error(raw_error);
    if (!collection) return VaultStatus::Failed;  // no keyring to keep it in
    if (secret_collection_get_locked(collection.get())) {
      GList one = {collection.get(), nullptr, nullptr};
      raw_error = nullptr;
      secret_service_unlock_sync(service.get(), &one, nullptr, nullptr, &raw_error);
      ErrorPtr unlock_error(raw_error);
      if (secret_collection_get_locked(collection.get())) return VaultStatus::Failed;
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
    ObjectListPtr items = items_for(service.get(), target, SECRET_SEARCH_NONE, failed);
    if (failed) return VaultStatus::Failed;
    for (GList* node = items.get(); node; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      if (std::strcmp(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)), ours) == 0) continue;
      raw_error = nullptr;
      gboolean deleted = secret_item_delete_sync(item, nullptr, &raw_error);
      ErrorPtr delete_error(raw_error);
      if (!deleted) return VaultStatus::Failed;
    }
    return VaultStatus::Ok;
  }

  VaultStatus remove(const std::string& target) override {
    GError* raw_error = nullptr;
    gboolean removed = secret_password_clear_sync(&kSchema, nullptr, &raw_error, "target",
                                                  target.c_str(), nullptr);
    ErrorPtr error(raw_error);
    if (error) return VaultStatus::Failed;
    return removed ? VaultStatus::Ok : VaultStatus::NotFound;
  }
};

}  // namespace

std::unique_ptr<CredentialVault> make_system_credential_vault() {
  return std::make_unique<SecretServiceVault>();
}

}  // namespace kesto::platform
