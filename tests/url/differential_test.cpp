// The parser against a recording of its own earlier outputs: every realistic address, every
// conformance input (with its own base and with a set of other bases), every host case and a
// fixed run of generated inputs must give exactly the recorded result, component by component,
// including the failure reasons. The recording was made once before the parser's internals were
// reworked; a change of result is a fault unless the fixture is recorded again on purpose:
//   build/tests/url/url_differential_test --record tests/url/fixtures/parser_outputs.jsonl
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "weburl/url.h"

#ifndef VELMO_WPT_URL_DIR
#error "VELMO_WPT_URL_DIR must name the folder of the URL conformance data"
#endif
#ifndef VELMO_URL_BENCH_DIR
#error "VELMO_URL_BENCH_DIR must name the folder of the realistic addresses"
#endif
#ifndef VELMO_URL_FIXTURE
#error "VELMO_URL_FIXTURE must name the recorded outputs"
#endif

namespace {

using nlohmann::json;

// One case list serves both modes: all_cases builds it in a fixed order, outcome turns each case
// into a JSON array, and main chooses between writing those arrays one a line and comparing them
// with the fixture. Nothing in the fixture names its case: line i belongs to case i, so both runs
// must build the same cases in the same order. The comparing run also checks getters against each
// other, which needs no recording.
enum class CaseKind { Parse, Domain };

// Without a base the input is parsed on its own. Domain cases carry no base and outcome ignores
// the field for them.
struct Case {
  CaseKind kind;
  std::string input;
  std::optional<std::string> base;
};

// Bases every conformance input is also parsed against: special, file, non-special with a host,
// opaque, and the panel's own address.
const char* const kExtraBases[] = {
    "http://example.org/foo/bar?q#f",
    "file:///C:/dir/file",
    "file://host/a/b",
    "sc://host/path/x",
    "sc:opaque?q",
    "https://user:pw@app.velmo.ir:8443/app/trovella?standalone=1#top",
};

// Pieces strung together by a fixed generator to reach the parser's corners.
const char* const kPieces[] = {
    "http:", "https:", "file:", "ftp:", "ws:", "wss:", "sc:", "blob:", "data:", "a:", "//", "/",
    "\\", "?", "#", "@", ":", "[", "]", "[::1]", "[1:0::]", "[::ffff:1.2.3.4]", ".", "..", "%2e",
    "%2E%2e", "%", "%zz", "%41", "%00", "%ef%bf%bd", "0x", "0X7f", "08", "1.2.3.4", "4294967296",
    "255.255.255.255.", "xn--", "xn--zca", "XN--a", "\xc3\x9f", "\xc3\xa9", "\xe2\x98\x83",
    "\xef\xbc\xa7", "\xe3\x80\x82", "\xe2\x80\x8d", "\xd9\x8a", "\xc2\xad", "C:", "c|", "localhost",
    "example.com", "EXAMPLE.com", "user", "pass", " ", "\t", "\n", "\x01", "\x7f", "\xff", "\xc3",
    "\xed\xa0\x80", "<", ">", "\"", "'", "`", "{", "}", "^", "|", "~", "+", "=", "&", ";", "0",
    "65535", "65536", "443", "80", "a", "Z", "9",
};

// A small fixed generator, so the inputs do not depend on a library's distributions.
struct Lcg {
  std::uint64_t state;
  std::uint32_t next() {
    // Unsigned overflow wraps modulo 2^64 by the language's rules, so a seed gives the same
    // sequence on every platform.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of a generator with a power-of-two modulus repeat quickly; the shift keeps the
    // upper 31, so the small remainders taken by the caller still vary.
    return static_cast<std::uint32_t>(state >> 33);
  }
};

// Adding, removing or moving a case shifts the index of every later one and calls for a new
// recording. If a data file can't be opened the list is empty, which both callers treat as a
// failure.
std::vector<Case> all_cases() {
  std::vector<Case> cases;
  std::ifstream realistic(std::string(VELMO_URL_BENCH_DIR) + "/realistic-10k.txt");
  std::ifstream parse_file(std::string(VELMO_WPT_URL_DIR) + "/urltestdata.json");
  std::ifstream host_file(std::string(VELMO_WPT_URL_DIR) + "/toascii.json");
  if (!realistic || !parse_file || !host_file) return cases;
  for (std::string line; std::getline(realistic, line);) cases.push_back({CaseKind::Parse, line, std::nullopt});
  for (const auto& c : json::parse(parse_file)) {
    if (!c.is_object()) continue;
    const std::string input = c.at("input").get<std::string>();
    std::optional<std::string> base;
    if (c.at("base").is_string()) base = c.at("base").get<std::string>();
    cases.push_back({CaseKind::Parse, input, base});
    if (base) cases.push_back({CaseKind::Parse, *base, std::nullopt});
    // An input with a base of its own yields eight cases: with that base, the base alone, and six
    // with the extra bases. One with a null base yields seven.
    for (const char* extra : kExtraBases) cases.push_back({CaseKind::Parse, input, std::string(extra)});
  }
  for (const auto& c : json::parse(host_file)) {
    if (!c.is_object()) continue;
    const std::string input = c.at("input").get<std::string>();
    cases.push_back({CaseKind::Parse, "https://" + input + "/x", std::nullopt});
    cases.push_back({CaseKind::Parse, "sc://" + input + "/x", std::nullopt});
    cases.push_back({CaseKind::Domain, input, std::nullopt});
  }
  // The seed, the order of the draws and the contents of kPieces all shape the generated inputs,
  // so changing any of them invalidates the recorded lines.
  Lcg rng{20261231};
  constexpr std::size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
  for (int i = 0; i < 6000; ++i) {
    std::string input;
    // The length is drawn once, from 0 to 11 pieces, so an empty input can occur.
    for (std::uint32_t n = rng.next() % 12; n > 0; --n) input += kPieces[rng.next() % kPieceCount];
    std::optional<std::string> base;
    const std::uint32_t pick = rng.next() % 8;
    // Picks 0 to 5 index kExtraBases and must stay within its length; 6 and 7 leave the case
    // without a base.
    if (pick < 6) base = kExtraBases[pick];
    cases.push_back({CaseKind::Parse, input, base});
  }
  return cases;
}

// Keeps an absent component (null) apart from one that is present but empty ("").
json optional_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// The recorded form of one case's result.
json outcome(const Case& c) {
  // The array's length tells the results apart: one element for a converted domain, two for a
  // failure, twelve for a parsed address.
  if (c.kind == CaseKind::Domain) {
    auto ascii = weburl::domain_to_ascii(c.input);
    if (auto* err = std::get_if<weburl::ParseError>(&ascii)) return json::array({"!", err->reason});
    return json::array({std::get<std::string>(ascii)});
  }
  // Declared outside the if because the parse below takes a pointer into it.
  std::optional<weburl::ParseResult> base;
  if (c.base) {
    base.emplace(weburl::parse(*c.base));
    // A base that fails ends the case before the input is parsed; its own tag separates this from
    // a failure of the input.
    if (!base->ok()) return json::array({"!base", base->error()});
  }
  const auto result = weburl::parse(c.input, base ? &base->value() : nullptr);
  if (!result.ok()) return json::array({"!", result.error()});
  const weburl::Url& url = result.value();
  return json::array({url.href(), url.scheme(), url.username(), url.password(),
                      optional_text(url.host_or_null()), url.port() ? json(*url.port()) : json(nullptr),
                      url.pathname(), url.has_opaque_path(), optional_text(url.query()),
                      optional_text(url.fragment()), url.origin(), url.is_special()});
}

// The getters derived from the stored components must agree with them.
std::string derived_getters_differ(const Case& c) {
  // Returns the name of the first getter that disagrees, or an empty string when all agree or
  // there is no parsed address to check.
  if (c.kind != CaseKind::Parse) return "";
  std::optional<weburl::ParseResult> base;
  if (c.base) {
    base.emplace(weburl::parse(*c.base));
    if (!base->ok()) return "";
  }
  const auto result = weburl::parse(c.input, base ? &base->value() : nullptr);
  if (!result.ok()) return "";
  const weburl::Url& u = result.value();
  const std::string port = u.port() ? std::to_string(*u.port()) : "";
  if (u.protocol() != u.scheme() + ":") return "protocol";
  if (u.has_host() != u.host_or_null().has_value()) return "has_host";
  if (u.hostname() != u.host_or_null().value_or("")) return "hostname";
  if (u.port_text() != port) return "port_text";
  // The port joins the host only when one is stored: "app.velmo.ir" with 8443 must give
  // "app.velmo.ir:8443".
  if (u.host() != u.hostname() + (port.empty() ? "" : ":" + port)) return "host";
  // A query that is present but empty must give an empty search, not a lone "?"; the hash below
  // follows the same rule.
  if (u.search() != (u.query() && !u.query()->empty() ? "?" + *u.query() : "")) return "search";
  if (u.hash() != (u.fragment() && !u.fragment()->empty() ? "#" + *u.fragment() : "")) return "hash";
  return "";
}

// The input with control and non-ASCII bytes shown as \xNN, for messages.
std::string printable(const std::string& s) {
  std::string out;
  // Read as unsigned, since a negative char would be sign-extended and print more than two hex
  // digits.
  for (unsigned char b : s) {
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(static_cast<char>(b));
    } else {
      // Four characters, such as \xC3, and the terminator.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

int record(const char* path) {
  const auto cases = all_cases();
  // Checked before the output is opened, because opening truncates the existing fixture.
  if (cases.empty()) {
    std::fprintf(stderr, "URL test data missing\n");
    return 1;
  }
  std::ofstream out(path, std::ios::binary);
  for (const auto& c : cases) out << outcome(c).dump() << '\n';
  std::printf("recorded %zu cases into %s\n", cases.size(), path);
  return out ? 0 : 1;
}

TEST(UrlDifferential, EveryCaseGivesTheRecordedResult) {
  const auto cases = all_cases();
  ASSERT_FALSE(cases.empty()) << "URL test data missing in " << VELMO_URL_BENCH_DIR << " or "
                              << VELMO_WPT_URL_DIR;
  std::ifstream fixture(VELMO_URL_FIXTURE, std::ios::binary);
  ASSERT_TRUE(fixture) << "fixture missing: " << VELMO_URL_FIXTURE;
  std::vector<json> recorded;
  for (std::string line; std::getline(fixture, line);) recorded.push_back(json::parse(line));
  // Must stop the test here: the loop indexes both lists with the same i.
  ASSERT_EQ(recorded.size(), cases.size()) << "the fixture was recorded over another case list";
  int differing = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json got = outcome(cases[i]);
    const std::string getters = derived_getters_differ(cases[i]);
    if (got == recorded[i] && getters.empty()) continue;
    // Every difference is counted, but only the first 20 are printed in full.
    if (++differing > 20) continue;
    ADD_FAILURE() << "case " << i << ": input \"" << printable(cases[i].input) << "\" base "
                  << (cases[i].base ? "\"" + *cases[i].base + "\"" : std::string("none"))
                  << "\n  recorded " << recorded[i].dump() << "\n  now      " << got.dump()
                  << (getters.empty() ? "" : "\n  derived getter differs: " + getters);
  }
  std::cout << "URL differential: " << cases.size() - static_cast<std::size_t>(differing)
            << " identical, " << differing << " differing\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before GoogleTest sees the arguments, so recording runs no tests.
  if (argc == 3 && std::string(argv[1]) == "--record") return record(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
