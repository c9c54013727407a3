#pragma once
// Text helpers of the parser: UTF-8 decoding and encoding, percent-encode sets, percent-decoding.
#include <cstdint>
#include <string>
#include <string_view>

namespace weburl::detail {

// UTF-8 decode without BOM: every ill-formed sequence becomes U+FFFD (maximal subpart rule).
std::u32string utf8_decode(std::string_view bytes);
// Appends the UTF-8 form of `c` to `out`.
void utf8_append(std::string& out, char32_t c);
std::string utf8_encode(std::u32string_view text);

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

bool in_encode_set(char32_t c, EncodeSet set);
// UTF-8 percent-encodes `c` with `set`, appending to `out`.
void percent_encode_append(std::string& out, char32_t c, EncodeSet set);
// The percent-decoding of a byte string: "%XY" with two hex digits becomes that byte.
std::string percent_decode(std::string_view bytes);

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}

}  // namespace weburl::detail
