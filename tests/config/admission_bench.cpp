// Figures for the per-call work of the access check and for an asset lookup.
#include <benchmark/benchmark.h>

#include "config/access.h"
#include "config/assets.h"
#include "config/context.h"

namespace {

using namespace velmo::config;

const AppContext& context() {
  static const AppContext built = build_app_context();
  return built;
}

void admit_panel_call(benchmark::State& state) {
  const auto panel = weburl::parse("https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10");
  const AccessTable& table = *context().command_access.access_table;
  for (auto _ : state) {
    auto rules = admit(table, "plugin:window|is_fullscreen", false, &panel.value(), "main", "main");
    benchmark::DoNotOptimize(rules);
  }
}
BENCHMARK(admit_panel_call);

void refuse_unknown_command(benchmark::State& state) {
  const auto panel = weburl::parse("https://app.velmo.ir/");
  const AccessTable& table = *context().command_access.access_table;
  for (auto _ : state) {
    auto rules = admit(table, "plugin:window|close", false, &panel.value(), "main", "main");
    benchmark::DoNotOptimize(rules);
  }
}
BENCHMARK(refuse_unknown_command);

void refuse_further_window(benchmark::State& state) {
  const auto panel = weburl::parse("https://app.velmo.ir/");
  const AccessTable& table = *context().command_access.access_table;
  for (auto _ : state) {
    auto rules = admit(table, "tts_available", false, &panel.value(), "velmo-game", "velmo-game");
    benchmark::DoNotOptimize(rules);
  }
}
BENCHMARK(refuse_further_window);

void lookup_index_page(benchmark::State& state) {
  const AssetTable& assets = *context().assets;
  for (auto _ : state) {
    auto page = get_embedded_asset(assets, "/index.html");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(lookup_index_page);

void build_context_once(benchmark::State& state) {
  for (auto _ : state) {
    auto built = build_app_context();
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(build_context_once)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
