#pragma once
// Standard base64 with "=" padding, written plainly: the reference the chunk decoder is checked and
// measured against.
#include <algorithm>
#include <cstdint>
#include <string>

namespace velmo::app::testing {

inline std::string reference_base64(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t n = std::min<std::size_t>(3, size - i);
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (n > 2) group |= bytes[i + 2];
    out += ALPHABET[(group >> 18) & 63];
    out += ALPHABET[(group >> 12) & 63];
    out += n > 1 ? ALPHABET[(group >> 6) & 63] : '=';
    out += n > 2 ? ALPHABET[group & 63] : '=';
  }
  return out;
}

}  // namespace velmo::app::testing
