#pragma once
// Internals of App shared by the shell's .cpp files. Everything touching GTK or WebKit
// objects runs on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include <shell/app.h>
#include <shell/document.h>

#include "gobject.h"

namespace velmo::shell {

namespace compat {
class SchemeRequest;
}

struct WindowRecord;
struct WindowRecord {
  App::Impl* impl = nullptr;
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK as a toplevel; destroyed through close()
  WebKitWebView* webview = nullptr;  // child of `window`, kept alive by `webview_ref`
  detail::GRef<WebKitWebView> webview_ref;
  detail::GRef<WebKitUserContentManager> content;
  std::vector<WindowEventListener> listeners;
  std::map<std::string, int, std::less<>> event_listeners;  // event name -> listener count
  // Times (monotonic, microseconds) of the reloads after the web process ended unexpectedly,
  // within the last minute.
  std::deque<gint64> crash_reloads;
  // The message transport's verdict on the committed document's address, kept while that
  // address stays the same, so that a document is judged once rather than at every call.
  std::optional<std::string> judged_address;
  std::optional<CallOrigin> judged_origin;
  std::string judged_origin_key;  // detail::origin_key of judged_address
  bool drag_drop_handler = true;
  bool taking_drop = false;  // a drop the shell asked the data of
  bool fullscreen = false;
  bool minimized = false;
  bool maximized = false;
  int last_width = 0, last_height = 0, last_x = 0, last_y = 0;
};

struct App::Impl {
  App* self = nullptr;
  ShellOptions options;
  std::thread::id main_thread;
  GtkApplication* gtk_app = nullptr;  // owned; released in ~Impl
  WebKitWebContext* web_context = nullptr;  // the default context, not owned
  std::string invoke_key;
  std::vector<std::string> served_schemes;
  bool setup_done = false;
  int exit_code = 0;
  bool exit_requested = false;

  // Windows by label. The map is changed on the main thread only, under `windows_lock`,
  // so other threads may look labels up; records themselves are used on the main thread.
  std::mutex windows_lock;
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows;

  std::map<std::string, std::unique_ptr<Plugin>, std::less<>> plugins;

  mutable std::mutex state_lock;
  std::map<std::type_index, std::shared_ptr<void>> states;

  std::once_flag runtime_once;
  std::unique_ptr<Runtime> runtime;

  // Calls dropped for a wrong key keep their reply objects here, so the page's promise
  // stays pending instead of settling; the oldest are let go past a bound.
  std::vector<std::shared_ptr<void>> dropped_calls;
  // Requests of the request transport dropped for a wrong key, kept pending the same way
  // (request_transport.cpp bounds them).
  std::deque<std::shared_ptr<compat::SchemeRequest>> dropped_requests;

  ~Impl();

  bool on_main() const { return std::this_thread::get_id() == main_thread; }
  void run_on_main(const std::function<void()>& fn);
  void post(std::function<void()> fn);

  WindowRecord* find(std::string_view label);
  velmo::Result<WindowHandle> build_window(WindowOptions options);
  void forget_window(WindowRecord* record);
  void run_setup();

  // Page events.
  void deliver_event(WindowRecord& record, std::string_view event, const nlohmann::json& payload);
  // The same with the payload already written as JSON text; any thread for emit_text.
  void deliver_event_text(WindowRecord& record, std::string_view event, std::string_view payload_json);
  void emit_text(std::string event, std::string payload_json);

  // Bridge entry points: the schemes (request_transport.cpp, app_scheme.cpp), the page API's
  // scripts and the message handler of a window (message_transport.cpp).
  void install_schemes();
  void install_app_scheme();
  void attach_bridge(WindowRecord& record);
  void keep_dropped(std::shared_ptr<void> call);

  // Main thread: runs `op` on the record of `label`, or answers "window not found".
  template <typename T, typename Op>
  velmo::Result<T> with_window(std::string_view label, Op op) {
    std::optional<velmo::Result<T>> out;
    run_on_main([&] {
      WindowRecord* record = find(label);
      if (record == nullptr) {
        out.emplace(velmo::Err{"window " + std::string(label) + " not found"});
      } else {
        out.emplace(op(*record));
      }
    });
    return std::move(*out);
  }
};

// The page API's two user scripts (page_api.cpp): the page's half, and the shell's half with
// the per-run key, which runs in the shell's own script world.
std::string page_world_script();
std::string shell_world_script(std::string_view invoke_key);

// Connects the shell's own file-drop handling when the window has it on (drop.cpp).
void install_drop_handler(WindowRecord& record);

std::unique_ptr<Plugin> make_event_plugin(App& app);
std::unique_ptr<Plugin> make_channel_plugin(App& app);

// JSON text safe to paste into a script (invalid UTF-8 replaced, non-ASCII escaped).
std::string script_json(const nlohmann::json& value);

}  // namespace velmo::shell
