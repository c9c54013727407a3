#pragma once
// Small text helpers shared by the library's sources.
#include <string_view>

namespace velmo::signin::detail {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Whether `text` begins with the UTF-8 byte-order mark. The JSON reader would skip one before
// the value; the stored record and the platform's replies are plain JSON texts, so such a text
// is refused instead.
constexpr bool starts_with_byte_order_mark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

// Removes Unicode White_Space at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace velmo::signin::detail
