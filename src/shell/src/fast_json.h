#pragma once
// A fast first reading of the JSON a page sends: simdjson's parser, which reads whole runs of
// bytes at a time, with the result handed on as nlohmann::json as the handlers expect it.
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmo::shell::detail {

// The value of `text` when it is well-formed JSON in valid UTF-8 (no lone surrogate escapes),
// nested at most `max_depth` arrays and objects deep and with every number in 64 bits; the value
// is the one nlohmann::json::parse gives, member kinds included. nullopt for anything else:
// the caller's own reader then decides (and repairs or refuses). The copy into nlohmann::json
// recurses at most `max_depth` levels.
std::optional<nlohmann::json> read_json_fast(std::string_view text, std::size_t max_depth);

}  // namespace velmo::shell::detail
