#pragma once
// The few Unicode facts the start-up rules and the script quoting need, over UTF-8 text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::app::unicode {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes the code point at `pos` and advances `pos` past it; an ill-formed sequence gives U+FFFD
// and advances by one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t cp);

// `text` without leading and trailing characters of the White_Space property.
std::string_view trim_white_space(std::string_view text);

// The full Unicode lower-case mapping of `text` (not only ASCII).
std::string to_lower(std::string_view text);

bool is_grapheme_extend(char32_t cp);

// False for general categories Cc, Cf, Cs, Co, Cn, Zl, Zp and for Zs other than U+0020.
bool is_printable(char32_t cp);

}  // namespace velmo::app::unicode
