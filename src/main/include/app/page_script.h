#pragma once
// The main window's initialization script: page globals written by the native side, then the
// fixed desktop bridge script.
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

}  // namespace velmo::app
