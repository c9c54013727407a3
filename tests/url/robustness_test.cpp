// Arbitrary input: every byte sequence gives a URL or a failure, never an exception, and a
// URL's serialization parses back to the same serialization. Seeds are fixed, sizes bounded.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "urlpattern/urlpattern.h"
#include "weburl/url.h"
#include "wildcard/wildcard.h"

namespace {

// Pieces that reach the parser's interesting states when strung together.
const std::vector<std::string> kPieces = {
    "http:", "https:", "file:", "ftp:", "ws:", "sc:", "blob:", "data:", "javascript:", "a:", "//",
    "/", "\\", "\\\\", "?", "#", "@", ":", "::", "[", "]", "[::1]", "[::ffff:1.2.3.4]", ".", "..",
    "%2e", "%2E%2e", "%", "%zz", "%41", "%00", "%ef%bf%bd", "0x", "0X7f", "08", "1.2.3.4",
    "4294967296", "255.255.255.255.", "xn--", "xn--zca", "XN--a", "ß", "é", "\xe2\x98\x83", "Ｇ",
    "\xe3\x80\x82", "\xe2\x80\x8d", "\xd9\x8a", "\xc2\xad", "C:", "c|", "localhost", "example.com",
    "app.velmo.ir", "user", "pass", " ", "\t", "\n", "\r", "\x01", "\x7f", "\xff", "\xc3", "\xed\xa0\x80",
    "<", ">", "\"", "'", "`", "{", "}", "^", "|", "~", "+", "-", "=", "&", ";", ",", "!", "$", "*",
    "0", "65535", "65536", "443", "80", "a", "Z", "9",
};

const char* const kBases[] = {
    nullptr,
    "http://example.org/foo/bar?q#f",
    "file:///C:/dir/file",
    "sc://host/path",
    "sc:opaque",
    "https://app.velmo.ir/app/trovella?standalone=1",
};

std::string random_bytes(std::mt19937& rng) {
  std::uniform_int_distribution<int> len(0, 40), byte(0, 255);
  std::string s(static_cast<std::size_t>(len(rng)), '\0');
  for (char& c : s) c = static_cast<char>(byte(rng));
  return s;
}

std::string random_pieces(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(0, 14);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string s;
  for (int i = count(rng); i > 0; --i) s += kPieces[pick(rng)];
  return s;
}

// Checks one input against every base; reports the first fault.
void check_input(const std::string& input) {
  for (const char* base_text : kBases) {
    std::optional<weburl::ParseResult> base;
    if (base_text) {
      base.emplace(weburl::parse(base_text));
      ASSERT_TRUE(base->ok()) << base_text;
    }
    std::optional<weburl::ParseResult> result;
    ASSERT_NO_THROW(result.emplace(weburl::parse(input, base ? &base->value() : nullptr)));
    if (!result->ok()) {
      EXPECT_FALSE(result->error().empty()) << "failure without a reason";
      continue;
    }
    const weburl::Url& url = result->value();
    const auto again = weburl::parse(url.href());
    ASSERT_TRUE(again.ok()) << "serialization does not parse: input \"" << input << "\" base "
                            << (base_text ? base_text : "none") << " href \"" << url.href()
                            << "\": " << again.error();
    ASSERT_EQ(again->href(), url.href()) << "href not stable: input \"" << input << "\" base "
                                         << (base_text ? base_text : "none");
    EXPECT_EQ(again->origin(), url.origin());
    // The serialization is ASCII: everything else was percent-encoded or punycoded.
    for (unsigned char c : url.href()) ASSERT_LT(c, 0x80) << url.href();
  }
}

TEST(UrlRobustness, RandomBytesParseOrFailAndRoundTrip) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 1500; ++i) {
      const std::string input = random_bytes(rng);
      check_input(input);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(UrlRobustness, RandomUrlPiecesParseOrFailAndRoundTrip) {
  for (std::uint32_t seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 3000; ++i) {
      const std::string input = random_pieces(rng);
      check_input(input);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(UrlRobustness, PatternCompilersAcceptOrRefuseAnyText) {
  std::mt19937 rng(21);
  for (int i = 0; i < 4000; ++i) {
    const std::string text = (i % 2 ? std::string("https://") : std::string()) + random_pieces(rng);
    ASSERT_NO_THROW({
      auto origin = urlpattern::url_pattern_parse(text);
      if (auto* p = std::get_if<urlpattern::RemoteAddressPattern>(&origin)) {
        auto url = weburl::parse(text);
        if (url.ok()) (void)urlpattern::url_pattern_test(*p, url.value());
      }
      auto label = wildcard::wildcard_pattern_new(text);
      if (auto* p = std::get_if<wildcard::WildcardPattern>(&label)) {
        (void)wildcard::wildcard_pattern_match(*p, random_bytes(rng));
      }
    }) << text;
  }
}

// Long inputs finish: the parser's work grows with the input, not faster.
TEST(UrlRobustness, LongInputsFinish) {
  const std::string many_dots = "https://" + std::string(200000, '.') + "/";
  const std::string many_labels = [] {
    std::string s = "https://";
    for (int i = 0; i < 50000; ++i) s += "a.";
    return s + "/";
  }();
  const std::string long_path = "https://h/" + std::string(500000, '/') + std::string(100000, '.');
  std::string dot_segments = "https://h";
  for (int i = 0; i < 50000; ++i) dot_segments += "/a/..";
  std::string long_unicode_label = "https://";
  for (int i = 0; i < 100000; ++i) long_unicode_label += "\xc3\xa9\xe2\x98\x83";
  for (const std::string& input : {many_dots, many_labels, long_path, dot_segments, long_unicode_label}) {
    auto result = weburl::parse(input);
    if (result.ok()) {
      EXPECT_TRUE(weburl::parse(result->href()).ok());
    }
  }
  // A non-ASCII domain is refused past 4096 code points rather than Punycode-encoded slowly.
  auto cjk_host = [](int n) {
    std::string s = "https://";
    for (int i = 0; i < n; ++i) {
      const char32_t c = 0x4E00 + static_cast<char32_t>(i);
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s + "/";
  };
  EXPECT_TRUE(weburl::parse(cjk_host(4000)).ok());
  EXPECT_FALSE(weburl::parse(cjk_host(5000)).ok());
  // Backtracking matchers on long texts.
  auto label = wildcard::wildcard_pattern_new(std::string(200, '*') + "b");
  ASSERT_TRUE(std::holds_alternative<wildcard::WildcardPattern>(label));
  EXPECT_FALSE(wildcard::wildcard_pattern_match(std::get<wildcard::WildcardPattern>(label), std::string(20000, 'a')));
  auto origin = urlpattern::url_pattern_parse("https://*a*a*a*a*a*b");
  ASSERT_TRUE(std::holds_alternative<urlpattern::RemoteAddressPattern>(origin));
  auto url = weburl::parse("https://" + std::string(20000, 'a') + "/");
  ASSERT_TRUE(url.ok());
  EXPECT_FALSE(urlpattern::url_pattern_test(std::get<urlpattern::RemoteAddressPattern>(origin), url.value()));
}

}  // namespace
