#pragma once
// Semantic Versioning 2.0.0 version texts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/result.h"

namespace velmo::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Pre-release identifiers (after "-") and build identifiers (after "+"), dot-separated.
  std::vector<std::string> pre;
  std::vector<std::string> build;

  bool operator==(const SemanticVersion&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]": decimal numbers without leading zeros that fit in
// 64 bits, identifiers of [0-9A-Za-z-] that are not empty, numeric pre-release identifiers
// without leading zeros. Anything else is an error with a short description.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// The version's text form ("1.1.0", "2.0.0-rc.1+build.5").
std::string to_string(const SemanticVersion& version);

}  // namespace velmo::config
