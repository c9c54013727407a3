#include "host.h"

#include <array>
#include <cstdint>
#include <optional>

#include "idna.h"
#include "text.h"

namespace weburl::detail {
namespace {

// Forbidden host code points: never part of a host of any kind.
constexpr bool is_forbidden_host_slow(unsigned c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// One table for both checks: bit 1 forbidden host, bit 2 forbidden domain (forbidden host code
// points, C0 controls, '%' and DEL).
constexpr std::array<std::uint8_t, 128> make_forbidden_table() {
  std::array<std::uint8_t, 128> t{};
  for (unsigned c = 0; c < 128; ++c) {
    const bool host = is_forbidden_host_slow(c);
    const bool domain = host || c <= 0x1F || c == '%' || c == 0x7F;
    t[c] = static_cast<std::uint8_t>((host ? 1 : 0) | (domain ? 2 : 0));
  }
  return t;
}
constexpr std::array<std::uint8_t, 128> kForbidden = make_forbidden_table();

// The classes of a domain's bytes for the one-pass check of an ASCII domain.
constexpr unsigned kForbiddenDomain = 1, kNonAscii = 2;
constexpr std::array<std::uint8_t, 256> make_domain_byte_table() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    t[c] = static_cast<std::uint8_t>(c >= 0x80 ? kNonAscii : (kForbidden[c] & 2) ? kForbiddenDomain : 0);
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kDomainByte = make_domain_byte_table();

bool is_forbidden_host(unsigned char c) { return c < 0x80 && (kForbidden[c] & 1) != 0; }
bool is_forbidden_domain(unsigned char c) { return c < 0x80 && (kForbidden[c] & 2) != 0; }

// The IPv4 number parser: the value (saturated above 2^40), or nothing on failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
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
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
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

// The ends-in-a-number checker, on an ASCII domain: whether the last label makes it an IPv4
// address.
bool ends_in_number(std::string_view input) {
  // A trailing dot is ignored, unless it is the only thing there.
  if (!input.empty() && input.back() == '.') {
    if (input.size() == 1) return false;
    input.remove_suffix(1);
  }
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // All decimal digits.
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
    if (digits) return true;
  }
  // Or any other form the IPv4 number parser reads (hex, octal).
  return parse_ipv4_number(last).has_value();
}

void append_ipv4(std::string& out, std::uint32_t address) {
  char text[16];
  std::size_t n = 0;
  for (int i = 3; i >= 0; --i) {
    unsigned part = (address >> (i * 8)) & 0xFF;
    if (part >= 100) text[n++] = static_cast<char>('0' + part / 100);
    if (part >= 10) text[n++] = static_cast<char>('0' + (part / 10) % 10);
    text[n++] = static_cast<char>('0' + part % 10);
    if (i > 0) text[n++] = '.';
  }
  out.append(text, n);
}

// The IPv4 parser, on a host that ends in a number: the address, or the reason of the failure.
const char* parse_ipv4(std::string_view input, std::uint32_t& address) {
  // One trailing dot is allowed.
  if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
  // At most four parts.
  std::size_t parts = 1;
  for (char c : input) parts += c == '.';
  if (parts > 4) return "invalid IPv4 address: too many parts";
  std::uint64_t numbers[4];
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = input.find('.', start);
    auto n = parse_ipv4_number(input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!n) return "invalid IPv4 address: non-numeric part";
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Every part but the last must fit one byte.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return "invalid IPv4 address: part out of range";
  }
  // The last part fills the remaining bytes.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return "invalid IPv4 address: part out of range";
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(ipv4);
  return nullptr;
}

// The IPv6 serializer: lower-case hex pieces, the first longest run of two or more zero pieces
// compressed to "::".
void append_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address) {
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
  out.push_back('[');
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
}

