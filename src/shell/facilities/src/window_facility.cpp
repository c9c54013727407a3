// The window and webview facilities: read-only queries over the shell's windows (plus the
// maximize toggle of the window default set). A command may name its target in `label`;
// without it the calling window is meant.
#include <gtk/gtk.h>

#include <map>

#include "answer.h"
#include "facilities/facilities.h"

namespace velmo::shell::facilities {
namespace {

using detail::answer;
using detail::to_json;

// Sizes and positions pass through unconverted in physical pixels; `scaleFactor` is sent beside
// them so that the page can do its own conversion.
nlohmann::json monitor_json(const MonitorInfo& m) {
  return {{"name", m.name},
          {"position", to_json(m.position)},
          {"size", to_json(m.size)},
          {"workArea", {{"position", to_json(m.work_area_position)}, {"size", to_json(m.work_area_size)}}},
          {"scaleFactor", m.scale_factor}};
}

// Having no monitor to report is a normal answer, null, and not a rejection. The current, primary
// and from-point queries share this rule.
nlohmann::json optional_monitor_json(const std::optional<MonitorInfo>& m) {
  return m ? monitor_json(*m) : nlohmann::json(nullptr);
}

// The window a command acts on: the one named by `label`, else the caller's.
velmo::Result<WindowHandle> target_window(App& app, const InvokeRequest& req) {
  const nlohmann::json* label = detail::member_arg(req, "label");
  // A null label counts as absent, so a page may pass it to mean its own window.
  if (label != nullptr && !label->is_null()) {
    // A label of the wrong type is an error and does not fall back to the caller; otherwise a
    // malformed call could read or toggle a window the page did not mean.
    if (!label->is_string()) return velmo::Err{std::string("window: `label` must be a text")};
    auto window = app.window(label->get<std::string>());
    if (!window) return velmo::Err{"window not found"};
    return *window;
  }
  WindowHandle caller = req.window();
  // The caller's window can be gone by the time its call is handled, so the handle is checked
  // before use. The error text matches the one for an unknown label.
  if (!caller.exists()) return velmo::Err{"window not found"};
  return caller;
}

// A GTK reading of the window on the main thread.
template <typename T>
velmo::Result<T> read_gtk(App& app, const WindowHandle& window, T (*reader)(GtkWindow*)) {
  // The callback writes into this local by reference. That is valid only because run_on_window
  // waits for the callback to finish; with a queued call the reference would dangle. `T` must be
  // default-constructible, and the initial value is not returned when the window could not be
  // reached.
  T value{};
  auto ran = app.run_on_window(window.label(), [&value, reader](GtkWindow* gtk_window, WebKitWebView*) {
    value = reader(gtk_window);
  });
  if (!ran.ok()) return velmo::Err{ran.error()};
  return value;
}

// Must run on the main thread, as read_gtk arranges. A GTK window has no GdkWindow until it is
// realized, and such a window is reported as not on top.
bool always_on_top(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0;
}
// The comparison turns GTK's integer gboolean into a real bool, which selects the matching to_json
// overload when the result is answered.
bool enabled(GtkWindow* window) { return gtk_widget_get_sensitive(GTK_WIDGET(window)) != FALSE; }
// Either sign is enough for "dark": the application's dark preference, or a theme name containing
// "dark" or "Dark". "Adwaita-dark" is therefore dark even with the preference off, while "Adwaita"
// with the preference off is "light".
std::string theme(GtkWindow* window) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  // The closing nullptr ends the variable argument list and must stay last. g_object_get hands
  // over a newly allocated copy of the string, which this function has to free.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  // A std::string cannot be built from a null pointer, so an unset name becomes empty text. The
  // copy is made before g_free releases the original.
  const std::string theme_name = name != nullptr ? name : "";
  g_free(name);
  const bool dark = prefer_dark != FALSE || theme_name.find("dark") != std::string::npos ||
                    theme_name.find("Dark") != std::string::npos;
  return dark ? "dark" : "light";
}

using WindowQuery = void (*)(App&, const InvokeRequest&, const WindowHandle&);

// Maps a command to the function that answers it for an already resolved window. Each entry must
// resolve or reject the request itself on every path, as nothing is answered after it returns. A
// new entry becomes reachable only when its name is also listed in provided_commands(); a listed
// name needs either an entry here or its own branch in WindowPlugin::handle.
const std::map<std::string_view, WindowQuery>& window_queries() {
  static const std::map<std::string_view, WindowQuery> queries = {
      {"scale_factor", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.scale_factor()); }},
      {"inner_position", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.inner_position()); }},
      {"outer_position", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.outer_position()); }},
      {"inner_size", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.inner_size()); }},
      {"outer_size", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.outer_size()); }},
      {"is_fullscreen", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.is_fullscreen()); }},
      {"is_minimized", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.is_minimized()); }},
      {"is_maximized", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.is_maximized()); }},
      {"is_focused", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.is_focused()); }},
      {"is_decorated", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.is_decorated()); }},
      {"is_resizable", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.is_resizable()); }},
      // GTK 3 windows have no maximize switch of their own: a resizable window can be maximized.
      {"is_maximizable", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.is_resizable()); }},
      // ... and no minimize switch at all: every window can be minimized.
      {"is_minimizable",
       [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.exists() ? velmo::Result<bool>(true) : velmo::Err{std::string("window not found")}); }},
      {"is_closable", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.is_closable()); }},
      {"is_visible", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.is_visible()); }},
      {"is_enabled", [](App& a, const InvokeRequest& r, const WindowHandle& w) { answer(r, read_gtk<bool>(a, w, enabled)); }},
      {"is_always_on_top",
       [](App& a, const InvokeRequest& r, const WindowHandle& w) { answer(r, read_gtk<bool>(a, w, always_on_top)); }},
      {"theme", [](App& a, const InvokeRequest& r, const WindowHandle& w) { answer(r, read_gtk<std::string>(a, w, theme)); }},
      {"title", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.title()); }},
      {"current_monitor",
       [](App& a, const InvokeRequest& r, const WindowHandle& w) { r.resolve(optional_monitor_json(a.monitor_of_window(w.label()))); }},
      {"internal_toggle_maximize",
       [](App&, const InvokeRequest& r, const WindowHandle& w) {
         // Only a resizable window toggles, as a title-bar double click would.
         const auto resizable = w.is_resizable();
         const auto maximized = w.is_maximized();
         // Both readings are checked before value() is used on either, so a window that disappears
         // in between ends in a rejection and nothing is toggled.
         if (!resizable.ok()) return r.reject(resizable.error());
         if (!maximized.ok()) return r.reject(maximized.error());
         // A fixed-size window is left alone and the call still succeeds with null, so the page
         // gets the same answer as after a real toggle.
         if (!resizable.value()) return r.resolve(nullptr);
         // The state read above picks the direction: a maximized window is restored, any other is
         // maximized.
         const auto done = maximized.value() ? w.unmaximize() : w.maximize();
         if (!done.ok()) return r.reject(done.error());
         r.resolve(nullptr);
       }},
      {"webview_size", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.webview_size()); }},
      {"webview_position", [](App&, const InvokeRequest& r, const WindowHandle& w) { answer(r, w.webview_position()); }},
  };
  return queries;
}

