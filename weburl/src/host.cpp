#include "host.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "idna.h"
#include "text.h"

namespace weburl::detail {
namespace {

ParseError fail(const char* reason) { return ParseError{reason}; }

// Forbidden host code points: never part of a host of any kind.
bool is_forbidden_host(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Forbidden domain code points: forbidden host code points, C0 controls, '%' and DEL.
bool is_forbidden_domain(char32_t c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Splits on '.', keeping empty pieces.
std::vector<std::u32string_view> split_dots(std::u32string_view text) {
  std::vector<std::u32string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find(U'.', start);
    if (dot == std::u32string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser: the value (saturated above 2^32) and whether it was read with a
// non-decimal radix, or nothing on failure.
std::optional<std::uint64_t> parse_ipv4_number(std::u32string_view input) {
  // An empty part is not a number.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" or "0X" selects hexadecimal, a leading "0" octal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Nothing left after the prefix reads as zero.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  for (char32_t c : input) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kCap) value = kCap;  // saturate: any value this large fails later anyway
  }
  return value;
}

// The ends-in-a-number checker: whether the last label makes the host an IPv4 address.
bool ends_in_number(std::u32string_view input) {
  auto parts = split_dots(input);
  // A trailing dot is ignored, unless it is the only thing there.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::u32string_view last = parts.back();
  // All decimal digits.
  if (!last.empty()) {
    bool digits = true;
    for (char32_t c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  // Or any other form the IPv4 number parser reads (hex, octal).
  return parse_ipv4_number(last).has_value();
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (i * 8)) & 0xFF);
    if (i > 0) out.push_back('.');
  }
  return out;
}

// The IPv4 parser, on a host that ends in a number.
HostResult parse_ipv4(std::u32string_view input) {
  auto parts = split_dots(input);
  // One trailing dot is allowed.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // At most four parts.
  if (parts.size() > 4) return fail("invalid IPv4 address: too many parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 address: non-numeric part");
    numbers.push_back(*n);
  }
  // Every part but the last must fit one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address: part out of range");
  }
  // The last part fills the remaining bytes.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address: part out of range");
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return serialize_ipv4(static_cast<std::uint32_t>(ipv4));
}

// The IPv6 serializer: lower-case hex pieces, the first longest run of two or more zero pieces
// compressed to "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const std::uint16_t piece = address[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (piece >> shift) & 0xF;
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// The IPv6 parser, on the text between the brackets.
HostResult parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> char32_t { return i < n ? input[i] : char32_t{0xFFFFFFFF}; };
  constexpr char32_t kEof = 0xFFFFFFFF;
  // A leading ':' must be the start of "::".
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return fail("invalid IPv6 address: lone leading ':'");
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEof) {
    // Eight pieces already.
    if (piece_index == 8) return fail("invalid IPv6 address: too many pieces");
    // "::" compression, allowed once.
    if (at(pointer) == ':') {
      if (compress != -1) return fail("invalid IPv6 address: multiple '::'");
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    // Up to four hex digits.
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(pointer))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return fail("invalid IPv6 address: IPv4 part without digits");
      pointer -= length;
      if (piece_index > 6) return fail("invalid IPv6 address: IPv4 part too late");
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail("invalid IPv6 address: bad IPv4 part");
          }
        }
        if (!is_ascii_digit(at(pointer))) return fail("invalid IPv6 address: bad IPv4 part");
        while (is_ascii_digit(at(pointer))) {
          const int number = static_cast<int>(at(pointer) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail("invalid IPv6 address: IPv4 part with leading zero");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail("invalid IPv6 address: IPv4 part out of range");
          ++pointer;
        }
        auto& piece = address[static_cast<std::size_t>(piece_index)];
        piece = static_cast<std::uint16_t>(piece * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail("invalid IPv6 address: short IPv4 part");
      break;
    } else if (at(pointer) == ':') {
      // A separator must be followed by something.
      ++pointer;
      if (at(pointer) == kEof) return fail("invalid IPv6 address: trailing ':'");
    } else if (at(pointer) != kEof) {
      return fail("invalid IPv6 address: unexpected code point");
    }
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Move the pieces after "::" to the end.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail("invalid IPv6 address: too few pieces");
  }
  return serialize_ipv6(address);
}

// The opaque-host parser: forbidden host code points fail, the rest is percent-encoded.
HostResult parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (is_forbidden_host(c)) return fail("invalid host: forbidden code point");
    percent_encode_append(out, c, EncodeSet::C0Control);
  }
  return out;
}

}  // namespace

HostResult domain_to_ascii_code_points(std::u32string_view domain) {
  // A NUL can't be handed to the IDNA library and is forbidden anyway.
  for (char32_t c : domain) {
    if (c == 0) return fail("invalid domain: forbidden code point");
  }
  // An ASCII domain is only lower-cased; others go through UTS #46 processing.
  bool ascii = true;
  for (char32_t c : domain) ascii = ascii && c < 0x80;
  std::string result;
  if (ascii) {
    result.reserve(domain.size());
    for (char32_t c : domain) result.push_back(static_cast<char>(ascii_lower(c)));
  } else {
    auto mapped = idna_to_ascii(domain);
    if (!mapped) return fail("invalid domain: IDNA failure");
    result = std::move(*mapped);
  }
  if (result.empty()) return fail("invalid domain: empty");
  for (unsigned char c : result) {
    if (c >= 0x80 || is_forbidden_domain(c)) return fail("invalid domain: forbidden code point");
  }
  return result;
}

HostResult parse_host(std::u32string_view input, bool is_opaque) {
  // "[...]" is an IPv6 address.
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("invalid IPv6 address: unclosed '['");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Hosts of non-special schemes are opaque.
  if (is_opaque) return parse_opaque_host(input);
  // The domain is the UTF-8 decoding of the percent-decoded input.
  const std::u32string domain = utf8_decode(percent_decode(utf8_encode(input)));
  auto ascii = domain_to_ascii_code_points(domain);
  if (std::holds_alternative<ParseError>(ascii)) return ascii;
  const std::string& text = std::get<std::string>(ascii);
  // A domain whose last label is a number is an IPv4 address.
  const std::u32string wide(text.begin(), text.end());
  if (ends_in_number(wide)) return parse_ipv4(wide);
  return ascii;
}

}  // namespace weburl::detail
