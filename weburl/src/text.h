#pragma once
// Text helpers of the parser: UTF-8 checking, decoding and encoding, the percent-encode sets as
// byte tables, percent-decoding.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace weburl::detail {

// UTF-8 decode without BOM: every ill-formed sequence becomes U+FFFD (maximal subpart rule).
std::u32string utf8_decode(std::string_view bytes);
// The same into `out`, whose memory is reused.
void utf8_decode_into(std::string_view bytes, std::u32string& out);
// Appends the UTF-8 form of `c` to `out`.
void utf8_append(std::string& out, char32_t c);
std::string utf8_encode(std::u32string_view text);
// Whether `bytes` is well-formed UTF-8.
bool utf8_is_valid(std::string_view bytes);

// The percent-encode sets, one bit each in the byte tables below. Every set holds the C0
// controls and every byte from 0x7F up, so encoding the bytes of a well-formed UTF-8 sequence
// one by one is the UTF-8 percent-encoding of its code point.
enum EncodeSet : std::uint8_t {
  kC0ControlSet = 1 << 0,
  kFragmentSet = 1 << 1,
  kQuerySet = 1 << 2,
  kSpecialQuerySet = 1 << 3,
  kPathSet = 1 << 4,
  kUserinfoSet = 1 << 5,
  kComponentSet = 1 << 6,
};

constexpr bool in_set_slow(unsigned c, std::uint8_t set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == kC0ControlSet) return false;
  if (set == kFragmentSet) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == kQuerySet) return query;
  if (set == kSpecialQuerySet) return query || c == '\'';
  const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == kPathSet) return path;
  const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                        (c >= '[' && c <= ']') || c == '|';
  if (set == kUserinfoSet) return userinfo;
  return userinfo || (c >= '$' && c <= '&') || c == '+' || c == ',';
}

constexpr std::array<std::uint8_t, 256> make_set_table() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    for (std::uint8_t set = kC0ControlSet; set <= kComponentSet && set != 0; set = static_cast<std::uint8_t>(set << 1)) {
      if (in_set_slow(c, set)) t[c] = static_cast<std::uint8_t>(t[c] | set);
    }
  }
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kSetTable = make_set_table();

inline bool in_set(unsigned char c, std::uint8_t set) { return (kSetTable[c] & set) != 0; }

// Appends "%XY" for the byte `b`.
inline void append_percent_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char triple[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
  out.append(triple, 3);
}

// Appends `bytes` (well-formed UTF-8) percent-encoded with `set`, copying unencoded runs whole.
inline void append_encoded(std::string& out, std::string_view bytes, std::uint8_t set) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run = i;
    while (i < n && !in_set(p[i], set)) ++i;
    if (i > run) out.append(bytes.data() + run, i - run);
    if (i < n) append_percent_byte(out, p[i++]);
  }
}

// The percent-decoding of a byte string: "%XY" with two hex digits becomes that byte.
void percent_decode_append(std::string& out, std::string_view bytes);

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline char ascii_lower_byte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}

}  // namespace weburl::detail
