// The four sign-in requests and the reading of their replies.
#include <optional>

#include <nlohmann/json.hpp>

#include "shared_signin/http.h"

#include "../text.h"

namespace velmo::signin {
namespace {

using nlohmann::json;

// The bound is inclusive: 128 nested arrays pass, and the 129th open bracket ends the scan with
// false.
constexpr std::size_t kMaxNesting = 128;

// Whether arrays and objects nest at most `kMaxNesting` deep (brackets inside strings
// don't count). Checked before parsing so that a hostile reply can't exhaust the stack.
bool nesting_within_limit(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped byte, so the quote in \" doesn't end the string and a bracket
        // after it stays uncounted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // At depth 0 a stray closing bracket is ignored, since subtracting would wrap the unsigned
      // count. Pairing is left to the parser: a text like ]{ passes here.
      --depth;
    }
  }
  return true;
}

// Null for a missing name and for a value that is no object, so callers can look into a reply such
// as [1] directly. The pointer refers into `object` and must not outlive it.
const json* member(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Nothing is converted: a number or null under `name` counts as missing, while an empty string is
// returned.
const std::string* string_member(const json& object, std::string_view name) {
  const json* value = member(object, name);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A body holding text that isn't UTF-8 can't be built: the request is never sent.
std::optional<std::string> encode_body(const json& body) {
  try {
    return compact_json(body);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

Result<json, NetErrorKind> post_and_read(HttpClient& client, std::string_view path, const json& body,
                                         const std::vector<HttpHeader>& extra = {}) {
  const auto text = encode_body(body);
  // Counts as a failed connection, which signin_error_from turns into "unavailable".
  if (!text) return Err{NetErrorKind::Transport};
  auto response = client.post_json(path, *text, extra, BodyRead::Read);
  if (!response) return Err{response.error()};
  return read_json_response(std::move(response).value());
}

}  // namespace

// Throws when a string isn't valid UTF-8; encode_body catches that for the requests.
std::string compact_json(const nlohmann::json& value) {
  // nlohmann::json keeps object members in a std::map, which orders names by bytes.
  return value.dump();
}

Result<nlohmann::json, NetErrorKind> read_json_response(HttpResponse&& response) {
  const HttpResponse taken = std::move(response);
  // The status is judged before the body state, because a 401 arrives with its body unread and
  // must still give Unauthorized.
  if (taken.status == 401 || taken.status == 403) return Err{NetErrorKind::Unauthorized};
  if (taken.status < 200 || taken.status >= 300) return Err{NetErrorKind::Transport};
  if (taken.body_state != HttpResponse::Body::Complete) return Err{NetErrorKind::BadResponse};
  // The parser would skip a leading byte order mark and accept the text, so it is refused here.
  if (detail::starts_with_byte_order_mark(taken.body)) return Err{NetErrorKind::BadResponse};
  if (!nesting_within_limit(taken.body)) return Err{NetErrorKind::BadResponse};
  // With exceptions off, a syntax error or text after the value yields a discarded value instead
  // of a throw.
  json value = json::parse(taken.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Err{NetErrorKind::BadResponse};
  return value;
}

Result<std::string, NetErrorKind> mint_ticket(HttpClient& client, std::string_view access) {
  // The token goes in unchanged; one holding a line break fails post_json's header check and gives
  // Transport with nothing sent.
  const std::vector<HttpHeader> auth = {{"Authorization", "Bearer " + std::string(access)}};
  auto reply = post_and_read(client, "/api/sso/ticket", json{{"panel", "zilvo-desktop"}}, auth);
  if (!reply) return Err{reply.error()};
  const std::string* ticket = string_member(*reply, "ticket");
  if (ticket == nullptr || ticket->size() < 16) return Err{NetErrorKind::BadResponse};
  // Copied out, as `ticket` points into `reply`, which ends with this function.
  return *ticket;
}

Result<ClientSession, NetErrorKind> exchange_client_session(HttpClient& client, std::string_view ticket) {
  auto reply = post_and_read(client, "/api/sso/client-session", json{{"ticket", std::string(ticket)}});
  if (!reply) return Err{reply.error()};
  const json* user = member(*reply, "user");
  const std::string* id = user != nullptr ? string_member(*user, "id") : nullptr;
  // Only emptiness is refused here. The rules for the id and the refresh token are applied by
  // make_shared_record, whose refusal store_session reports as "no-vault".
  if (id == nullptr || id->empty()) return Err{NetErrorKind::BadResponse};
  const std::string* token = string_member(*reply, "token");
  if (token == nullptr) return Err{NetErrorKind::BadResponse};
  const std::string* refresh = string_member(*reply, "refreshToken");
  if (refresh == nullptr) return Err{NetErrorKind::BadResponse};
  return ClientSession{*id, *token, *refresh};
}

Result<RefreshedSession, NetErrorKind> refresh_session(HttpClient& client, std::string_view refresh_token) {
  auto reply = post_and_read(client, "/api/auth/refresh", json{{"refreshToken", std::string(refresh_token)}});
  if (!reply) return Err{reply.error()};
  const std::string* token = string_member(*reply, "token");
  const std::string* refresh = string_member(*reply, "refreshToken");
  // Both tokens or neither: a reply with just one is BadResponse, so callers never get half a
  // pair.
  if (token == nullptr || refresh == nullptr) return Err{NetErrorKind::BadResponse};
  return RefreshedSession{*token, *refresh};
}

void logout_everywhere(HttpClient& client, std::string_view refresh_token) {
  const json body = {{"everywhere", true}, {"refreshToken", std::string(refresh_token)}};
  // Whatever happens is dropped: the sign-out goes on.
  if (const auto text = encode_body(body)) {
    // Skip ends the transfer at the final response head, so sign_out_everywhere, which holds the
    // device lock meanwhile, doesn't wait for a body.
    [[maybe_unused]] auto ignored = client.post_json("/api/auth/logout", *text, {}, BodyRead::Skip);
  }
}

}  // namespace velmo::signin
