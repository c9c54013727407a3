#include "signin/commands.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <shell/app.h>

#include "app/commands.h"
#include "shared_signin/jobs.h"
#include "shared_signin/record.h"
#include "shared_signin/state.h"
#include "signin/stamps.h"
#include "velmo/platform.h"
#include "weburl/url.h"

namespace velmo::signin {

namespace {

using shell::InvokeRequest;

// Every refusal of a caller that isn't the main window on a platform page.
constexpr const char* NOT_TRUSTED = "no";
// A job that produced no result, or a request that has no runtime to run one.
constexpr const char* NO_RESULT = "worker";

bool caller_is_trusted(const InvokeRequest& request) {
  std::optional<std::string> current;
  if (velmo::Result<std::string> url = request.current_url(); url.ok()) current = std::move(url.value());
  return app::is_trusted_caller(request.webview_label(), current);
}

// The app's blocking pool as the sign-in jobs see it.
class RuntimePool final : public BlockingPool {
 public:
  explicit RuntimePool(shell::Runtime& runtime) : runtime_(runtime) {}
  void spawn_blocking(std::function<void()> job) override { runtime_.spawn_blocking(std::move(job)); }

 private:
  shell::Runtime& runtime_;
};

void answer(const shell::Resolver& resolver, const SigninJobResult& result) {
  if (!result.ok()) return resolver.reject(result.error());
  resolver.resolve(result.value());
}

enum class Exchange { Mint, Share };

// Mint and share: one algorithm that differs in the argument and the job.
void run_exchange(const InvokeRequest& request, Exchange kind) {
  const char* key = kind == Exchange::Mint ? "access" : "ticket";
  const app::ArgReader args(request.command(), request.args_object(), request.has_bytes_payload());
  // The argument comes before the caller test: a bad call says so to anyone.
  velmo::Result<std::string> input = args.required_text(key);
  if (!input.ok()) return request.reject(input.error());
  if (!caller_is_trusted(request)) return request.reject(NOT_TRUSTED);
  if (!shared_signin_enabled()) return request.resolve(false);
  shell::App* app = request.app();
  if (app == nullptr) return request.reject(NO_RESULT);

  std::function<SigninJobResult()> job;
  if (kind == Exchange::Mint) {
    job = [j = SigninMintJob{signin_state_dir(), std::move(input).value()}] {
      return signin_mint_blocking(j.state_dir, j.access);
    };
  } else {
    job = [j = SigninAdoptJob{signin_state_dir(), std::move(input).value()}] {
      return signin_adopt_blocking(j.state_dir, j.ticket);
    };
  }
  RuntimePool pool(app->runtime());
  run_signin_job(pool, std::move(job), [resolver = request.resolver()](SigninJobResult result) {
    answer(resolver, result);
  });
}

// What forget-here does once its forget has succeeded, on the pool thread that finished it.
void reset_calling_view(const shell::WindowHandle& window) {
  // Window operations are carried to the main thread; failures change nothing of the answer.
  (void)window.clear_all_browsing_data();
  weburl::ParseResult panel = weburl::parse(PANEL_ADDRESS);
  if (panel.ok()) (void)window.navigate(panel.value().href());
}

}  // namespace

void signin_state(const InvokeRequest& request) {
  if (!caller_is_trusted(request)) return request.reject(NOT_TRUSTED);
  bool signed_in = false;
  if (shared_signin_enabled()) {
    // No lock and no request: one read of the secret store, whose failure reads as signed out.
    const auto loaded = load_shared_record(signin_entry_ids());
    signed_in = loaded.ok() && loaded->has_value();
  }
  request.resolve(nlohmann::json{{"signed_in", signed_in}});
}

void SigninMintTask::run() const { run_exchange(request, Exchange::Mint); }

namespace {

// The tasks of the other three commands, each owning its request; the spawn functions below start
// them.
struct SigninShareTask {
  InvokeRequest request;
  void run() const { run_exchange(request, Exchange::Share); }
};

struct SigninForgetTask {
  InvokeRequest request;
  void run() const;
};

struct SigninForgetHereTask {
  InvokeRequest request;
  void run() const;
};

void SigninForgetTask::run() const {
  if (!caller_is_trusted(request)) return request.reject(NOT_TRUSTED);
  shell::App* app = request.app();
  if (app == nullptr) return request.reject(NO_RESULT);
  RuntimePool pool(app->runtime());
  signin_forget_async(pool, [resolver = request.resolver()](SigninJobResult result) { answer(resolver, result); });
}

void SigninForgetHereTask::run() const {
  if (!caller_is_trusted(request)) return request.reject(NOT_TRUSTED);
  shell::App* app = request.app();
  if (app == nullptr) return request.reject(NO_RESULT);
  // From before the job renews the marker until this process has adopted it, the watchers stand
  // aside: the page is cleared and reloaded once, here.
  auto in_flight = std::make_shared<ForgetHereInFlight>();
  RuntimePool pool(app->runtime());
  signin_forget_async(pool, [resolver = request.resolver(), window = request.window(),
                             in_flight = std::move(in_flight)](SigninJobResult result) mutable {
    if (!result.ok()) {
      in_flight.reset();
      return resolver.reject(result.error());
    }
    exchange_last_signed_out_at(read_signed_out_at(signin_state_dir()));
    in_flight.reset();
    signin_log("forget: this app clears its cookies now");
    reset_calling_view(window);
    resolver.resolve(result.value());
  });
}

}  // namespace

void spawn_signin_share(InvokeRequest request) {
  shell::spawn_request_task(SigninShareTask{std::move(request)});
}

void spawn_signin_forget(InvokeRequest request) {
  shell::spawn_request_task(SigninForgetTask{std::move(request)});
}

void spawn_signin_forget_here(InvokeRequest request) {
  shell::spawn_request_task(SigninForgetHereTask{std::move(request)});
}

}  // namespace velmo::signin