// The IPv6 parser, on the text between the brackets.
const char* parse_ipv6(std::string_view input, std::string& out) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  const std::size_t n = input.size();
  constexpr char32_t kEof = 0xFFFFFFFF;
  auto at = [&](std::size_t i) -> char32_t { return i < n ? static_cast<unsigned char>(input[i]) : kEof; };
  // A leading ':' must be the start of "::".
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return ("invalid IPv6 address: lone leading ':'");
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEof) {
    // Eight pieces already.
    if (piece_index == 8) return ("invalid IPv6 address: too many pieces");
    // "::" compression, allowed once.
    if (at(pointer) == ':') {
      if (compress != -1) return ("invalid IPv6 address: multiple '::'");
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
      if (length == 0) return ("invalid IPv6 address: IPv4 part without digits");
      pointer -= length;
      if (piece_index > 6) return ("invalid IPv6 address: IPv4 part too late");
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return ("invalid IPv6 address: bad IPv4 part");
          }
        }
        if (!is_ascii_digit(at(pointer))) return ("invalid IPv6 address: bad IPv4 part");
        while (is_ascii_digit(at(pointer))) {
          const int number = static_cast<int>(at(pointer) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return ("invalid IPv6 address: IPv4 part with leading zero");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return ("invalid IPv6 address: IPv4 part out of range");
          ++pointer;
        }
        auto& piece = address[static_cast<std::size_t>(piece_index)];
        piece = static_cast<std::uint16_t>(piece * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return ("invalid IPv6 address: short IPv4 part");
      break;
    } else if (at(pointer) == ':') {
      // A separator must be followed by something.
      ++pointer;
      if (at(pointer) == kEof) return ("invalid IPv6 address: trailing ':'");
    } else if (at(pointer) != kEof) {
      return ("invalid IPv6 address: unexpected code point");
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
    return ("invalid IPv6 address: too few pieces");
  }
  append_ipv6(out, address);
  return nullptr;
}

// The opaque-host parser: forbidden host code points fail, the rest is percent-encoded.
const char* parse_opaque_host(std::string_view input, std::string& out) {
  for (char c : input) {
    if (is_forbidden_host(static_cast<unsigned char>(c))) return "invalid host: forbidden code point";
  }
  append_encoded(out, input, kC0ControlSet);
  return nullptr;
}

// Domain to ASCII of a domain that is not all ASCII: UTS #46 processing on its code points.
const char* unicode_domain_to_ascii(std::string_view domain, std::string& out) {
  thread_local std::u32string code_points;
  utf8_decode_into(domain, code_points);
  // A NUL can't be handed to the IDNA library and is forbidden anyway.
  for (char32_t c : code_points) {
    if (c == 0) return "invalid domain: forbidden code point";
  }
  const std::size_t start = out.size();
  const bool mapped = idna_to_ascii_append(code_points, out);
  if (code_points.capacity() > 4096) std::u32string().swap(code_points);
  if (!mapped) return "invalid domain: IDNA failure";
  if (out.size() == start) return "invalid domain: empty";
  for (std::size_t i = start; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 0x80 || is_forbidden_domain(c)) {
      out.resize(start);
      return "invalid domain: forbidden code point";
    }
  }
  return nullptr;
}

}  // namespace

const char* domain_to_ascii_bytes(std::string_view domain, std::string& out) {
  // An ASCII domain is lower-cased and checked in one pass; others go through UTS #46.
  // A forbidden byte fails only once the domain is known to be all ASCII: a mapped non-ASCII
  // code point may absorb it ("<" and U+0338 become U+226E).
  if (domain.empty()) return "invalid domain: empty";
  const std::size_t start = out.size();
  out.append(domain);
  char* p = out.data() + start;
  unsigned classes = 0;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    classes |= kDomainByte[b];
    if (static_cast<unsigned>(b - 'A') < 26u) p[i] = static_cast<char>(b + 32);
  }
  if (classes & kNonAscii) {
    out.resize(start);
    return unicode_domain_to_ascii(domain, out);
  }
  if (classes & kForbiddenDomain) {
    out.resize(start);
    return "invalid domain: forbidden code point";
  }
  return nullptr;
}

const char* parse_host(std::string_view input, bool is_opaque, std::string& out) {
  // "[...]" is an IPv6 address.
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']' || input.size() < 2) return "invalid IPv6 address: unclosed '['";
    return parse_ipv6(input.substr(1, input.size() - 2), out);
  }
  // Hosts of non-special schemes are opaque.
  if (is_opaque) return parse_opaque_host(input, out);
  // The domain is the UTF-8 decoding of the percent-decoded input.
  const std::size_t start = out.size();
  const char* error = nullptr;
  if (input.find('%') == std::string_view::npos) {
    error = domain_to_ascii_bytes(input, out);
  } else {
    std::string decoded;
    percent_decode_append(decoded, input);
    error = domain_to_ascii_bytes(decoded, out);
  }
  if (error) return error;
  // A domain whose last label is a number is an IPv4 address.
  const std::string_view ascii = std::string_view(out).substr(start);
  if (!ends_in_number(ascii)) return nullptr;
  std::uint32_t address = 0;
  if (const char* ipv4_error = parse_ipv4(ascii, address)) return ipv4_error;
  out.resize(start);
  append_ipv4(out, address);
  return nullptr;
}

}  // namespace weburl::detail
