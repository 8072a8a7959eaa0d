// The credential vault on Linux: the Secret Service (gnome-keyring, KWallet, KeePassXC …) through
// libsecret. One item per target in the default collection, found by its "target" attribute.
#include <libsecret/secret.h>

#include <memory>

#include "platform/credential_vault.h"

namespace kesto::platform {
namespace {

// Items are matched by the target attribute alone, not by the schema name that libsecret stores
// with them: an item that another client wrote for the same target (secret-tool, a keyring
// manager) is the same credential and must be seen, replaced and deleted like our own.
const SecretSchema kSchema = {
    "app.kesto.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

class SecretServiceVault final : public CredentialVault {
 public:
  VaultRead read(const std::string& target) override {
    GError* raw_error = nullptr;
    // The binary lookup hands over the stored bytes as they are; the text lookup would drop an
    // item that is not valid UTF-8 and make it look like no item at all.
    ValuePtr value(secret_password_lookup_binary_sync(&kSchema, nullptr, &raw_error, "target",
                                                      target.c_str(), nullptr));
    ErrorPtr error(raw_error);
    if (error) return {VaultStatus::Failed, {}};
    if (!value) return {VaultStatus::NotFound, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    VaultRead result{VaultStatus::Ok, {}};
    if (bytes && length > 0) result.secret.assign(bytes, length);
    return result;
  }

  VaultStatus write(const std::string& target, std::string_view secret) override {
    // Stored as bytes with their length, so that every character — NUL included — survives.
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw_error = nullptr;
    gboolean stored = secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT,
                                                        target.c_str(), value.get(), nullptr,
                                                        &raw_error, "target", target.c_str(), nullptr);
    ErrorPtr error(raw_error);
    return stored && !error ? VaultStatus::Ok : VaultStatus::Failed;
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
