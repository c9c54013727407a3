#pragma once
// The shared record that the platform's desktop apps of one user keep in the desktop's
// Secret Service, its rules and JSON text, and the context every sign-in operation gets.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/http.h"
#include "velmo/result.h"

namespace velmo::signin {

struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;

  // Compact JSON with the members in field order: v, user_id, refresh_token, updated_at.
  std::string to_json() const;

  bool operator==(const SharedRecord&) const = default;
};

// A record made now (v 1), or none when the user id or the refresh token breaks its rule.
std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token);

// Whether `text` holds a byte outside the refresh token's characters.
bool has_bad_token_byte(std::string_view text);
// 1 to 64 bytes of A-Z a-z 0-9 _ -.
bool is_valid_user_id(std::string_view text);
// 16 to 4096 bytes without a bad token byte.
bool is_valid_refresh_token(std::string_view text);

// The stored text read back as a valid record (object or array form), or none.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

// Which secret-store item holds the record.
struct SigninEntryIds {
  std::string service_name;
  std::string user_name;
};
SigninEntryIds signin_entry_ids();

// What every sign-in operation receives; built by each caller for one action.
struct SigninContext {
  SigninEntryIds entry_ids;
  std::filesystem::path state_dir;
  std::chrono::nanoseconds lock_timeout;
  HttpClient http_client;
};

// entry ids, `state_dir`, a 3-second lock wait and a new client for `origin`.
SigninContext make_signin_context(std::filesystem::path state_dir, std::string origin = signin_origin());

// The secret store. Error texts are the secret-store client's own; callers never show them.
Result<Unit, std::string> store_shared_record(const SigninEntryIds& ids, std::string_view record_text);
// Success also when there was no item.
Result<Unit, std::string> delete_shared_record(const SigninEntryIds& ids);
// A valid record, none (no item, or a text that is no valid record), or an error text
// (including a stored secret that is not UTF-8).
Result<std::optional<SharedRecord>, std::string> load_shared_record(const SigninContext& context);
// The same lookup with the ids alone.
Result<std::optional<SharedRecord>, std::string> load_shared_record(const SigninEntryIds& ids);

}  // namespace velmo::signin
