#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

// Generated at build time: the Brotli stream of the stub page and the icon's raw pixels.
extern const unsigned char velmo_index_html_br[];
extern const std::size_t velmo_index_html_br_size;
extern const unsigned char velmo_window_icon_rgba[];
extern const std::size_t velmo_window_icon_rgba_size;

namespace velmo::config {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

}  // namespace

AssetTable::AssetTable(std::vector<EmbeddedAsset> entries, std::vector<std::string> global_csp_hashes,
                       std::map<std::string, std::vector<std::string>> html_csp_hashes)
    : entries_(std::move(entries)),
      global_csp_hashes_(std::move(global_csp_hashes)),
      html_csp_hashes_(std::move(html_csp_hashes)) {}

AssetTable compiled_asset_table() {
  return AssetTable({{"/index.html", {velmo_index_html_br, velmo_index_html_br_size}}});
}

void assets_setup_noop(const AssetTable& /*table*/) {}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
  const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  // The buffer starts at the stored size and doubles while the decoder asks for room.
  std::vector<std::uint8_t> out(std::max<std::size_t>(stored.size(), 64));
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::size_t written = 0;
  while (true) {
    std::size_t available_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the stored asset is not what was compressed.
        if (available_in != 0) return std::nullopt;
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // cut short: all input was given
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::optional<std::vector<std::uint8_t>> get_embedded_asset(const AssetTable& table, std::string_view path) {
  for (const EmbeddedAsset& asset : table.entries()) {
    if (asset.path == path) return brotli_decompress(asset.stored);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter_embedded_assets(const AssetTable& table) {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
  out.reserve(table.entries().size());
  for (const EmbeddedAsset& asset : table.entries()) out.emplace_back(asset.path, asset.stored);
  return out;
}

std::vector<std::string> embedded_asset_csp_hashes(const AssetTable& table, std::string_view html_path) {
  std::vector<std::string> out = table.global_csp_hashes();
  for (const auto& [path, hashes] : table.html_csp_hashes()) {
    if (path == html_path) out.insert(out.end(), hashes.begin(), hashes.end());
  }
  return out;
}

RgbaImage default_window_icon_pixels() {
  return RgbaImage{{velmo_window_icon_rgba, velmo_window_icon_rgba_size}, 32, 32};
}

}  // namespace velmo::config
