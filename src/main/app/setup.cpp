#include "app/setup.h"

#include <memory>

#include <shared_signin/jobs.h>
#include <signin/session.h>
#include <signin/watchers.h>

#include "app/threads.h"
#include "app/commands.h"
#include "app/page_script.h"
#include "app/startup.h"
#include "app/update_slot.h"
#include "app/webview_hooks.h"

// The desktop bridge page script, compiled in from scripts/desktop_bridge.js.
extern const unsigned char DESKTOP_BRIDGE_JS[];
extern const std::size_t DESKTOP_BRIDGE_JS_size;

namespace velmo::app {

std::string_view desktop_bridge_js() {
  return std::string_view(reinterpret_cast<const char*>(DESKTOP_BRIDGE_JS), DESKTOP_BRIDGE_JS_size);
}

namespace {

// With the shared sign-in switch on: the main window's focus listener, then the watcher thread.
// Both get the start address, never the hand-off address.
void start_signout_watchers(shell::App& app, const std::string& start_address) {
  if (!signin::shared_signin_enabled()) return;
  const shell::WindowHandle main_window(&app, std::string(MAIN_WINDOW_LABEL));
  (void)app.on_window_event(MAIN_WINDOW_LABEL, signin::FocusSignoutListener{main_window, start_address});
  start_watcher_thread(signin::SignoutWatcherThread{main_window, start_address});
}

}  // namespace

void start_watcher_thread(std::function<void()> body) {
  velmo::Result<velmo::Unit> started = spawn_detached_thread(std::move(body));
  if (!started.ok()) shell::fatal("failed to spawn thread: " + started.error());
}

velmo::Result<velmo::Unit> setup_app(shell::App& app, const SetupCapture& capture) {
  // The updater's commands find their slot from the first call on.
  app.manage(std::make_shared<UpdateSlot>());

  // Blocks the loop while it runs: the lock wait, the secret store and two requests at most.
  const std::string page_address = signin::start_shared_session(capture.start_address);

  // Only a page address starting with the exact bytes "http" is opened as an external address.
  velmo::Result<std::optional<weburl::Url>> first = main_window_first_address(page_address);
  if (!first.ok()) shell::fatal("invalid start address: " + first.error());
  const shell::WindowUrl url = first.value() ? shell::WindowUrl::external((*first.value()).href())
                                             : shell::WindowUrl::app("index.html");

  const std::string lang = boot_lang(process_environment());
  // The page sees the start address, never the hand-off address.
  std::string init_script = main_init_script(capture.start_address, lang, desktop_bridge_js());

  shell::WindowOptions options;
  options.label = std::string(MAIN_WINDOW_LABEL);
  options.url = url;
  options.title = capture.window_title;
  options.inner_size = {1280, 800};
  options.min_inner_size = shell::Size{480, 360};
  options.maximized = true;
  options.visible = true;
  // Dropped files reach the page as its own drag-and-drop events.
  options.drag_drop_handler = false;
  options.init_scripts = {std::move(init_script)};
  velmo::Result<shell::WindowHandle> window = app.build_window(std::move(options));
  if (!window.ok()) return velmo::Err{window.error()};

  // Failures to deliver the web-view hooks leave the web view's defaults; nothing is reported.
  (void)app.run_on_webview(MAIN_WINDOW_LABEL, [](WebKitWebView* webview) { enable_webrtc_and_media(webview); });
  if (begins_with_http(capture.start_address)) {
    std::optional<std::string> allowed = permission_allowed_host(capture.start_address);
    (void)app.run_on_webview(MAIN_WINDOW_LABEL, [&allowed](WebKitWebView* webview) {
      install_permission_policy(std::move(allowed), webview);
    });
  }

  start_signout_watchers(app, capture.start_address);
  return velmo::Unit{};
}

}  // namespace velmo::app
