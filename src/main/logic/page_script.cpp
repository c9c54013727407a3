#include "app/page_script.h"

#include <cstdio>

#include "unicode.h"
#include "weburl/url.h"

namespace velmo::app {

namespace {

void append_brace_escape(std::string& out, char32_t cp) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(cp));
  out += "\\u{";
  out += hex;
  out += '}';
}

}  // namespace

std::string quote_script_value(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < value.size()) {
    const char32_t cp = unicode::next_code_point(value, pos);
    switch (cp) {
      case U'\0':
        // A NUL right before a digit would read as an octal escape, so it takes the brace form.
        if (pos < value.size() && value[pos] >= '0' && value[pos] <= '9') {
          append_brace_escape(out, cp);
        } else {
          out += "\\0";
        }
        continue;
      case U'\t': out += "\\t"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      default: break;
    }
    // Marks that would combine with the quote or the previous escape, and characters that don't
    // print, are spelled out so the literal reads unambiguously.
    if ((cp > 0x2FF && unicode::is_grapheme_extend(cp)) || !unicode::is_printable(cp)) {
      append_brace_escape(out, cp);
    } else {
      unicode::append_utf8(out, cp);
    }
  }
  out.push_back('"');
  return out;
}

std::string main_init_script(std::string_view start_address, std::string_view boot_lang,
                             std::string_view bridge_js) {
  std::string script = "window.__VL_PANEL_URL=";
  script += quote_script_value(start_address);
  script += ";\nwindow.__VL_BOOT_LANG=";
  script += quote_script_value(boot_lang);
  script += ";\n";
  script += bridge_js;
  return script;
}

std::optional<std::string> panel_init_script(std::string_view panel_address, std::string_view bridge_js) {
  const weburl::ParseResult parsed = weburl::parse(panel_address);
  if (!parsed.ok()) return std::nullopt;
  std::string script = "window.__VL_PANEL_URL=";
  script += quote_script_value(parsed->href());
  script += ";\n";
  script += bridge_js;
  return script;
}

}  // namespace velmo::app
