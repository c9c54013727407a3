#include "fast_json.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <simdjson.h>

namespace velmo::shell::detail {

namespace {

struct Copy {
  // A zero that simdjson reads as a signed integer may have been written "-0", which
  // nlohmann::json keeps as a signed integer and "0" as an unsigned one; simdjson can't tell
  // them apart, so a text with both gives up the fast reading.
  bool text_has_minus_zero = false;
  bool gave_up = false;

  std::size_t values = 0;

  nlohmann::json value(simdjson::dom::element element) {
    ++values;
    switch (element.type()) {
      case simdjson::dom::element_type::ARRAY: {
        simdjson::dom::array items;
        if (element.get(items) != simdjson::SUCCESS) break;
        nlohmann::json out = nlohmann::json::array();
        for (simdjson::dom::element item : items) {
          out.push_back(value(item));
          if (gave_up) return nullptr;
        }
        return out;
      }
      case simdjson::dom::element_type::OBJECT: {
        simdjson::dom::object fields;
        if (element.get(fields) != simdjson::SUCCESS) break;
        nlohmann::json out = nlohmann::json::object();
        for (simdjson::dom::key_value_pair field : fields) {
          // A repeated name keeps its last value, as nlohmann::json's own parser does.
          out[std::string(field.key)] = value(field.value);
          if (gave_up) return nullptr;
        }
        return out;
      }
      case simdjson::dom::element_type::STRING: {
        std::string_view text;
        if (element.get(text) != simdjson::SUCCESS) break;
        return std::string(text);
      }
      case simdjson::dom::element_type::INT64: {
        std::int64_t number = 0;
        if (element.get(number) != simdjson::SUCCESS) break;
        if (number < 0) return number;
        if (number == 0 && text_has_minus_zero) gave_up = true;
        // nlohmann::json reads every number without a sign, fraction or exponent as unsigned.
        return static_cast<std::uint64_t>(number);
      }
      case simdjson::dom::element_type::UINT64: {
        std::uint64_t number = 0;
        if (element.get(number) != simdjson::SUCCESS) break;
        return number;
      }
      case simdjson::dom::element_type::DOUBLE: {
        double number = 0;
        if (element.get(number) != simdjson::SUCCESS) break;
        return number;
      }
      case simdjson::dom::element_type::BOOL: {
        bool flag = false;
        if (element.get(flag) != simdjson::SUCCESS) break;
        return flag;
      }
      case simdjson::dom::element_type::NULL_VALUE: return nullptr;
    }
    gave_up = true;
    return nullptr;
  }
};

// Buffers kept by each thread between calls: simdjson's parser and the padded copy of the
// text it reads. Kept, they cost no fresh pages (page faults, zeroing, unmapping) per call, which
// for a call of a MiB or so is most of its reading. Texts up to KEPT_CAPACITY use them; a larger
// one gets buffers of its own that go when it has been read.
struct KeptBuffers {
  static constexpr std::size_t KEPT_CAPACITY = 2 * 1024 * 1024;
  // A text of more values than this lets the parser's buffers go after it: its tape and index
  // have been written far, and a few large strings (base64 chunks, data) are what is worth
  // keeping them for.
  static constexpr std::size_t KEPT_VALUES = 16 * 1024;

  simdjson::dom::parser parser;
  std::size_t depth = 0;
  std::unique_ptr<char[]> padded;
  std::size_t padded_capacity = 0;

  // A copy of `text` with simdjson's padding after it, in the kept buffer when it fits.
  const char* padded_copy(std::string_view text, std::unique_ptr<char[]>& own) {
    char* target = nullptr;
    if (text.size() <= KEPT_CAPACITY) {
      if (padded_capacity < text.size()) {
        const std::size_t capacity = std::max(text.size(), std::min<std::size_t>(2 * padded_capacity, KEPT_CAPACITY));
        padded.reset(new char[capacity + simdjson::SIMDJSON_PADDING]);
        padded_capacity = capacity;
      }
      target = padded.get();
    } else {
      own.reset(new char[text.size() + simdjson::SIMDJSON_PADDING]);
      target = own.get();
    }
    std::memcpy(target, text.data(), text.size());
    std::memset(target + text.size(), 0, simdjson::SIMDJSON_PADDING);
    return target;
  }

  void let_go() {
    parser = simdjson::dom::parser{};
    depth = 0;
  }
};

}  // namespace

std::optional<nlohmann::json> read_json_fast(std::string_view text, std::size_t max_depth) {
  thread_local KeptBuffers kept;
  std::optional<simdjson::dom::parser> own_parser;
  std::unique_ptr<char[]> own_copy;
  simdjson::dom::parser* parser = &kept.parser;
  if (text.size() > KeptBuffers::KEPT_CAPACITY) {
    parser = &own_parser.emplace();
    if (parser->allocate(text.size(), max_depth) != simdjson::SUCCESS) return std::nullopt;
  } else if (kept.depth != max_depth || kept.parser.capacity() < text.size()) {
    // Grown in steps, so a run of growing calls doesn't reallocate at each.
    const std::size_t capacity =
        std::max({text.size(), std::min(2 * kept.parser.capacity(), KeptBuffers::KEPT_CAPACITY), std::size_t{64 * 1024}});
    if (kept.parser.allocate(capacity, max_depth) != simdjson::SUCCESS) {
      kept.let_go();
      return std::nullopt;
    }
    kept.depth = max_depth;
  }
  const char* padded = kept.padded_copy(text, own_copy);
  simdjson::dom::element root;
  if (parser->parse(padded, text.size(), false).get(root) != simdjson::SUCCESS) {
    // Its index may have been written far before the text failed.
    if (parser == &kept.parser && text.size() > 64 * 1024) kept.let_go();
    return std::nullopt;
  }
  Copy copy;
  copy.text_has_minus_zero = text.find("-0") != std::string_view::npos;
  nlohmann::json out = copy.value(root);
  if (parser == &kept.parser && copy.values > KeptBuffers::KEPT_VALUES) kept.let_go();
  if (copy.gave_up) return std::nullopt;
  return out;
}

}  // namespace velmo::shell::detail
