// The shared record: its rules, its JSON text and the tolerant reader of the stored text.
#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "shared_signin/record.h"
#include "shared_signin/state.h"
#include "text.h"

namespace velmo::signin {
namespace {

using nlohmann::json;

bool is_id_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0D: out += "\\r"; break;
      case 0x09: out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::optional<std::uint8_t> read_version(const json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= 255) return static_cast<std::uint8_t>(v);
  } else if (value.is_number_integer() && value.get<std::int64_t>() == 0) {
    return 0;  // "-0"
  }
  return std::nullopt;
}

std::optional<std::int64_t> read_time(const json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// The record's fields as stored, before its rules are checked.
std::optional<SharedRecord> read_fields(const json& v, const json& user_id, const json& token, const json* time) {
  SharedRecord record;
  const auto version = read_version(v);
  if (!version || !user_id.is_string() || !token.is_string()) return std::nullopt;
  record.v = *version;
  record.user_id = user_id.get<std::string>();
  record.refresh_token = token.get<std::string>();
  if (time != nullptr) {
    const auto t = read_time(*time);
    if (!t) return std::nullopt;
    record.updated_at = *t;
  }
  return record;
}

std::optional<SharedRecord> read_record(std::string_view text) {
  // The JSON reader keeps the last of repeated members; a callback notes repeats of the
  // record's own members so that such a text is refused.
  static constexpr std::array<std::string_view, 4> kFields = {"v", "user_id", "refresh_token", "updated_at"};
  std::array<bool, 4> seen{};
  bool repeated = false;
  bool top_is_object = false;
  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start && depth == 0) top_is_object = true;
    if (event == json::parse_event_t::key && depth == 1 && top_is_object) {
      const auto& name = parsed.get_ref<const std::string&>();
      for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (name == kFields[i]) {
          if (seen[i]) repeated = true;
          seen[i] = true;
        }
      }
    }
    return true;
  };
  // Only space, tab, line feed and carriage return may come before the value.
  if (detail::starts_with_byte_order_mark(text)) return std::nullopt;
  const json value = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated) return std::nullopt;

  if (value.is_object()) {
    const auto v = value.find("v");
    const auto id = value.find("user_id");
    const auto token = value.find("refresh_token");
    const auto time = value.find("updated_at");
    if (v == value.end() || id == value.end() || token == value.end()) return std::nullopt;
    return read_fields(*v, *id, *token, time == value.end() ? nullptr : &*time);
  }
  if (value.is_array()) {
    if (value.size() != 3 && value.size() != 4) return std::nullopt;
    return read_fields(value[0], value[1], value[2], value.size() == 4 ? &value[3] : nullptr);
  }
  return std::nullopt;
}

}  // namespace

bool has_bad_token_byte(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool good = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                      c == '-' || c == '.' || c == '/' || c == '=' || c == '_' || c == '~';
    if (!good) return true;
  }
  return false;
}

bool is_valid_user_id(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!is_id_byte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool is_valid_refresh_token(std::string_view text) {
  return text.size() >= 16 && text.size() <= 4096 && !has_bad_token_byte(text);
}

std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token) {
  if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_ms()};
}

std::string SharedRecord::to_json() const {
  std::string out = "{\"v\":";
  out += std::to_string(v);
  out += ",\"user_id\":";
  append_json_string(out, user_id);
  out += ",\"refresh_token\":";
  append_json_string(out, refresh_token);
  out += ",\"updated_at\":";
  out += std::to_string(updated_at);
  out += '}';
  return out;
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  auto record = read_record(text);
  if (!record || record->v != 1 || !is_valid_user_id(record->user_id) ||
      !is_valid_refresh_token(record->refresh_token)) {
    return std::nullopt;
  }
  return record;
}

SigninEntryIds signin_entry_ids() { return SigninEntryIds{"ir.velmo.desktop.signin", "shared"}; }

SigninContext make_signin_context(std::filesystem::path state_dir, std::string origin) {
  return SigninContext{signin_entry_ids(), std::move(state_dir), std::chrono::seconds(3),
                       signin_http_client(std::move(origin))};
}

Result<std::optional<SharedRecord>, std::string> load_shared_record(const SigninContext& context) {
  return load_shared_record(context.entry_ids);
}

}  // namespace velmo::signin
