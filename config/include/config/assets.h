#pragma once
// The front-end files compiled into the program, stored Brotli-compressed.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::config {

struct EmbeddedAsset {
  std::string_view path;                // begins with "/"
  std::span<const std::uint8_t> stored;  // Brotli stream, static data
};

// The asset table: static entries in path order, looked up by the whole path.
class AssetTable {
 public:
  AssetTable() = default;
  // The entries are referred to, not copied; they must outlive the table.
  AssetTable(std::vector<EmbeddedAsset> entries, std::vector<std::string> global_csp_hashes = {},
             std::map<std::string, std::vector<std::string>> html_csp_hashes = {});

  const std::vector<EmbeddedAsset>& entries() const { return entries_; }
  const std::vector<std::string>& global_csp_hashes() const { return global_csp_hashes_; }
  const std::map<std::string, std::vector<std::string>>& html_csp_hashes() const { return html_csp_hashes_; }

 private:
  std::vector<EmbeddedAsset> entries_;
  std::vector<std::string> global_csp_hashes_;
  std::map<std::string, std::vector<std::string>> html_csp_hashes_;
};

// The program's own table: "/index.html" from the stub front end.
AssetTable compiled_asset_table();

// Called once by the window shell when it sets the app up; there is nothing to prepare.
void assets_setup_noop(const AssetTable& table);

// The decompressed bytes of the asset whose path equals `path` byte for byte over its whole
// length, in a new buffer. No such path, or a stored stream that does not decompress cleanly,
// gives nothing.
std::optional<std::vector<std::uint8_t>> get_embedded_asset(const AssetTable& table, std::string_view path);

// Every entry once, in table order, with its bytes as stored (compressed).
std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter_embedded_assets(const AssetTable& table);

// The content-security-policy hashes of an HTML page: the table-wide ones, then the page's own.
std::vector<std::string> embedded_asset_csp_hashes(const AssetTable& table, std::string_view html_path);

// Decompresses a whole Brotli stream; nothing when it is damaged, cut short or has trailing bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

// An image as raw pixels: rows from the top down, four bytes a pixel (red, green, blue, alpha).
struct RgbaImage {
  std::span<const std::uint8_t> rgba;  // static data, never copied
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The application icon's 32 x 32 picture, decoded when the program was built.
RgbaImage default_window_icon_pixels();

}  // namespace velmo::config
