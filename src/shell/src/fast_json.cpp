#include "fast_json.h"

#include <simdjson.h>

namespace velmo::shell::detail {

namespace {

struct Copy {
  // A zero that simdjson reads as a signed integer may have been written "-0", which
  // nlohmann::json keeps as a signed integer and "0" as an unsigned one; simdjson can't tell
  // them apart, so a text with both gives up the fast reading.
  bool text_has_minus_zero = false;
  bool gave_up = false;

  nlohmann::json value(simdjson::dom::element element) {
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

}  // namespace

std::optional<nlohmann::json> read_json_fast(std::string_view text, std::size_t max_depth) {
  // Small texts share one parser per thread, whose buffers are kept for the next call; a large
  // text gets a parser of its own, so its buffers go when it has been read.
  constexpr std::size_t KEPT_CAPACITY = 64 * 1024;
  thread_local simdjson::dom::parser shared;
  thread_local std::size_t shared_depth = 0;
  std::optional<simdjson::dom::parser> own;
  simdjson::dom::parser* parser = &shared;
  if (text.size() > KEPT_CAPACITY) {
    parser = &own.emplace();
    if (parser->allocate(text.size(), max_depth) != simdjson::SUCCESS) return std::nullopt;
  } else if (shared_depth != max_depth) {
    if (shared.allocate(KEPT_CAPACITY, max_depth) != simdjson::SUCCESS) return std::nullopt;
    shared_depth = max_depth;
  }
  simdjson::dom::element root;
  if (parser->parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
  Copy copy;
  copy.text_has_minus_zero = text.find("-0") != std::string_view::npos;
  nlohmann::json out = copy.value(root);
  if (copy.gave_up) return std::nullopt;
  return out;
}

}  // namespace velmo::shell::detail
