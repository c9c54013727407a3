/*
 * Treats a path purely as text: it is cut at the slashes, "." and ".." are folded away, and the
 * rest is glued back together. Joining and resolving build one string and pass it through that
 * same normalization. The base name, parent and extension are read from the normalized form, so
 * trailing or doubled slashes do not affect them.
 */
#include "facilities/path_ops.h"

namespace velmo::shell::facilities::path_ops {
namespace {

// The pieces are views into `path`, so its text must outlive them. Empty pieces are dropped:
// "/a//b/" gives "a" and "b".
std::vector<std::string_view> pieces_of(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) pieces.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return pieces;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  const bool absolute = is_absolute(path);
  std::vector<std::string_view> kept;
  for (std::string_view piece : pieces_of(path)) {
    if (piece == ".") continue;
    if (piece == "..") {
      // A kept ".." must not be popped, or "../.." would cancel itself out. "a/../../b" pops "a",
      // keeps the second ".." and ends as "../b"; "/../a" ends as "/a".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(piece);  // a relative path may climb above its start
      }
      continue;
    }
    kept.push_back(piece);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string join(const std::vector<std::string>& pieces) {
  std::string joined;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    if (is_absolute(piece)) {
      // Everything gathered so far is dropped: {"a", "/b", "c"} gives "/b/c".
      joined = piece;
    } else {
      if (!joined.empty() && joined.back() != '/') joined += '/';
      joined += piece;
    }
  }
  return normalize(joined);
}

std::string resolve(std::string_view cwd, const std::vector<std::string>& pieces) {
  std::vector<std::string> all;
  all.reserve(pieces.size() + 1);
  // Starting from an absolute piece makes the result absolute whatever follows: "/home" with
  // "../x" gives "/x".
  all.emplace_back(is_absolute(cwd) ? std::string(cwd) : "/" + std::string(cwd));
  all.insert(all.end(), pieces.begin(), pieces.end());
  return join(all);
}

std::optional<std::string> basename(std::string_view path) {
  const std::string normal = normalize(path);
  if (normal == "/" || normal == ".") return std::nullopt;
  const std::size_t slash = normal.rfind('/');
  std::string base = slash == std::string::npos ? normal : normal.substr(slash + 1);
  if (base == "..") return std::nullopt;
  return base;
}

std::optional<std::string> dirname(std::string_view path) {
  const std::string normal = normalize(path);
  if (normal == "/" || normal == ".") return std::nullopt;
  const std::size_t slash = normal.rfind('/');
  if (normal.substr(slash == std::string::npos ? 0 : slash + 1) == "..") return std::nullopt;
  if (slash == std::string::npos) return std::string(".");
  // For "/a" the general cut below would return an empty text instead of the root.
  if (slash == 0) return std::string("/");
  return normal.substr(0, slash);
}

std::optional<std::string> extname(std::string_view path) {
  const auto base = basename(path);
  if (!base) return std::nullopt;
  const std::size_t dot = base->rfind('.');
  // ".profile" and "name." have no extension; "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == base->size()) return std::nullopt;
  return base->substr(dot + 1);
}

}  // namespace velmo::shell::facilities::path_ops
