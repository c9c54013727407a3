#include "app/startup.h"

#include <array>
#include <cstdlib>

#include "unicode.h"
#include "velmo/platform.h"

namespace velmo::app {

EnvReader process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

void set_webview_environment_defaults() {
  // Runs on the main thread before GTK or any other thread exists.
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    ::setenv(name, "1", 0);
  }
}

SigninFlags find_signin_flags(std::span<const std::string> args) {
  SigninFlags flags;
  for (const std::string& arg : args) flags.signout = flags.signout || arg == SIGNOUT_FLAG;
  for (const std::string& arg : args) flags.state = flags.state || arg == SIGNIN_STATE_FLAG;
  return flags;
}

std::string choose_start_address(std::span<const std::string> args) {
  const std::string panel(PANEL_ADDRESS);
  if (args.size() < 2) return panel;
  const std::string& candidate = args[1];
  // An argument that isn't UTF-8 text is never read as an address.
  if (!unicode::is_valid_utf8(candidate)) return panel;
  const weburl::ParseResult panel_url = weburl::parse(PANEL_ADDRESS);
  const weburl::ParseResult parsed = weburl::parse(candidate);
  if (!panel_url.ok() || !parsed.ok()) return panel;
  if (parsed->scheme() != "https" || !parsed->has_host()) return panel;
  if (parsed->host_or_null() != panel_url->host_or_null()) return panel;
  // The candidate is kept as typed, not in its parsed form.
  return candidate;
}

namespace {

// A variable as trimmed text; unset, not UTF-8, or blank counts as absent.
std::optional<std::string> read_locale_variable(const EnvReader& env, const char* name) {
  std::optional<std::string> raw = env(name);
  if (!raw || !unicode::is_valid_utf8(*raw)) return std::nullopt;
  const std::string_view trimmed = unicode::trim_white_space(*raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_c_locale(std::string_view locale) {
  return locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

}  // namespace

std::string window_title_for_locale(const EnvReader& env) {
  const std::optional<std::string> language = read_locale_variable(env, "LANGUAGE");
  std::optional<std::string> effective;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    effective = read_locale_variable(env, name);
    if (effective) break;
  }
  // No locale, or the C locale, turns LANGUAGE off.
  if (!effective || is_c_locale(*effective)) return std::string(ENGLISH_TITLE);

  std::string tag = *effective;
  if (language) {
    std::string_view rest = *language;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = unicode::trim_white_space(rest.substr(0, colon));
      if (!entry.empty()) {
        tag = std::string(entry);
        break;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::string(is_persian_locale_tag(tag) ? PERSIAN_TITLE : ENGLISH_TITLE);
}

std::string window_title_for_locale() { return window_title_for_locale(process_environment()); }

bool is_persian_locale_tag(std::string_view tag) {
  const std::string_view trimmed = unicode::trim_white_space(tag);
  if (trimmed.empty()) return false;
  std::string primary(trimmed.substr(0, trimmed.find_first_of("-_.@")));
  for (char& c : primary) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 5> PERSIAN{"fa", "fas", "per", "pes", "prs"};
  for (std::string_view name : PERSIAN) {
    if (primary == name) return true;
  }
  return false;
}

std::string boot_lang(const EnvReader& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = env(name);
    if (!value || !unicode::is_valid_utf8(*value)) continue;
    // The value is cut, not trimmed: a leading space makes the part too long.
    const std::string part = value->substr(0, value->find_first_of("_.-@"));
    std::string lowered = unicode::to_lower(part);
    if (lowered.size() == 2) return lowered;
  }
  return std::string();
}

bool begins_with_http(std::string_view address) { return address.starts_with("http"); }

Result<std::optional<weburl::Url>> main_window_first_address(std::string_view page_address) {
  if (!begins_with_http(page_address)) return std::optional<weburl::Url>();
  weburl::ParseResult parsed = weburl::parse(page_address);
  if (!parsed.ok()) return Err{parsed.error()};
  return std::optional<weburl::Url>(std::move(parsed.value()));
}

}  // namespace velmo::app
