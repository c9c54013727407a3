// Parser throughput over the conformance inputs, in addresses per second; also the origin and
// label checks a page call makes. Built with the tests, run by hand:
//   build/tests/url/url_bench [--benchmark_min_time=2s]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "urlpattern/urlpattern.h"
#include "weburl/url.h"
#include "wildcard/wildcard.h"

namespace {

struct Input {
  std::string text;
  std::optional<weburl::Url> base;
};

// The inputs of urltestdata.json with their parsed bases, and the host cases of toascii.json.
const std::vector<Input>& inputs() {
  static const std::vector<Input> all = [] {
    std::vector<Input> out;
    std::ifstream parse_file(std::string(VELMO_WPT_URL_DIR) + "/urltestdata.json");
    std::ifstream host_file(std::string(VELMO_WPT_URL_DIR) + "/toascii.json");
    if (!parse_file || !host_file) {
      std::fprintf(stderr, "URL conformance data missing in %s\n", VELMO_WPT_URL_DIR);
      std::exit(1);
    }
    for (const auto& c : nlohmann::json::parse(parse_file)) {
      if (!c.is_object()) continue;
      Input in{c.at("input").get<std::string>(), std::nullopt};
      if (c.at("base").is_string()) {
        auto base = weburl::parse(c.at("base").get<std::string>());
        if (!base.ok()) continue;
        in.base = base.value();
      }
      out.push_back(std::move(in));
    }
    for (const auto& c : nlohmann::json::parse(host_file)) {
      if (c.is_object()) out.push_back(Input{"https://" + c.at("input").get<std::string>() + "/x", std::nullopt});
    }
    return out;
  }();
  return all;
}

void BM_ParseConformanceInputs(benchmark::State& state) {
  const auto& all = inputs();
  std::int64_t parsed = 0;
  for (auto _ : state) {
    for (const auto& in : all) {
      auto result = weburl::parse(in.text, in.base ? &*in.base : nullptr);
      benchmark::DoNotOptimize(result);
    }
    parsed += static_cast<std::int64_t>(all.size());
  }
  state.counters["addresses/s"] = benchmark::Counter(static_cast<double>(parsed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseConformanceInputs);

void BM_ParsePanelAddress(benchmark::State& state) {
  std::int64_t parsed = 0;
  for (auto _ : state) {
    auto result = weburl::parse("https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10");
    benchmark::DoNotOptimize(result);
    ++parsed;
  }
  state.counters["addresses/s"] = benchmark::Counter(static_cast<double>(parsed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParsePanelAddress);

// One call's checks: three origin patterns and three label patterns.
void BM_AdmissionChecks(benchmark::State& state) {
  std::vector<urlpattern::RemoteAddressPattern> origins;
  for (const char* text : {"https://app.velmo.ir", "https://www.velmo.ir", "https://*.velmo.ir"}) {
    origins.push_back(std::get<urlpattern::RemoteAddressPattern>(urlpattern::url_pattern_parse(text)));
  }
  std::vector<wildcard::WildcardPattern> labels;
  for (const char* text : {"main", "velmo-skarn-*", "private-*"}) {
    labels.push_back(std::get<wildcard::WildcardPattern>(wildcard::wildcard_pattern_new(text)));
  }
  const auto page = weburl::parse("https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10");
  for (auto _ : state) {
    int admitted = 0;
    for (const auto& origin : origins) admitted += urlpattern::url_pattern_test(origin, page.value());
    for (const auto& label : labels) admitted += wildcard::wildcard_pattern_match(label, "private-window");
    benchmark::DoNotOptimize(admitted);
  }
}
BENCHMARK(BM_AdmissionChecks);

}  // namespace

BENCHMARK_MAIN();
