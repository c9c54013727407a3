#pragma once
// The app handle: the GTK application, its windows with their web views, the page
// bridge, managed state, events, plugins and the task runtime.
//
// Threads: App is created, run and its windows built on the main thread, which runs the
// GTK loop and owns every window and web view. Methods marked "any thread" may be called
// from workers; they are carried out on the main thread and the caller waits.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <shell/admission.h>
#include <shell/invoke.h>
#include <shell/plugin.h>
#include <shell/runtime.h>
#include <shell/window.h>
#include <velmo/result.h>

// The native GTK and WebKit types handed to hooks (declared as their own headers do).
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace velmo::shell {

// The scheme and origin of the shell's local app address (pages of the asset lookup).
inline constexpr std::string_view APP_SCHEME = "velmo-app";
inline constexpr std::string_view APP_ORIGIN = "velmo-app://localhost";
// The scheme of the request transport (page calls carried as POST requests).
inline constexpr std::string_view IPC_SCHEME = "velmo-ipc";
// Prefix of every fatal message of the app's start.
inline constexpr std::string_view RUN_ERROR = "error while running velmo desktop shell";

// Texts the app facility reports about the program.
struct AppIdentity {
  std::string name;        // "Velmo-trovella"
  std::string version;     // "1.1.0"
  std::string identifier;  // "io.velmo.desktop.trovella"
};

class App;

// An asset of the local app address: path beginning with "/" -> bytes, or nothing.
using AssetLookup = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view path)>;
// Main's dispatcher of application commands: true when it knows the name (it then owns
// the answer); false leaves the request unanswered and the bridge refuses
// "Command {} not found".
using CommandHandler = std::function<bool(InvokeRequest)>;
// Runs once on the main thread when the loop is ready, before any window; an error is
// fatal ("Failed to setup app: {}").
using SetupHook = std::function<velmo::Result<velmo::Unit>(App&)>;

struct ShellOptions {
  AppIdentity identity;
  AssetLookup assets;
  std::optional<IconPixels> default_window_icon;  // for windows without an icon of their own
  AdmissionFn admit;                               // empty: every call is refused
  CommandHandler commands;
  SetupHook setup;
  // Built-in facilities (path, window, webview, app, resources, image, menu) to register
  // when the app is built; the shell adds its own "event" and "__channel" plugins.
  std::vector<PluginFactory> plugins;
};

// A monitor; physical pixels.
struct MonitorInfo {
  std::string name;
  Position position;
  Size size;
  Position work_area_position;
  Size work_area_size;
  int scale_factor = 1;
};

// Prints `message` on stderr and aborts the process at once.
[[noreturn]] void fatal(std::string_view message);

class App {
 public:
  // Initialises GTK (the environment must be set before) and builds the app: the GTK
  // application (no application id, non-unique: every start is its own process), the
  // web context with the shell's URI schemes, the per-run key and the plugins.
  static velmo::Result<std::unique_ptr<App>> create(ShellOptions options);
  // create(), or on failure fatal("error while running velmo desktop shell: {error}").
  static std::unique_ptr<App> build(ShellOptions options);

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the GTK loop: the setup hook first, once; the process exits (with the code of
  // exit(), else 0) when the last window closes or exit() is called. Never returns.
  [[noreturn]] void run();
  // Any thread: ends the loop and the process with `code`.
  void exit(int code);

  // Any thread. Builds a window with one web view from `options`; an error when a window
  // of that label exists or the label is empty.
  velmo::Result<WindowHandle> build_window(WindowOptions options);
  // Any thread. The window of that label, when it exists.
  std::optional<WindowHandle> window(std::string_view label);
  std::vector<WindowHandle> windows();

  // Runs `fn` with the native web view of window `label` (web-view settings and
  // permission-policy hooks): at once on the main thread; from another thread it is
  // carried to the main thread and waited for. Error when there is no such window.
  velmo::Result<velmo::Unit> run_on_webview(std::string_view label, const std::function<void(WebKitWebView*)>& fn);
  // Any thread: runs `fn` on the main thread with the native window and web view and
  // waits for it.
  velmo::Result<velmo::Unit> run_on_window(std::string_view label,
                                           const std::function<void(GtkWindow*, WebKitWebView*)>& fn);
  // Any thread: runs `fn` on the main thread and waits (runs at once on the main thread).
  void run_on_main(const std::function<void()>& fn);
  // Any thread: queues `fn` on the main loop and returns at once.
  void post_to_main(std::function<void()> fn);
  bool on_main_thread() const;

  // Queues a listener of window `label`'s events on the loop; error when no such window.
  velmo::Result<velmo::Unit> on_window_event(std::string_view label, WindowEventListener listener);

  // Any thread. Sends event `event` with `payload` to every web view that listens for it.
  void emit(std::string_view event, const nlohmann::json& payload);
  // Any thread. The same, with the payload's object members in the order they were added (a
  // plain json object writes its members in the order of their names).
  void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload);
  // Any thread. The same, to the web view labelled `label` only.
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);

  // Main thread. Error when a plugin of that name is registered.
  velmo::Result<velmo::Unit> register_plugin(std::unique_ptr<Plugin> plugin);

  // Created on first use (any thread).
  Runtime& runtime();

  // Managed state found by type. manage() keeps the first value registered for a type
  // and answers false for later ones.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return manage_any(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <typename T>
  velmo::Result<std::shared_ptr<T>> state() const {
    auto found = find_any(std::type_index(typeid(T)));
    if (!found) return velmo::Err{missing_state_text(typeid(T).name())};
    return std::static_pointer_cast<T>(found);
  }

  // Any thread. Monitors and the pointer, physical pixels.
  std::vector<MonitorInfo> monitors();
  std::optional<MonitorInfo> primary_monitor();
  std::optional<MonitorInfo> monitor_of_window(std::string_view label);
  std::optional<MonitorInfo> monitor_from_point(int x, int y);
  std::optional<Position> cursor_position();

  const AppIdentity& identity() const;
  const ShellOptions& options() const;

  // The shell's internals, for its own sources and tests only.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit App(std::unique_ptr<Impl> impl);
  bool manage_any(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find_any(std::type_index type) const;
  static std::string missing_state_text(const char* type_name);

  std::unique_ptr<Impl> impl_;
};

// Starts a command's task on the app's runtime and lets it go: nothing waits for it or joins it.
// `Task` owns the call as its member `request` and answers it in `run()`. A request built without
// an app (tests without a display) has no runtime; its task runs at once.
template <typename Task>
void spawn_request_task(Task task) {
  App* app = task.request.app();
  if (app == nullptr) return task.run();
  // The runtime takes copyable work; the move-only task rides in a shared pointer.
  auto owned = std::make_shared<Task>(std::move(task));
  app->runtime().spawn([owned] { owned->run(); });
}

}  // namespace velmo::shell
