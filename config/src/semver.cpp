#include "config/semver.h"

#include <limits>

namespace velmo::config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// One of the three version numbers: digits only, no leading zero, at most 2^64 - 1.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view which) {
  if (text.empty()) return make_err("empty " + std::string(which) + " version number");
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return make_err("unexpected character in " + std::string(which) + " version number");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return make_err(std::string(which) + " version number exceeds 64 bits");
    }
    value = value * 10 + digit;
  }
  if (text.size() > 1 && text[0] == '0') return make_err("leading zero in " + std::string(which) + " version number");
  return value;
}

enum class IdentifierKind { PreRelease, Build };

// Dot-separated identifiers; numeric pre-release identifiers may not have leading zeros.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, IdentifierKind kind) {
  const std::string which = kind == IdentifierKind::PreRelease ? "pre-release" : "build metadata";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (piece.empty()) return make_err("empty " + which + " identifier");
    bool numeric = true;
    for (char c : piece) {
      if (!is_identifier_char(c)) return make_err("unexpected character in " + which + " identifier");
      numeric = numeric && is_digit(c);
    }
    if (kind == IdentifierKind::PreRelease && numeric && piece.size() > 1 && piece[0] == '0') {
      return make_err("leading zero in numeric pre-release identifier");
    }
    out.emplace_back(piece);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  // The core ends at the first '-' or '+'; build metadata starts at the first '+'.
  const std::size_t plus = text.find('+');
  const std::string_view before_build = text.substr(0, plus);
  const std::size_t dash = before_build.find('-');
  const std::string_view core = before_build.substr(0, dash);

  SemanticVersion version;
  std::uint64_t* numbers[3] = {&version.major, &version.minor, &version.patch};
  const char* names[3] = {"major", "minor", "patch"};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.', start);
    const bool last = i == 2;
    if (!last && dot == std::string_view::npos) return make_err("expected three dot-separated version numbers");
    if (last && dot != std::string_view::npos) return make_err("unexpected character after patch version number");
    const std::string_view piece = core.substr(start, last ? std::string_view::npos : dot - start);
    auto number = parse_number(piece, names[i]);
    if (!number) return Err{number.error()};
    *numbers[i] = *number;
    start = dot + 1;
  }
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(before_build.substr(dash + 1), IdentifierKind::PreRelease);
    if (!pre) return Err{pre.error()};
    version.pre = std::move(*pre);
  }
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), IdentifierKind::Build);
    if (!build) return Err{build.error()};
    version.build = std::move(*build);
  }
  return version;
}

std::string to_string(const SemanticVersion& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
  const auto join = [&out](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out += i == 0 ? lead : '.';
      out += ids[i];
    }
  };
  join('-', version.pre);
  join('+', version.build);
  return out;
}

}  // namespace velmo::config