// One class serves both the "window" and "webview" facilities; the command list given at
// construction decides what each instance accepts. "webview_size" sent to the "window" instance is
// declined although the shared query table knows it.
class WindowPlugin final : public Plugin {
 public:
  // The name and the commands are views that own no text, so what they point to must outlive the
  // plugin; string literals do. The App is held by reference and must outlive it as well.
  WindowPlugin(App& app, std::string_view plugin_name, std::vector<std::string_view> commands)
      : app_(app), name_(plugin_name), commands_(std::move(commands)) {}
  std::string_view name() const override { return name_; }

  bool handle(InvokeRequest&& req, std::string_view command) override {
    // This gate comes first so that a declined request is left unanswered, and so that only listed
    // names can reach the table lookup at the end.
    if (std::find(commands_.begin(), commands_.end(), command) == commands_.end()) return false;
    if (command == "get_all_windows") {
      // Starting from an explicit array makes the answer [] when there are no windows; a default
      // json value would be sent as null.
      nlohmann::json labels = nlohmann::json::array();
      for (const WindowHandle& w : app_.windows()) labels.push_back(w.label());
      req.resolve(std::move(labels));
    } else if (command == "get_all_webviews") {
      // Every window holds one web view under the window's own label.
      nlohmann::json views = nlohmann::json::array();
      for (const WindowHandle& w : app_.windows()) views.push_back({{"label", w.label()}, {"windowLabel", w.label()}});
      req.resolve(std::move(views));
    } else if (command == "primary_monitor") {
      req.resolve(optional_monitor_json(app_.primary_monitor()));
    } else if (command == "available_monitors") {
      nlohmann::json list = nlohmann::json::array();
      for (const MonitorInfo& m : app_.monitors()) list.push_back(monitor_json(m));
      req.resolve(std::move(list));
    } else if (command == "monitor_from_point") {
      const nlohmann::json* x = detail::member_arg(req, "x");
      const nlohmann::json* y = detail::member_arg(req, "y");
      // Absence is tested before the type, as the pointers are null for missing members. Whole and
      // fractional numbers both pass.
      if (x == nullptr || y == nullptr || !x->is_number() || !y->is_number()) {
        req.reject("window: `x` and `y` must be numbers");
      } else {
        // The cast drops the fraction toward zero: 10.9 becomes 10 and -0.5 becomes 0.
        req.resolve(optional_monitor_json(app_.monitor_from_point(static_cast<int>(x->get<double>()),
                                                                  static_cast<int>(y->get<double>()))));
      }
    } else if (command == "cursor_position") {
      const auto position = app_.cursor_position();
      // Unlike a missing monitor, an unknown pointer position is rejected and not answered with
      // null.
      if (!position) {
        req.reject("window: the pointer position is unknown");
      } else {
        req.resolve(to_json(*position));
      }
    } else {
      // Only commands about a single window get this far. The branches above concern the whole
      // shell, so they ignore `label` and work even if the calling window is gone.
      const auto target = target_window(app_, req);
      if (!target.ok()) {
        req.reject(target.error());
      } else {
        // at() throws for a name without an entry, so each listed command not handled above must
        // be in the table.
        window_queries().at(command)(app_, req, target.value());
      }
    }
    return true;
  }

