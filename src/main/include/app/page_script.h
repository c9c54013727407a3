#pragma once
// The windows' initialization scripts: page globals written by the native side, then the fixed
// desktop bridge script.
#include <optional>
#include <string>
#include <string_view>

namespace velmo::app {

// `value` as a double-quoted script string literal: quotes, backslashes, tab, line feed, carriage
// return and NUL get their short escapes; combining marks and characters that don't print are
// written \u{hex}; everything else, ASCII or not, is written as itself.
std::string quote_script_value(std::string_view value);

// "window.__VL_PANEL_URL=<start>;\nwindow.__VL_BOOT_LANG=<lang>;\n" followed by `bridge_js`.
std::string main_init_script(std::string_view start_address, std::string_view boot_lang,
                             std::string_view bridge_js);

// The script of every further window: "window.__VL_PANEL_URL=<panel>;\n" followed by `bridge_js`,
// where <panel> is `panel_address` as the URL parser writes it back. Nothing when it doesn't parse.
std::optional<std::string> panel_init_script(std::string_view panel_address, std::string_view bridge_js);

}  // namespace velmo::app
