#include "signin/watchers.h"

#include <thread>

#include <shell/app.h>

#include "shared_signin/jobs.h"
#include "shared_signin/state.h"
#include "signin/stamps.h"
#include "weburl/url.h"

namespace velmo::signin {

namespace {

// True when this call is the one that acts on a sign-out newer than any this process has seen.
bool claim_new_signout() { return claim_signout(read_signed_out_at(signin_state_dir())); }

// Clears the web view's data and reloads the start address. Answers whether the navigation could
// be asked for; nothing when the start address doesn't parse.
std::optional<bool> show_signin_wall(const shell::WindowHandle& window, const std::string& start_address) {
  signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
  (void)window.clear_all_browsing_data();
  weburl::ParseResult start = weburl::parse(start_address);
  if (!start.ok()) return std::nullopt;
  return window.navigate(start.value().href()).ok();
}

// The window still answers. Its address can't be read before its first page has committed either,
// so a window that exists counts as alive: only a window that is gone ends the watcher.
bool window_answers(const shell::WindowHandle& window) { return window.current_url().ok() || window.exists(); }

}  // namespace

bool check_signed_out_elsewhere(const shell::WindowHandle& window, const std::string& start_address) {
  if (claim_new_signout()) {
    if (std::optional<bool> navigated = show_signin_wall(window, start_address)) return *navigated;
  }
  return window_answers(window);
}

void on_focus_check_signout(const shell::WindowHandle& window, const std::string& start_address,
                            const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::Focused) return;
  if (!claim_new_signout()) return;
  shell::App* app = window.app();
  if (app == nullptr) return;
  app->runtime().spawn_blocking([window, start_address] { (void)show_signin_wall(window, start_address); });
}

void poll_signed_out_elsewhere(const shell::WindowHandle& window, const std::string& start_address) {
  for (;;) {
    std::this_thread::sleep_for(SIGNOUT_POLL_INTERVAL);
    if (!check_signed_out_elsewhere(window, start_address)) return;
  }
}

}  // namespace velmo::signin
