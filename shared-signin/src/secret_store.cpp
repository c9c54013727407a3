// The shared record's item in the desktop's Secret Service. The only file that speaks libsecret.
#include <memory>

#include <libsecret/secret.h>

#include "shared_signin/record.h"
#include "text.h"

namespace velmo::signin {
namespace {

constexpr const char* kTarget = "default";
constexpr const char* kApplication = "velmo-shared-signin";
constexpr const char* kClientVersion = "0.1.0";

// Items are matched by "service", "username" and "target" alone, so that items written by
// the platform's other desktop apps (with other schemas or none) are found too.
const SecretSchema* signin_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "ir.velmo.desktop.signin.SharedRecord";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[3] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The one place where the secret-store client's failures become this library's error texts.
std::string store_error_text(const GError* error, const char* fallback) {
  if (error != nullptr && error->message != nullptr) return error->message;
  return fallback;
}

// A handle on the record's item: the attributes that find it. Owned; released with the call
// that opened it.
struct SigninEntry {
  AttributesPtr lookup;  // the three attributes every app matches on
  std::string service;
  std::string user;
};

Result<SigninEntry, std::string> open_signin_entry(const SigninEntryIds& ids) {
  if (!g_utf8_validate(ids.service_name.c_str(), -1, nullptr) || !g_utf8_validate(ids.user_name.c_str(), -1, nullptr)) {
    return Err{std::string("entry ids are not UTF-8")};
  }
  AttributesPtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(ids.service_name.c_str()));
  g_hash_table_insert(attributes.get(), g_strdup("username"), g_strdup(ids.user_name.c_str()));
  g_hash_table_insert(attributes.get(), g_strdup("target"), g_strdup(kTarget));
  return SigninEntry{std::move(attributes), ids.service_name, ids.user_name};
}

}  // namespace

Result<Unit, std::string> store_shared_record(const SigninEntryIds& ids, std::string_view record_text) {
  auto entry = open_signin_entry(ids);
  if (!entry) return Err{entry.error()};
  if (!detail::is_valid_utf8(record_text) || record_text.find('\0') != std::string_view::npos) {
    return Err{std::string("record text is not a UTF-8 string")};
  }

  // Creating an item also tags it with this client and gives it a label; lookups use neither.
  AttributesPtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  GHashTableIter iter;
  gpointer key = nullptr;
  gpointer value = nullptr;
  g_hash_table_iter_init(&iter, entry->lookup.get());
  while (g_hash_table_iter_next(&iter, &key, &value)) {
    g_hash_table_insert(attributes.get(), g_strdup(static_cast<const char*>(key)),
                        g_strdup(static_cast<const char*>(value)));
  }
  g_hash_table_insert(attributes.get(), g_strdup("application"), g_strdup(kApplication));
  const std::string label = entry->user + "@" + entry->service + ":" + kTarget + " (" + kApplication + " v" +
                            kClientVersion + ")";
  const std::string password(record_text);

  // The item that carries the three attributes gets the new secret in place, so a reader
  // sees the old text or the new one and never none; without such an item one is created in
  // the collection "default".
  GError* raw = nullptr;
  GList* found = secret_service_search_sync(nullptr, signin_schema(), entry->lookup.get(),
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                            nullptr, &raw);
  ErrorPtr search_error(raw);
  if (search_error) return Err{store_error_text(search_error.get(), "secret store search failed")};
  if (found != nullptr) {
    ValuePtr secret(secret_value_new(password.c_str(), static_cast<gssize>(password.size()), "text/plain"));
    std::string failure;
    for (GList* it = found; it != nullptr; it = it->next) {
      GError* set_raw = nullptr;
      secret_item_set_secret_sync(static_cast<SecretItem*>(it->data), secret.get(), nullptr, &set_raw);
      ErrorPtr set_error(set_raw);
      if (set_error && failure.empty()) failure = store_error_text(set_error.get(), "secret store write failed");
    }
    g_list_free_full(found, g_object_unref);
    if (!failure.empty()) return Err{failure};
    return Unit{};
  }

  raw = nullptr;
  const gboolean stored = secret_password_storev_sync(signin_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), password.c_str(), nullptr, &raw);
  ErrorPtr error(raw);
  if (!stored || error) return Err{store_error_text(error.get(), "secret store write failed")};
  return Unit{};
}

Result<Unit, std::string> delete_shared_record(const SigninEntryIds& ids) {
  auto entry = open_signin_entry(ids);
  if (!entry) return Err{entry.error()};
  GError* raw = nullptr;
  secret_password_clearv_sync(signin_schema(), entry->lookup.get(), nullptr, &raw);
  ErrorPtr error(raw);
  // FALSE without an error means there was no item, which counts as success.
  if (error) return Err{store_error_text(error.get(), "secret store delete failed")};
  return Unit{};
}

Result<std::optional<SharedRecord>, std::string> load_shared_record(const SigninEntryIds& ids) {
  auto entry = open_signin_entry(ids);
  if (!entry) return Err{entry.error()};
  GError* raw = nullptr;
  ValuePtr value(secret_password_lookupv_binary_sync(signin_schema(), entry->lookup.get(), nullptr, &raw));
  ErrorPtr error(raw);
  if (error) return Err{store_error_text(error.get(), "secret store read failed")};
  if (!value) return std::optional<SharedRecord>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  const std::string_view text(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  if (!detail::is_valid_utf8(text)) return Err{std::string("stored secret is not valid UTF-8")};
  return parse_shared_record(text);
}

}  // namespace velmo::signin
