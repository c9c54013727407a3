#pragma once
// What the process decides before any window exists: the command-line sign-in flags, the start
// address, the main window's title and the page's boot language.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmo/result.h"
#include "weburl/url.h"

namespace velmo::app {

// Reads one environment variable: its raw bytes, or nothing when it is unset.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;

// The process's real environment.
EnvReader process_environment();

// Sets WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE to "1" in the process's
// environment, each only when it is unset (an empty or any other value is kept).
void set_webview_environment_defaults();

inline constexpr std::string_view SIGNIN_STATE_FLAG = "--velmo-signin-state";
inline constexpr std::string_view SIGNOUT_FLAG = "--velmo-signout";

// Which sign-in flags the command line carries. Every argument, the program's name included,
// is compared whole and byte for byte.
struct SigninFlags {
  bool state = false;
  bool signout = false;
  bool any() const { return state || signout; }
};
SigninFlags find_signin_flags(std::span<const std::string> args);

// The address the main window is built around: the first argument after the program's name,
// unchanged, when it is an https address on the host of PANEL_ADDRESS; otherwise PANEL_ADDRESS.
std::string choose_start_address(std::span<const std::string> args);

// The two titles of the main window.
inline constexpr std::string_view ENGLISH_TITLE = "Trovella";
inline constexpr std::string_view PERSIAN_TITLE = "\u062a\u0631\u0648\u0648\u0644\u0627";

// The main window's title from LC_ALL, LC_MESSAGES, LANG and the LANGUAGE priority list.
std::string window_title_for_locale(const EnvReader& env);
std::string window_title_for_locale();

// True when the tag's primary language subtag names Persian (fa, fas, per, pes, prs).
bool is_persian_locale_tag(std::string_view tag);

// The page's boot language from LC_ALL, LC_MESSAGES and LANG: a two-byte language code, or empty.
std::string boot_lang(const EnvReader& env);

// Where the main window opens its page address: a page address whose first four bytes are exactly
// "http" is parsed and opened as an external address (nothing here means the app's own local page
// "index.html" instead). The error is the parser's reason for an "http" address that doesn't parse.
Result<std::optional<weburl::Url>> main_window_first_address(std::string_view page_address);

// True when the first four bytes of `address` are exactly "http" (case-sensitive).
bool begins_with_http(std::string_view address);

}  // namespace velmo::app
