/*
 * Checks that the compiled-in asset table serves one Brotli-compressed page under one exact path,
 * and that damaged streams give an empty result instead of partial data. Tests take the table from
 * compiled_asset_table() or build a small one by hand, then look a path up or walk the stored
 * streams. The decoded bytes are compared with the stub page read from disk, so that file must
 * match what was compiled in. The icon tests at the end read a fixed pixel view, four bytes per
 * pixel, row by row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "config/assets.h"

namespace {

using namespace velmo::config;

std::string stub_page_on_disk() {
  // Binary mode keeps the bytes as stored, since the comparison is exact. A file that can't be
  // opened reads as an empty string, which then fails against the decoded page.
  std::ifstream in(VELMO_STUB_PAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(EmbeddedAssets, IndexPageDecompressesToTheStubFile) {
  const AssetTable table = compiled_asset_table();
  const auto page = get_embedded_asset(table, "/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string text = as_text(*page);
  EXPECT_EQ(text, stub_page_on_disk());
  EXPECT_TRUE(text.starts_with("<!doctype html>"));
  EXPECT_NE(text.find("<body></body>"), std::string::npos);
  EXPECT_EQ(text.find("<script"), std::string::npos);
}

TEST(EmbeddedAssets, EveryLookupGivesAFreshBuffer) {
  const AssetTable table = compiled_asset_table();
  auto first = get_embedded_asset(table, "/index.html");
  ASSERT_TRUE(first.has_value());
  (*first)[0] = 'X';
  // The first buffer now starts with 'X'. Were the two lookups to share storage, this one would
  // show 'X' where '<' is expected.
  const auto second = get_embedded_asset(table, "/index.html");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)[0], '<');
}

TEST(EmbeddedAssets, OnlyTheExactPathMatches) {
  using namespace std::string_literals;
  const AssetTable table = compiled_asset_table();
  // The `s` suffix on the entry with the NUL matters: it makes a 12-character string. As a plain
  // literal it would be cut at the NUL to the 11 characters of "/index.html", which is a hit.
  const std::string misses[] = {"index.html", "/INDEX.HTML", "/Index.html", "/index.htm", "/index.html/",
                                "//index.html", "/index.html?x", "/", "", "/index.html\0"s, " /index.html",
                                "/./index.html", "/index%2Ehtml"};
  for (const auto& path : misses) EXPECT_FALSE(get_embedded_asset(table, path).has_value()) << path;
}

TEST(EmbeddedAssets, IterationGivesTheOneStoredStream) {
  const AssetTable table = compiled_asset_table();
  const auto assets = iter_embedded_assets(table);
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].first, "/index.html");
  const std::string plain = stub_page_on_disk();
  // Stored compressed: smaller than the page, and it decompresses to the page.
  EXPECT_LT(assets[0].second.size(), plain.size());
  // Iteration hands out the stored bytes undecoded, so the caller has to decompress them, unlike
  // with get_embedded_asset().
  const auto decoded = brotli_decompress(assets[0].second);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(as_text(*decoded), plain);
}

TEST(EmbeddedAssets, NoContentSecurityHashes) {
  const AssetTable table = compiled_asset_table();
  EXPECT_TRUE(embedded_asset_csp_hashes(table, "/index.html").empty());
  EXPECT_TRUE(embedded_asset_csp_hashes(table, "/other.html").empty());
}

TEST(EmbeddedAssets, CspHashesAreTableWideThenThePagesOwn) {
  // The three arguments are the assets, the hashes for the whole table and the hashes by path. The
  // asset list is empty here, so the hash lookup does not depend on the page being stored.
  // "/b.html" has no entry of its own and gets just the table-wide hash.
  const AssetTable table({}, {"'sha256-all'"}, {{"/a.html", {"'sha256-a1'", "'sha256-a2'"}}});
  EXPECT_EQ(embedded_asset_csp_hashes(table, "/a.html"),
            (std::vector<std::string>{"'sha256-all'", "'sha256-a1'", "'sha256-a2'"}));
  EXPECT_EQ(embedded_asset_csp_hashes(table, "/b.html"), (std::vector<std::string>{"'sha256-all'"}));
}

TEST(EmbeddedAssets, StreamCutShortGivesNothing) {
  const auto stored = iter_embedded_assets(compiled_asset_table())[0].second;
  // Every proper prefix of the stream, the empty one included, is damaged.
  for (std::size_t length = 0; length < stored.size(); ++length) {
    // The loop stops one short of stored.size(), because the full length is the intact stream and
    // would decode.
    const AssetTable cut({{"/index.html", stored.first(length)}});
    EXPECT_FALSE(get_embedded_asset(cut, "/index.html").has_value()) << "cut at " << length;
  }
}

TEST(EmbeddedAssets, TrailingBytesOrGarbageGiveNothing) {
  const auto stored = iter_embedded_assets(compiled_asset_table())[0].second;
  std::vector<std::uint8_t> longer(stored.begin(), stored.end());
  // One extra byte after a complete stream must fail the whole call, even though the page before
  // it could be decoded.
  longer.push_back(0x00);
  EXPECT_FALSE(brotli_decompress(longer).has_value());
  const std::vector<std::uint8_t> garbage = {'<', 'h', 't', 'm', 'l', '>', 0xff, 0xfe, 0x00, 0x13};
  EXPECT_FALSE(brotli_decompress(garbage).has_value());
}

TEST(EmbeddedAssets, OutputLargerThanTheStartBufferGrows) {
  // A Brotli stream of 64 KiB of zeros (made with `brotli -c`) is a few bytes long.
  const std::vector<std::uint8_t> zeros_64k = {0x1f, 0xff, 0xff, 0xf8, 0x27, 0x00, 0xe2, 0xb1, 0x40, 0x20, 0xf7, 0x1e, 0x00};
  // Thirteen bytes of input expand to 65536, so the output size can't be guessed from the input
  // size and the decoder has to enlarge its buffer as it goes.
  const auto out = brotli_decompress(zeros_64k);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 65536u);
  EXPECT_EQ(std::count(out->begin(), out->end(), 0), 65536);
}

TEST(DefaultWindowIcon, ThirtyTwoSquareRgba) {
  const RgbaImage icon = default_window_icon_pixels();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 * 32 pixels at 4 bytes each make 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba.data(), default_window_icon_pixels().rgba.data()) << "pixels are static, never copied";
}

TEST(DefaultWindowIcon, CurvedCornersCreamFieldOliveDrawing) {
  const RgbaImage icon = default_window_icon_pixels();
  // An assertion that stops the test, because the lambda below takes slices without a bounds
  // check.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixel (31, 31) starts at (31 * 32 + 31) * 4 = 4092, so its slice is the last four bytes of the
  // 4096. Byte 3 of a slice is alpha.
  const auto pixel = [&icon](int x, int y) { return icon.rgba.subspan(static_cast<std::size_t>((y * 32 + x) * 4), 4); };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
    EXPECT_LT(pixel(x, y)[3], 255) << "corner " << x << "," << y << " is transparent";
  }
  // Away from the four corners every pixel is opaque.
  int light = 0;
  int dark = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Each corner is a 6 by 6 block, x or y from 0 to 5 or from 26 to 31. That leaves 1024 - 4 *
      // 36 = 880 pixels that must be fully opaque.
      const bool near_corner = (x < 6 || x > 25) && (y < 6 || y > 25);
      const auto p = pixel(x, y);
      if (!near_corner) {
        EXPECT_EQ(p[3], 255) << x << "," << y;
      }
      // Partly transparent edge pixels are left out of the colour counts.
      if (p[3] != 255) continue;
      const int r = p[0], g = p[1], b = p[2];
      if (r > 220 && g > 210 && b > 180 && r >= b) ++light;  // cream: light, warm
      // The limits for red, above 220 and below 90, are far apart, so no pixel counts as both
      // light and dark.
      if (r < 90 && g < 100 && b < 60 && g >= b) ++dark;     // dark olive
    }
  }
  EXPECT_GT(light, 500) << "the field is light cream";
  EXPECT_GT(dark, 40) << "the drawing is dark olive";
}

}  // namespace
