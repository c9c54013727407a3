// Runs the URL conformance data: every parse case of urltestdata.json, every host case of
// toascii.json and the UTF-8 cases of percent-encoding.json. Cases listed in the known-failures
// table must fail; every other case must pass.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "weburl/url.h"

namespace {

using nlohmann::json;

#ifndef VELMO_WPT_URL_DIR
#error "VELMO_WPT_URL_DIR must name the folder of the URL conformance data"
#endif

// Cases this parser is known to get wrong, keyed by "file: input" or "file: input <base>", with
// a one-line reason.
const std::map<std::string, std::string>& known_failures() {
  static const std::map<std::string, std::string> table = {
      // None at present: every case passes.
  };
  return table;
}

std::optional<json> load(const std::string& name) {
  const std::string path = std::string(VELMO_WPT_URL_DIR) + "/" + name;
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return json::parse(in, nullptr, /*allow_exceptions=*/false);
}

std::string case_key(const json& c) {
  std::string key = c.at("input").get<std::string>();
  if (c.contains("base") && c.at("base").is_string()) key += " <" + c.at("base").get<std::string>() + ">";
  return key;
}

// Compares one parse case; the empty text means it passed, else what differed.
std::string run_parse_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  std::optional<weburl::ParseResult> base;
  if (c.contains("base") && c.at("base").is_string()) {
    base.emplace(weburl::parse(c.at("base").get<std::string>()));
  }
  const bool want_failure = c.value("failure", false);
  if (base && !base->ok()) return want_failure ? "" : "base failed to parse: " + base->error();
  const auto result = weburl::parse(input, base ? &base->value() : nullptr);
  if (want_failure) return result.ok() ? "parsed as " + result->href() + ", expected failure" : "";
  if (!result.ok()) return "failed (" + result.error() + "), expected " + c.at("href").get<std::string>();
  const weburl::Url& url = result.value();
  std::string diff;
  auto check = [&](const char* name, const std::string& got) {
    if (!c.contains(name)) return;
    const std::string want = c.at(name).get<std::string>();
    if (got != want) diff += std::string(" ") + name + ": got \"" + got + "\" want \"" + want + "\";";
  };
  check("href", url.href());
  check("protocol", url.protocol());
  check("username", url.username());
  check("password", url.password());
  check("host", url.host());
  check("hostname", url.hostname());
  check("port", url.port_text());
  check("pathname", url.pathname());
  check("search", url.search());
  check("hash", url.hash());
  check("origin", url.origin());
  // The serialization must read back as itself.
  const auto again = weburl::parse(url.href());
  if (!again.ok() || again->href() != url.href()) diff += " href does not parse back to itself;";
  return diff;
}

// A host case: "https://" + input + "/x" must fail when output is null, else have that host.
std::string run_host_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  const auto result = weburl::parse("https://" + input + "/x");
  if (c.at("output").is_null()) return result.ok() ? "parsed host " + result->host() + ", expected failure" : "";
  const std::string want = c.at("output").get<std::string>();
  if (!result.ok()) return "failed (" + result.error() + "), expected " + want;
  if (result->host() != want) return "host \"" + result->host() + "\", want \"" + want + "\"";
  if (result->pathname() != "/x") return "pathname \"" + result->pathname() + "\", want \"/x\"";
  return "";
}

// A percent-encoding case: the input in the query of a special URL is encoded as the UTF-8 output.
std::string run_percent_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  const auto& output = c.at("output");
  if (!output.contains("utf-8")) return "";
  const std::string want = "?" + output.at("utf-8").get<std::string>();
  const auto result = weburl::parse("https://example.org/?" + input);
  if (!result.ok()) return "failed (" + result.error() + ")";
  if (result->search() != want) return "search \"" + result->search() + "\", want \"" + want + "\"";
  return "";
}

struct Tally {
  int passed = 0;
  int failed = 0;
};

void run_cases(const json& cases, const char* file, std::string (*run)(const json&), Tally& tally) {
  const auto& known = known_failures();
  for (const auto& c : cases) {
    if (!c.is_object()) continue;  // comments
    const std::string key = std::string(file) + ": " + case_key(c);
    const std::string diff = run(c);
    const bool passed = diff.empty();
    passed ? ++tally.passed : ++tally.failed;
    const bool expected_to_fail = known.count(key) > 0;
    if (!passed && !expected_to_fail) {
      ADD_FAILURE() << "unexpected failure of " << json(key).dump() << ":" << diff;
    } else if (passed && expected_to_fail) {
      ADD_FAILURE() << "unexpected pass of known failure " << json(key).dump();
    }
  }
}

TEST(UrlConformance, AllCasesMatchTheConformanceData) {
  const auto parse_cases = load("urltestdata.json");
  const auto host_cases = load("toascii.json");
  const auto percent_cases = load("percent-encoding.json");
  ASSERT_TRUE(parse_cases && host_cases && percent_cases && parse_cases->is_array() &&
              host_cases->is_array() && percent_cases->is_array())
      << "URL conformance data missing or unreadable in " << VELMO_WPT_URL_DIR
      << " (expected urltestdata.json, toascii.json and percent-encoding.json; configure with"
         " -DVELMO_WPT_URL_DIR=<folder>)";
  Tally tally;
  run_cases(*parse_cases, "urltestdata.json", run_parse_case, tally);
  run_cases(*host_cases, "toascii.json", run_host_case, tally);
  run_cases(*percent_cases, "percent-encoding.json", run_percent_case, tally);
  const int total = tally.passed + tally.failed;
  std::cout << "URL conformance: " << tally.passed << " passed, " << tally.failed << " failed of "
            << total << "\n";
  EXPECT_GE(tally.passed * 100, total * 98) << "fewer than 98% of the conformance cases pass";
}

}  // namespace
