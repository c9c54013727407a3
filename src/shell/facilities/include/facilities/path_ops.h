#pragma once
// Lexical operations on POSIX paths, as the path facility answers them. No file is touched.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::shell::facilities::path_ops {

// Collapses repeated '/', removes "." pieces and folds ".." into its parent (a leading ".."
// of a relative path stays; ".." at the root stays at the root). "" becomes ".".
std::string normalize(std::string_view path);
// The pieces joined with '/', an absolute piece restarting the path, then normalized.
std::string join(const std::vector<std::string>& pieces);
// join() against `cwd` (an absolute folder): always an absolute path.
std::string resolve(std::string_view cwd, const std::vector<std::string>& pieces);
bool is_absolute(std::string_view path);
// The last piece of the normalized path; nothing for "/", "." and "..".
std::optional<std::string> basename(std::string_view path);
// The normalized path without its last piece ("a" gives "."); nothing for "/", "." and a path
// that ends in "..".
std::optional<std::string> dirname(std::string_view path);
// The text after the last '.' of the base name, when the dot is neither first nor last.
std::optional<std::string> extname(std::string_view path);

}  // namespace velmo::shell::facilities::path_ops
