#pragma once
// Small text helpers shared by the library's sources.
#include <string_view>

namespace velmo::signin::detail {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Removes Unicode White_Space at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace velmo::signin::detail
