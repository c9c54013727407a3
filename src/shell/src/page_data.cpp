#include "page_data.h"

#include "fast_json.h"

#include <optional>

namespace velmo::shell::detail {

namespace {

constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";
constexpr std::string_view REPLACEMENT_ESCAPE = "\\ufffd";

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `at`, or 0 when it is malformed.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) -> unsigned char {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const unsigned char lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(byte(1)) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char second = byte(1);
    const bool ok = lead == 0xE0 ? (second >= 0xA0 && second <= 0xBF)
                    : lead == 0xED ? (second >= 0x80 && second <= 0x9F)
                                   : continuation(second);
    return ok && continuation(byte(2)) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char second = byte(1);
    const bool ok = lead == 0xF0 ? (second >= 0x90 && second <= 0xBF)
                    : lead == 0xF4 ? (second >= 0x80 && second <= 0x8F)
                                   : continuation(second);
    return ok && continuation(byte(2)) && continuation(byte(3)) ? 4 : 0;
  }
  return 0;
}

// A surrogate written as UTF-8 bytes (as some engines write a lone one): three bytes that
// stand for one code unit, read as one U+FFFD.
bool encoded_surrogate(std::string_view text, std::size_t at) {
  return at + 2 < text.size() && static_cast<unsigned char>(text[at]) == 0xED &&
         static_cast<unsigned char>(text[at + 1]) >= 0xA0 && static_cast<unsigned char>(text[at + 1]) <= 0xBF &&
         continuation(static_cast<unsigned char>(text[at + 2]));
}

// The code unit of "\uXXXX" at `at`, or nothing when it is not such an escape.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

// One pass over the text: checks the nesting and writes a repaired copy only when something
// needs repair (the copy is made of the untouched runs and the replacements).
struct Scan {
  std::string_view text;
  std::optional<std::string> repaired;
  std::size_t kept_up_to = 0;

  void replace(std::size_t at, std::size_t length, std::string_view with) {
    if (!repaired) {
      repaired.emplace();
      repaired->reserve(text.size() + 16);
    }
    repaired->append(text.substr(kept_up_to, at - kept_up_to));
    repaired->append(with);
    kept_up_to = at + length;
  }

  std::string_view result() {
    if (!repaired) return text;
    repaired->append(text.substr(kept_up_to));
    kept_up_to = text.size();
    return *repaired;
  }

  // False when the nesting goes deeper than the bound.
  bool run() {
    std::size_t depth = 0;
    bool in_string = false;
    std::size_t i = 0;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80) {
        const std::size_t length = utf8_sequence(text, i);
        if (length != 0) {
          i += length;
        } else if (encoded_surrogate(text, i)) {
          replace(i, 3, REPLACEMENT_UTF8);
          i += 3;
        } else {
          replace(i, 1, REPLACEMENT_UTF8);
          i += 1;
        }
        continue;
      }
      if (in_string) {
        if (c == '"') {
          in_string = false;
        } else if (c == '\\') {
          const auto unit = unicode_escape(text, i);
          if (!unit) {
            i += 2;  // any other escape: the parser judges it
            continue;
          }
          if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            const auto low = unicode_escape(text, i + 6);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
              i += 12;  // a surrogate pair
            } else {
              replace(i, 6, REPLACEMENT_ESCAPE);
              i += 6;
            }
            continue;
          }
          if (*unit >= 0xDC00 && *unit <= 0xDFFF) replace(i, 6, REPLACEMENT_ESCAPE);
          i += 6;
          continue;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        if (++depth > MAX_CALL_DEPTH) return false;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
      ++i;
    }
    return true;
  }
};

}  // namespace

velmo::Result<nlohmann::json> read_page_json(std::string_view text) {
  if (text.size() > MAX_CALL_BYTES) return velmo::Err{std::string(CALL_TOO_LARGE)};
  // Well-formed UTF-8 JSON within the depth bound, the page's usual call, needs no repair:
  // simdjson reads it at once. Whatever it can't read goes the careful way below.
  if (std::optional<nlohmann::json> fast = read_json_fast(text, MAX_CALL_DEPTH)) return std::move(*fast);
  Scan scan{text, std::nullopt, 0};
  if (!scan.run()) return velmo::Err{std::string(CALL_TOO_DEEP)};
  const std::string_view readable = scan.result();
  // The parser itself keeps its own stack, so it never recurses; every later copy or dump
  // of the value recurses at most MAX_CALL_DEPTH levels.
  nlohmann::json value = nlohmann::json::parse(readable.begin(), readable.end(), nullptr, false);
  if (value.is_discarded()) return velmo::Err{std::string(CALL_NOT_JSON)};
  return value;
}

velmo::Result<TextCall> read_call_text(std::string_view text) {
  auto value = read_page_json(text);
  if (!value.ok()) return velmo::Err{value.error()};
  nlohmann::json& call = value.value();
  if (!call.is_array() || call.empty() || call.size() > 2 || !call[0].is_string()) {
    return velmo::Err{std::string(CALL_BAD_SHAPE)};
  }
  TextCall out;
  out.command = std::move(call[0].get_ref<std::string&>());
  if (call.size() == 2 && !call[1].is_null()) {
    out.args = std::move(call[1]);
  } else {
    out.args = nlohmann::json::object();
  }
  return out;
}

}  // namespace velmo::shell::detail
