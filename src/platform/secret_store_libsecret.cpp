#include <libsecret/secret.h>

#include <memory>

#include "platform/secret_store.hpp"

namespace korvel::platform {
namespace {

const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.korvel.cli";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

Error StoreError(std::string_view what, GError* raw) {
  GErrorPtr err(raw);
  return Error("secret store: " + std::string(what) + ": " +
               (err ? err->message : "unknown failure"));
}

constexpr const char* kLockedMessage =
    "secret store: the keyring holding the secret is locked; unlock it and try again";

// Every item stored under `account`, locked or not. A plain lookup answers "nothing" for an
// item in a locked keyring; searching all items lets us tell a locked store from an absent
// secret. The caller frees the list with g_list_free_full(items, g_object_unref).
Result<GList*> FindItems(const std::string& account, bool loadSecrets) {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (service == nullptr) return std::unexpected(StoreError("could not connect", err));
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  const int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
  GList* items = secret_service_search_sync(service, Schema(), attrs,
                                            static_cast<SecretSearchFlags>(flags), nullptr, &err);
  g_hash_table_unref(attrs);
  g_object_unref(service);
  if (err != nullptr) return std::unexpected(StoreError("could not search", err));
  return items;
}

Result<bool> AnyLocked(const std::string& account) {
  auto items = FindItems(account, false);
  if (!items) return std::unexpected(items.error());
  bool locked = false;
  for (GList* i = *items; i != nullptr; i = i->next) {
    locked = locked || secret_item_get_locked(static_cast<SecretItem*>(i->data));
  }
  g_list_free_full(*items, g_object_unref);
  return locked;
}

class LibsecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> Get(std::string_view account) override {
    auto found = FindItems(std::string(account), true);
    if (!found) return std::unexpected(found.error());
    GList* items = *found;
    Result<std::optional<std::string>> result = std::nullopt;
    if (items != nullptr) {
      auto* item = static_cast<SecretItem*>(items->data);
      if (secret_item_get_locked(item)) {
        result = Fail(kLockedMessage);
      } else if (SecretValue* value = secret_item_get_secret(item); value == nullptr) {
        result = Fail("secret store: the secret could not be read");
      } else {
        gsize len = 0;
        const gchar* data = secret_value_get(value, &len);
        result = std::string(data, len);
        secret_value_unref(value);
      }
    }
    g_list_free_full(items, g_object_unref);
    return result;
  }

  Status Set(std::string_view account, std::string_view label, std::string_view secret) override {
    const std::string acct(account), lbl(label), value(secret);
    GError* err = nullptr;
    const gboolean ok =
        secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, lbl.c_str(), value.c_str(),
                                   nullptr, &err, "account", acct.c_str(), nullptr);
    if (!ok || err != nullptr)
      return std::unexpected(StoreError("could not store the secret", err));
    return {};
  }

  Result<bool> Remove(std::string_view account) override {
    const std::string acct(account);
    // Clearing skips items in a locked keyring and reports "nothing removed": look first.
    if (auto locked = AnyLocked(acct); !locked) {
      return std::unexpected(locked.error());
    } else if (*locked) {
      return Fail(kLockedMessage);
    }
    GError* err = nullptr;
    const gboolean removed =
        secret_password_clear_sync(Schema(), nullptr, &err, "account", acct.c_str(), nullptr);
    if (err != nullptr) return std::unexpected(StoreError("could not remove the secret", err));
    return removed != FALSE;
  }
};

}  // namespace

SecretStore& UserSecretStore() {
  static LibsecretStore store;
  return store;
}

}  // namespace korvel::platform
