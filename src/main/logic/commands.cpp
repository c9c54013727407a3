#include "app/commands.h"

#include "velmo/platform.h"
#include "weburl/url.h"

namespace velmo::app {

const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : COMMAND_TABLE) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

namespace {

// How the JSON reader names a value it didn't expect.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + value.dump();
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: break;
  }
  return "value";
}

}  // namespace

Result<const nlohmann::json*> ArgReader::lookup(std::string_view key) const {
  if (bytes_payload_) {
    std::string reason = "command ";
    reason += command_;
    reason += " expected a value for key ";
    reason += key;
    reason += " but the IPC call used a bytes payload";
    return Err{invalid_args_text(key, command_, reason)};
  }
  if (args_ == nullptr || !args_->is_object()) return static_cast<const nlohmann::json*>(nullptr);
  const auto found = args_->find(key);
  if (found == args_->end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*found;
}

std::string ArgReader::mismatch(std::string_view key, const nlohmann::json& found, std::string_view wanted) const {
  std::string reason = "invalid type: " + describe(found) + ", expected ";
  reason += wanted;
  return invalid_args_text(key, command_, reason);
}

Result<std::string> ArgReader::required_text(std::string_view key) const {
  Result<const nlohmann::json*> member = lookup(key);
  if (!member.ok()) return Err{member.error()};
  if (*member == nullptr) {
    std::string reason = "command ";
    reason += command_;
    reason += " missing required key ";
    reason += key;
    return Err{invalid_args_text(key, command_, reason)};
  }
  if (!(*member)->is_string()) return Err{mismatch(key, **member, "a string")};
  return (*member)->get<std::string>();
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  Result<const nlohmann::json*> member = lookup(key);
  if (!member.ok()) return Err{member.error()};
  if (*member == nullptr || (*member)->is_null()) return std::optional<std::string>();
  if (!(*member)->is_string()) return Err{mismatch(key, **member, "a string")};
  return std::optional<std::string>((*member)->get<std::string>());
}

Result<std::optional<double>> ArgReader::optional_number(std::string_view key) const {
  Result<const nlohmann::json*> member = lookup(key);
  if (!member.ok()) return Err{member.error()};
  if (*member == nullptr || (*member)->is_null()) return std::optional<double>();
  if (!(*member)->is_number()) return Err{mismatch(key, **member, "a number")};
  return std::optional<double>((*member)->get<double>());
}

Result<std::optional<std::uint64_t>> ArgReader::optional_unsigned(std::string_view key) const {
  Result<const nlohmann::json*> member = lookup(key);
  if (!member.ok()) return Err{member.error()};
  const nlohmann::json* value = *member;
  if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
  if (value->is_number_unsigned()) return std::optional<std::uint64_t>(value->get<std::uint64_t>());
  if (value->is_number_integer()) {
    if (value->get<std::int64_t>() >= 0) return std::optional<std::uint64_t>(value->get<std::uint64_t>());
    // A negative integer has the right type but a value out of range.
    return Err{invalid_args_text(key, command_, "invalid value: " + describe(*value) + ", expected a non-negative integer")};
  }
  return Err{mismatch(key, *value, "a non-negative integer")};
}

namespace {

// PANEL_ADDRESS is a constant: it is parsed once, on first use.
const std::optional<weburl::Url>& panel_url() {
  static const std::optional<weburl::Url> panel = []() -> std::optional<weburl::Url> {
    weburl::ParseResult parsed = weburl::parse(PANEL_ADDRESS);
    if (!parsed.ok()) return std::nullopt;
    return std::move(parsed.value());
  }();
  return panel;
}

}  // namespace

bool is_trusted_caller(std::string_view webview_label, const std::optional<std::string>& current_address) {
  const std::optional<weburl::Url>& panel = panel_url();
  if (!panel || !current_address) return false;
  // A page makes many calls from one address: the verdict on the address is kept for the next
  // call of the same thread, so the address is parsed once per document rather than per call.
  thread_local std::string judged_address;
  thread_local bool judged_platform_page = false;
  if (judged_address.empty() || judged_address != *current_address) {
    const weburl::ParseResult current = weburl::parse(*current_address);
    judged_platform_page = current.ok() && current->scheme() == "https" &&
                           current->host_or_null() == panel->host_or_null();
    judged_address = *current_address;
  }
  if (!judged_platform_page) return false;
  return webview_label == "main";
}

Result<weburl::Url> platform_address(std::string_view url, const PlatformAddressTexts& texts) {
  const std::optional<weburl::Url>& panel = panel_url();
  if (!panel) return Err{std::string(texts.no_panel_address)};
  weburl::ParseResult parsed = weburl::parse(url);
  if (!parsed.ok()) return Err{std::string(texts.bad_address)};
  if (parsed->scheme() != "https" || !parsed->has_host() || !panel->has_host() ||
      parsed->host_or_null() != panel->host_or_null()) {
    return Err{std::string(texts.foreign_host)};
  }
  return std::move(parsed.value());
}

Result<std::string> app_window_address(std::string_view url) {
  static constexpr PlatformAddressTexts texts{"velmo_open_app_window: no panel address", "bad address",
                                              "foreign host refused"};
  Result<weburl::Url> parsed = platform_address(url, texts);
  if (!parsed.ok()) return Err{parsed.error()};
  return parsed->href();
}

Result<weburl::Url> open_window_address(std::string_view url) {
  static constexpr PlatformAddressTexts texts{"velmo_open_window: no panel address", "velmo_open_window: bad address",
                                              "velmo_open_window: foreign host refused"};
  return platform_address(url, texts);
}

std::optional<std::string> permission_allowed_host(std::string_view start_address) {
  const weburl::ParseResult parsed = weburl::parse(start_address);
  if (!parsed.ok()) return std::nullopt;
  return parsed->host_or_null();
}

PermissionAnswer decide_permission(const std::optional<std::string>& allowed_host,
                                   std::optional<std::string_view> current_address, PermissionKind kind) {
  if (!current_address) return PermissionAnswer::Deny;
  const weburl::ParseResult current = weburl::parse(*current_address);
  if (!current.ok() || !current->has_host()) return PermissionAnswer::Deny;
  if (!allowed_host || current->hostname() != *allowed_host) return PermissionAnswer::Deny;
  if (kind == PermissionKind::Geolocation || kind == PermissionKind::UserMedia) return PermissionAnswer::Allow;
  return PermissionAnswer::Deny;
}

}  // namespace velmo::app
