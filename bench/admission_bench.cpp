// Admission alone: ns and heap allocations per call for the access check, for the program's
// admission hook around it, and for the bridge's whole routing of one call up to a command that
// answers at once; and the time to build the access table. No display is needed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include <config/access.h>
#include <config/assets.h>
#include <config/context.h>
#include <shell/admission.h>
#include <shell/invoke.h>

#include "app/admission_hook.h"
#include "routing.h"
#include "velmo/platform.h"

// Every heap allocation of the process is counted, so a benchmark can report its own per call.
// The replacements pair malloc with free themselves; GCC does not see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace velmo;
namespace shell = velmo::shell;

const config::AppContext& context() {
  static const config::AppContext built = config::build_app_context();
  return built;
}

const weburl::Url& panel_address() {
  static const weburl::Url url = weburl::parse(velmo::PANEL_ADDRESS).value();
  return url;
}

// The three cases of the issue: a call the table admits, one from a window label no pattern
// admits, one whose command has no key.
struct Case {
  const char* command;
  const char* label;
};
constexpr Case ADMITTED{"velmo_app_ready", "main"};
constexpr Case REFUSED_LABEL{"velmo_app_ready", "velmo-game"};
constexpr Case UNKNOWN_COMMAND{"velmo_no_such_command", "main"};

class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state) : state_(state), start_(allocations.load()) {}
  ~AllocationCounter() {
    const double per_call = static_cast<double>(allocations.load() - start_) /
                            static_cast<double>(state_.iterations() == 0 ? 1 : state_.iterations());
    state_.counters["allocs/call"] = per_call;
  }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

 private:
  benchmark::State& state_;
  long long start_;
};

// The access check of the configuration.
void access_check(benchmark::State& state, Case c) {
  const config::AccessTable& table = *context().command_access.access_table;
  const weburl::Url& url = panel_address();
  AllocationCounter counter(state);
  for (auto _ : state) {
    auto rules = config::admit(table, c.command, false, &url, c.label, c.label);
    benchmark::DoNotOptimize(rules);
  }
}
BENCHMARK_CAPTURE(access_check, admitted, ADMITTED);
BENCHMARK_CAPTURE(access_check, refused_label, REFUSED_LABEL);
BENCHMARK_CAPTURE(access_check, unknown_command, UNKNOWN_COMMAND);

// The hook the bridge calls: the access check plus the entries the admitted request carries.
void admission_hook(benchmark::State& state, Case c) {
  const shell::AdmissionFn hook = app::admission_hook(context().command_access.access_table);
  const shell::CallOrigin origin{shell::CallContext::Remote, panel_address()};
  AllocationCounter counter(state);
  for (auto _ : state) {
    const shell::AdmissionQuery query{c.command, origin, c.label, c.label};
    auto entries = hook(query);
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK_CAPTURE(admission_hook, admitted, ADMITTED);
BENCHMARK_CAPTURE(admission_hook, refused_label, REFUSED_LABEL);
BENCHMARK_CAPTURE(admission_hook, unknown_command, UNKNOWN_COMMAND);

// The bridge's routing of one call as a transport hands it on (key, admission, the request and its
// resolver, refusal text or handler), to an application command that answers null at once. The
// call's name and origin are built once outside the loop, as a transport would have them.
void route_call(benchmark::State& state, Case c) {
  const shell::AdmissionFn hook = app::admission_hook(context().command_access.access_table);
  const std::function<bool(shell::InvokeRequest)> commands = [](shell::InvokeRequest request) {
    request.resolve(nullptr);
    return true;
  };
  shell::detail::RouteTargets targets;
  targets.admit = &hook;
  targets.commands = &commands;
  targets.find_plugin = [](std::string_view) -> shell::Plugin* { return nullptr; };
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string command = c.command;
  const shell::CallOrigin origin{shell::CallContext::Remote, panel_address()};
  AllocationCounter counter(state);
  for (auto _ : state) {
    shell::detail::IncomingCall call;
    call.command = command;
    call.key = key;
    call.origin = origin;
    call.webview_label = c.label;
    const shell::Resolver resolver([](velmo::Result<nlohmann::json> answer) { benchmark::DoNotOptimize(answer); });
    auto outcome = shell::detail::route_ipc_call(std::move(call), resolver, key, targets);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK_CAPTURE(route_call, admitted, ADMITTED);
BENCHMARK_CAPTURE(route_call, refused_label, REFUSED_LABEL);
BENCHMARK_CAPTURE(route_call, unknown_command, UNKNOWN_COMMAND);

// The access table from the resolved grants, as the context builds it once at start.
void build_access_table(benchmark::State& state) {
  const config::PermissionManifests manifests = config::build_permission_manifests();
  const config::ResolvedCommands commands = config::resolve_grants(manifests, config::capability_grants()).value();
  for (auto _ : state) {
    auto table = config::build_access_table(commands, config::platform_capability_origins());
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(build_access_table)->Unit(benchmark::kMicrosecond);

void build_app_context(benchmark::State& state) {
  for (auto _ : state) {
    auto built = config::build_app_context();
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(build_app_context)->Unit(benchmark::kMicrosecond);

void lookup_index_page(benchmark::State& state) {
  const config::AssetTable& assets = *context().assets;
  for (auto _ : state) {
    auto page = config::get_embedded_asset(assets, "/index.html");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(lookup_index_page)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
