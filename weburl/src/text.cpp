/*
 * Converts between UTF-8 bytes and code points, checks UTF-8 and undoes percent-encoding. Decoding
 * and checking share one lead-byte classifier, so both accept the same sequences; the decoder
 * replaces what is ill-formed, while the checker stops at the first fault. The functions keep no
 * state between calls, and the appending ones leave what the output string already holds in place.
 */
#include "text.h"

#include <cstring>

namespace weburl::detail {
namespace {

// What a lead byte asks of the bytes after it: how many, and the range of the first of them.
struct Lead {
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

// False for a byte that cannot begin a sequence of two or more.
bool read_lead(unsigned char b, Lead& lead) {
  lead = Lead{};
  // 0xC0 and 0xC1 are left out because they could only spell values below 0x80, which take one
  // byte.
  if (b >= 0xC2 && b <= 0xDF) {
    lead.need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    lead.need = 2;
    // After 0xE0 a lower second byte would be an overlong form of a value below 0x800.
    if (b == 0xE0) lead.lo = 0xA0;
    // After 0xED a higher second byte would give a surrogate, U+D800 to U+DFFF.
    if (b == 0xED) lead.hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    lead.need = 3;
    // The limits for 0xF0 and 0xF4 keep the result within U+10000 to U+10FFFF.
    if (b == 0xF0) lead.lo = 0x90;
    if (b == 0xF4) lead.hi = 0x8F;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::u32string utf8_decode(std::string_view bytes) {
  std::u32string out;
  utf8_decode_into(bytes, out);
  return out;
}

void utf8_decode_into(std::string_view bytes, std::u32string& out) {
  out.clear();
  // Each pass consumes at least one byte and appends one code point, so this capacity is enough.
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // Lead byte: the sequence length and the allowed range of the second byte.
    Lead lead;
    if (!read_lead(b, lead)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    const std::size_t need = lead.need;
    const unsigned char lo = lead.lo, hi = lead.hi;
    char32_t cp = b & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
    std::size_t j = i + 1;
    bool bad = false;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        bad = true;
        break;
      }
      const unsigned char c = p[j];
      const unsigned char l = (k == 0) ? lo : 0x80;
      const unsigned char h = (k == 0) ? hi : 0xBF;
      if (c < l || c > h) {
        bad = true;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    // For E2 82 41 the loop stops with j at 41, giving U+FFFD and then 'A'. j is at least i + 1,
    // so decoding always advances.
    if (bad) {
      // The maximal valid prefix is replaced by one U+FFFD; the offending byte is read again.
      out.push_back(0xFFFD);
      i = j;
      continue;
    }
    out.push_back(cp);
    i = j;
  }
}

void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) utf8_append(out, c);
  return out;
}

bool utf8_is_valid(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII eight bytes at a time.
    std::uint64_t word = 0;
    // The mask tests the top bit of all eight bytes, so byte order does not matter.
    if (i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ULL) == 0)) {
      i += 8;
      continue;
    }
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    Lead lead;
    // The last byte of the sequence is at i + need; checking it here keeps the reads below in
    // bounds.
    if (!read_lead(b, lead) || i + lead.need >= n) return false;
    if (p[i + 1] < lead.lo || p[i + 1] > lead.hi) return false;
    for (std::size_t k = 2; k <= lead.need; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += lead.need + 1;
  }
  return true;
}

void percent_decode_append(std::string& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '%' && i + 2 < bytes.size() && is_ascii_hex(static_cast<unsigned char>(bytes[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(bytes[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(bytes[i + 2]))));
      // Together with the loop's own step this passes the whole triple, so decoded output is not
      // decoded again: "%2541" gives "%41".
      i += 2;
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace weburl::detail