 private:
  App& app_;
  std::string_view name_;
  std::vector<std::string_view> commands_;
};

// A facility whose commands this shell does not provide: every call ends "Command {} not found".
class UnprovidedPlugin final : public Plugin {
 public:
  explicit UnprovidedPlugin(std::string_view plugin_name) : name_(plugin_name) {}
  std::string_view name() const override { return name_; }
  // The request is left untouched, because the bridge still has to answer it after a false return.
  bool handle(InvokeRequest&&, std::string_view) override { return false; }

 private:
  std::string_view name_;
};

// Returns a reference into the static table, or to a static empty list for an unknown name, so it
// stays valid after the call. A plugin built from the empty list would decline each command.
const std::vector<std::string_view>& commands_of(std::string_view plugin) {
  for (const auto& entry : provided_commands()) {
    if (entry.plugin == plugin) return entry.commands;
  }
  static const std::vector<std::string_view> none;
  return none;
}

}  // namespace

// Built on the first call and then shared. For window and webview this list is what the plugins
// enforce; app, path and resources compare command names in their own handle(), so a change there
// has to be repeated here by hand.
const std::vector<ProvidedCommands>& provided_commands() {
  static const std::vector<ProvidedCommands> provided = {
      {"app",
       {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
        "supports_multiple_windows"}},
      {"path", {"resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources", {"close"}},
      {"window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
        "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
        "is_always_on_top", "internal_toggle_maximize"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size"}},
      {"image", {}},
      {"menu", {}},
  };
  return provided;
}

// The view does not own its text; the app facility copies it into a string before answering.
std::string_view shell_version() { return VELMO_SHELL_VERSION; }

// No plugin is built here: each factory creates its own when called with the App. The app facility
// receives a copy of the identity, while the window and webview plugins keep a reference to the
// App itself.
std::vector<PluginFactory> builtin_plugins() {
  return {
      [](App&) { return make_path_plugin(); },
      [](App& app) -> std::unique_ptr<Plugin> { return std::make_unique<WindowPlugin>(app, "window", commands_of("window")); },
      [](App& app) -> std::unique_ptr<Plugin> { return std::make_unique<WindowPlugin>(app, "webview", commands_of("webview")); },
      [](App& app) { return make_app_plugin(app.identity()); },
      [](App&) { return make_resources_plugin(); },
      [](App&) -> std::unique_ptr<Plugin> { return std::make_unique<UnprovidedPlugin>("image"); },
      [](App&) -> std::unique_ptr<Plugin> { return std::make_unique<UnprovidedPlugin>("menu"); },
  };
}

}  // namespace velmo::shell::facilities
