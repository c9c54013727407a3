// The URL parser's speed. Built with the tests, run by hand:
//   build/tests/url/url_bench --table      the before/after table: ns, heap allocations and
//                                          instructions (callgrind) per address, on the realistic
//                                          addresses and on the conformance inputs
//   build/tests/url/url_bench [--benchmark_min_time=2s]   the Google Benchmark cases
// The "before" column is read from before.txt beside this file: the figures of the parser as it
// was before its internals were reworked, measured with this program on that parser.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>


#include "urlpattern/urlpattern.h"
#include "weburl/url.h"
#include "wildcard/wildcard.h"

// Every heap allocation of the process is counted, the C libraries' mallocs as well as
// operator new (which calls malloc), so a pass over a set tells its allocations. The
// definitions here take the place of the C library's for the whole process.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);
}
namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace
extern "C" void* malloc(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
extern "C" void free(void* p) { __libc_free(p); }

namespace {

struct Input {
  std::string text;
  std::optional<weburl::Url> base;
};

[[noreturn]] void missing(const std::string& what) {
  std::fprintf(stderr, "URL test data missing: %s\n", what.c_str());
  std::exit(1);
}

// The inputs of urltestdata.json with their parsed bases, and the host cases of toascii.json.
const std::vector<Input>& wpt_inputs() {
  static const std::vector<Input> all = [] {
    std::vector<Input> out;
    std::ifstream parse_file(std::string(VELMO_WPT_URL_DIR) + "/urltestdata.json");
    std::ifstream host_file(std::string(VELMO_WPT_URL_DIR) + "/toascii.json");
    if (!parse_file || !host_file) missing(VELMO_WPT_URL_DIR);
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

// The realistic addresses, one a line.
const std::vector<Input>& realistic_inputs() {
  static const std::vector<Input> all = [] {
    std::vector<Input> out;
    const std::string path = std::string(VELMO_URL_BENCH_DIR) + "/realistic-10k.txt";
    std::ifstream in(path);
    if (!in) missing(path);
    for (std::string line; std::getline(in, line);) out.push_back(Input{line, std::nullopt});
    return out;
  }();
  return all;
}

const std::vector<Input>& inputs_named(const std::string& name) {
  return name == "wpt" ? wpt_inputs() : realistic_inputs();
}

// One pass over a set; the results' sizes are summed so no parse can be optimised away.
std::size_t parse_all(const std::vector<Input>& set) {
  std::size_t sum = 0;
  for (const auto& in : set) {
    auto result = weburl::parse(in.text, in.base ? &*in.base : nullptr);
    sum += result.ok() ? result->href().size() : 1;
    benchmark::DoNotOptimize(result);
  }
  return sum;
}

void BM_ParseRealistic(benchmark::State& state) {
  const auto& all = realistic_inputs();
  for (auto _ : state) benchmark::DoNotOptimize(parse_all(all));
  state.counters["addresses/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(all.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseRealistic);

void BM_ParseConformanceInputs(benchmark::State& state) {
  const auto& all = wpt_inputs();
  for (auto _ : state) benchmark::DoNotOptimize(parse_all(all));
  state.counters["addresses/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(all.size()), benchmark::Counter::kIsRate);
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

// Nanoseconds per address: the best of several timed rounds of whole passes.
double ns_per_address(const std::vector<Input>& set) {
  using Clock = std::chrono::steady_clock;
  double best = 1e300;
  for (int round = 0; round < 7; ++round) {
    int passes = 0;
    const auto start = Clock::now();
    Clock::duration spent{};
    while (spent < std::chrono::milliseconds(150)) {
      benchmark::DoNotOptimize(parse_all(set));
      ++passes;
      spent = Clock::now() - start;
    }
    const double ns = std::chrono::duration<double, std::nano>(spent).count();
    best = std::min(best, ns / (static_cast<double>(passes) * static_cast<double>(set.size())));
  }
  return best;
}

double allocations_per_address(const std::vector<Input>& set) {
  parse_all(set);
  const std::uint64_t before = g_allocations.load();
  parse_all(set);
  return static_cast<double>(g_allocations.load() - before) / static_cast<double>(set.size());
}

// Instructions per address: this program runs itself under callgrind twice, once making one pass
// over the set and once three, and the difference is divided by two passes' addresses; loading
// the set, warming the libraries' tables and starting up cancel out.
std::optional<double> callgrind_total(const std::string& name, int passes) {
  const std::string out = "/tmp/velmo-url-bench-" + std::to_string(::getpid()) + "-" + name + ".callgrind";
  const std::string command = "valgrind --tool=callgrind --callgrind-out-file=" + out + " /proc/" +
                              std::to_string(::getpid()) + "/exe --callgrind-pass " + name + " " +
                              std::to_string(passes) + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::ifstream in(out);
  std::optional<double> total;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) total = std::stod(line.substr(line.find(':') + 1));
  }
  std::remove(out.c_str());
  return total;
}

std::optional<double> instructions_per_address(const std::string& name) {
  const auto one = callgrind_total(name, 1);
  const auto three = callgrind_total(name, 3);
  if (!one || !three) return std::nullopt;
  return (*three - *one) / (2.0 * static_cast<double>(inputs_named(name).size()));
}

int callgrind_pass(const std::string& name, int passes) {
  const auto& set = inputs_named(name);
  std::size_t sum = 0;
  for (int i = 0; i < passes; ++i) sum += parse_all(set);
  return sum == 0 ? 1 : 0;
}

// The "before" figures: "key value" lines.
std::map<std::string, double> read_before() {
  std::map<std::string, double> out;
  std::ifstream in(VELMO_URL_BENCH_BEFORE);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string key;
    double value = 0;
    if (fields >> key >> value) out[key] = value;
  }
  return out;
}

int print_table(bool raw) {
  struct Row {
    const char* key;
    const char* label;
    double value;
    bool known;
  };
  std::vector<Row> rows;
  for (const char* set : {"realistic", "wpt"}) {
    const auto& inputs = inputs_named(set);
    const bool realistic = std::string(set) == "realistic";
    rows.push_back({realistic ? "realistic.ns" : "wpt.ns", realistic ? "ns/address, realistic" : "ns/address, WPT inputs",
                    ns_per_address(inputs), true});
    rows.push_back({realistic ? "realistic.allocations" : "wpt.allocations",
                    realistic ? "heap allocations/address, realistic" : "heap allocations/address, WPT inputs",
                    allocations_per_address(inputs), true});
    const auto instructions = instructions_per_address(set);
    rows.push_back({realistic ? "realistic.instructions" : "wpt.instructions",
                    realistic ? "instructions/address, realistic" : "instructions/address, WPT inputs",
                    instructions.value_or(0), instructions.has_value()});
  }
  if (raw) {
    for (const auto& row : rows) {
      if (row.known) std::printf("%s %.2f\n", row.key, row.value);
    }
    return 0;
  }
  const auto before = read_before();
  std::printf("| %-38s | %10s | %10s | %7s |\n", "figure", "before", "after", "ratio");
  std::printf("|%s|%s|%s|%s|\n", std::string(40, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(9, '-').c_str());
  for (const auto& row : rows) {
    const auto b = before.find(row.key);
    char before_text[32] = "-", after_text[32] = "-", ratio_text[32] = "-";
    if (b != before.end()) std::snprintf(before_text, sizeof before_text, "%.2f", b->second);
    if (row.known) std::snprintf(after_text, sizeof after_text, "%.2f", row.value);
    if (b != before.end() && row.known && row.value > 0)
      std::snprintf(ratio_text, sizeof ratio_text, "%.2fx", b->second / row.value);
    std::printf("| %-38s | %10s | %10s | %7s |\n", row.label, before_text, after_text, ratio_text);
  }
  std::printf("targets: at most 3 heap allocations and 5000 instructions per realistic address\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--callgrind-pass") return callgrind_pass(argv[2], std::atoi(argv[3]));
  if (argc == 2 && std::string(argv[1]) == "--table") return print_table(false);
  // The figures alone, as before.txt holds them.
  if (argc == 2 && std::string(argv[1]) == "--figures") return print_table(true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
