// The app: GTK application, windows and their web views, the main-thread channel,
// managed state, events and plugins.
#include <cxxabi.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

#include "app_impl.h"
#include "routing.h"
#include "webkit_compat.h"


namespace velmo::shell {

namespace {

// Fills 16 random bytes and spells them as 32 lowercase hex characters. create() calls this before
// it makes anything else, so a failure here leaves nothing to undo.
velmo::Result<std::string> make_invoke_key() {
  unsigned char raw[16];
  std::size_t filled = 0;
  while (filled < sizeof raw) {
    // getrandom may hand over fewer bytes than asked for, so each round continues where the last
    // one stopped: after 10 bytes the next call asks for 6 at raw + 10.
    const ssize_t got = getrandom(raw + filled, sizeof raw - filled, 0);
    if (got < 0) {
      // A signal that arrives before any byte was written is no failure, so the call is repeated;
      // any other errno ends the attempt.
      if (errno == EINTR) continue;
      return velmo::Err{std::string("no random data for the invoke key: ") + std::strerror(errno)};
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : raw) {
    // High half first, so the byte 0x3f becomes "3f" and a small byte such as 0x05 still takes two
    // characters.
    key.push_back(digits[byte >> 4]);
    key.push_back(digits[byte & 0xf]);
  }
  return key;
}

// GDK measures monitors in logical pixels, while MonitorInfo carries physical ones, so each
// coordinate is multiplied by the scale: 1920x1080 at scale 2 becomes 3840x2160. A null monitor
// gives nothing, which lets callers pass on GDK's answer unchecked. Main thread only, like the GDK
// calls it makes.
std::optional<MonitorInfo> describe(GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  MonitorInfo info;
  const char* model = gdk_monitor_get_model(monitor);
  // GDK may know no model name, and a std::string must not be built from a null pointer.
  info.name = model != nullptr ? model : "";
  info.position = {geometry.x * scale, geometry.y * scale};
  info.size = {geometry.width * scale, geometry.height * scale};
  info.work_area_position = {work.x * scale, work.y * scale};
  info.work_area_size = {work.width * scale, work.height * scale};
  info.scale_factor = scale;
  return info;
}

// Runs the listeners one after the other on the calling thread. A listener added while an event is
// being told hears only of later events.
void notify(WindowRecord& record, WindowEventKind kind) {
  // Listeners may add listeners; iterate over a snapshot.
  const auto listeners = record.listeners;
  for (const auto& listener : listeners) listener(WindowEvent{kind});
}

// The names in event_listeners belong to the document that asked for them. They are dropped at the
// commit and not when the load starts, because until then the old document is still there and goes
// on receiving its events.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowRecord*>(data)->event_listeners.clear();
}

// A page whose web process ended on its own (a crash, or the memory limit) is loaded again, at
// most MAX_CRASH_RELOADS times a minute, so that a page that ends its process every time
// doesn't loop; each end leaves one line on stderr.
constexpr std::size_t MAX_CRASH_RELOADS = 3;
// In microseconds, the unit of g_get_monotonic_time().
constexpr gint64 CRASH_RELOAD_WINDOW_US = 60 * G_USEC_PER_SEC;

// Keeps the times of recent reloads, oldest first, as a sliding window. With ends at 0, 10 and 20
// seconds the page is reloaded each time; an end at 30 seconds finds three entries and is refused;
// one at 61 seconds drops the entry from 0, finds two and reloads again.
void on_web_process_terminated(WebKitWebView* webview, WebKitWebProcessTerminationReason reason, gpointer data) {
  // The program itself asked for this end, so loading the page again would undo its request.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* record = static_cast<WindowRecord*>(data);
  // The listeners went with the page's process; the reloaded document has to register its own.
  record->event_listeners.clear();
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "went over its memory limit";
  // The monotonic clock doesn't jump when the system time is set, so the minute stays a real
  // minute.
  const gint64 now = g_get_monotonic_time();
  auto& reloads = record->crash_reloads;
  while (!reloads.empty() && now - reloads.front() > CRASH_RELOAD_WINDOW_US) reloads.pop_front();
  // A refused end adds no entry, so the limit counts reloads and not crashes, and further crashes
  // don't prolong the refusal.
  if (reloads.size() >= MAX_CRASH_RELOADS) {
    std::fprintf(stderr, "[velmo-shell] the web process of window %s %s; not reloaded after %zu reloads within a minute\n",
                 record->label.c_str(), why, reloads.size());
    return;
  }
  reloads.push_back(now);
  std::fprintf(stderr, "[velmo-shell] the web process of window %s %s; reloading its page\n", record->label.c_str(), why);
  webkit_web_view_reload(webview);
}

}  // namespace

std::string script_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

App::Impl::~Impl() {
  // gtk_app is still null when create() gives up before the application exists.
  if (gtk_app != nullptr) g_object_unref(gtk_app);
}

namespace {

// Queues `callback` on the default main context. Unlike g_main_context_invoke, this never
// runs the callback on the calling thread when no thread holds the context at the moment.
void queue_on_main(GSourceFunc callback, gpointer data, GDestroyNotify destroy) {
  GSource* source = g_idle_source_new();
  // An idle source starts at a lower priority, where steady event handling or redrawing could hold
  // it back; the default priority puts it level with ordinary events.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, callback, data, destroy);
  g_source_attach(source, g_main_context_default());
  // The context holds its own reference after the attach, so only the local one is given up.
  g_source_unref(source);
}

}  // namespace

// Blocks until `fn` has run on the main thread. Off that thread it needs a main loop that turns,
// and the caller must not hold a lock that `fn` takes: with windows_lock held, a callback that
// uses find() would wait for the caller while the caller waits for it.
void App::Impl::run_on_main(const std::function<void()>& fn) {
  // Queuing here and then waiting would block the very loop that has to run the callback.
  if (on_main()) {
    fn();
    return;
  }
  // Lives on the caller's stack and points at the caller's function without copying it. That holds
  // because finished.get() doesn't return before the callback has filled the promise.
  struct Call {
    const std::function<void()>* fn;
    std::promise<void> done;
  } call{&fn, {}};
  auto finished = call.done.get_future();
  queue_on_main(
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        try {
          (*c->fn)();
          c->done.set_value();
        } catch (...) {
          // An exception must not unwind through GLib's C frames, so it travels in the promise and
          // is thrown again by get() on the waiting thread.
          c->done.set_exception(std::current_exception());
        }
        return G_SOURCE_REMOVE;
      },
      &call, nullptr);
  finished.get();
}

// Queues `fn` even when called on the main thread, and returns without waiting. The function moves
// to the heap; the destroy notifier frees it after its one run, or when the source is dropped
// without having run.
void App::Impl::post(std::function<void()> fn) {
  queue_on_main(
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The lock covers the lookup, not the record it returns. Windows are built and forgotten on the
// main thread, so only code there may use the pointer; other threads may do no more than compare
// it with null.
WindowRecord* App::Impl::find(std::string_view label) {
  std::lock_guard guard(windows_lock);
  const auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

// Reached from the window's "destroy" signal. The record leaves the map first, then its signal
// handlers go, then the listeners hear Destroyed; `owned` keeps the record alive until the
// function returns.
void App::Impl::forget_window(WindowRecord* record) {
  std::unique_ptr<WindowRecord> owned;
  {
    std::lock_guard guard(windows_lock);
    const auto it = windows.find(record->label);
    // Compares the record as well as the label, so another window that carries the same label is
    // left in place.
    if (it == windows.end() || it->second.get() != record) return;
    owned = std::move(it->second);
    windows.erase(it);
  }
  // Each handler was connected with the record as its data, so matching on that pointer finds them
  // all; one left behind would be called with a freed record.
  g_signal_handlers_disconnect_by_data(owned->window, owned.get());
  g_signal_handlers_disconnect_by_data(owned->webview, owned.get());
  g_signal_handlers_disconnect_by_data(owned->content.get(), owned.get());
  // By now the lock is released and the label is free, so a listener can look windows up, or build
  // a new one under the same label, without meeting this one.
  notify(*owned, WindowEventKind::Destroyed);
}

void App::Impl::deliver_event(WindowRecord& record, std::string_view event, const nlohmann::json& payload) {
  deliver_event_text(record, event, script_json(payload));
}

// `payload_json` is pasted into the script as an expression, so it must already be valid JSON
// text. Calls WebKit, so main thread only.
void App::Impl::deliver_event_text(WindowRecord& record, std::string_view event, std::string_view payload_json) {
  // Without a listener in the page no script is run at all, which keeps an emit to many windows
  // cheap.
  if (record.event_listeners.find(event) == record.event_listeners.end()) return;
  // For the event "tick" with {"n":1} the call ends in .__deliver("tick",{"n":1}); and the && in
  // front makes it do nothing in a document that lacks the page API.
  const std::string script = "window.__VELMO_SHELL__&&window.__VELMO_SHELL__.__deliver(" +
                             script_json(std::string(event)) + "," + std::string(payload_json) + ");";
  webkit_web_view_evaluate_javascript(record.webview, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Refuses a bad label before any widget exists. After that the order matters: page scripts before
// the web view, signal handlers before showing, and the load last, so that the first document
// meets everything in place.
velmo::Result<WindowHandle> App::Impl::build_window(WindowOptions opts) {
  if (!on_main()) {
    std::optional<velmo::Result<WindowHandle>> out;
    // The nested call sees on_main() as true and takes the direct path; `out` is filled by the
    // time run_on_main() returns.
    run_on_main([&] { out.emplace(build_window(std::move(opts))); });
    return std::move(*out);
  }
  if (opts.label.empty()) return velmo::Err{std::string("a window label must not be empty")};
  // This check and the insertion below both run on the main thread, so no build from another
  // thread can take the label between them.
  if (find(opts.label) != nullptr) {
    return velmo::Err{"a window with the label `" + opts.label + "` already exists"};
  }

  auto record = std::make_unique<WindowRecord>();
  record->label = opts.label;
  record->drag_drop_handler = opts.drag_drop_handler;
  record->content = detail::GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());

  // The shell's page API first, then the window's own scripts; top frame, document start.
  record->impl = this;
  attach_bridge(*record);
  for (const auto& source : opts.init_scripts) compat::add_top_frame_script(record->content.get(), source, "");

  auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                               "user-content-manager", record->content.get(), nullptr));
  // Has to come before the first load, or its commit would be missed.
  follow_document_address(webview);
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  record->window = window;
  record->webview = webview;
  // A reference of the record's own, so the pointer stays valid for forget_window() whatever the
  // container does with its child.
  record->webview_ref = detail::GRef<WebKitWebView>::ref(webview);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
  gtk_window_set_title(window, opts.title.c_str());
  gtk_window_set_default_size(window, opts.inner_size.width, opts.inner_size.height);
  // The mask tells GTK which bounds count. With only a minimum of 400x300, max_width and
  // max_height stay 0 but their bit is unset, so no maximum applies.
  if (opts.min_inner_size || opts.max_inner_size) {
    GdkGeometry hints{};
    int mask = 0;
    if (opts.min_inner_size) {
      hints.min_width = opts.min_inner_size->width;
      hints.min_height = opts.min_inner_size->height;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (opts.max_inner_size) {
      hints.max_width = opts.max_inner_size->width;
      hints.max_height = opts.max_inner_size->height;
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
  gtk_window_set_resizable(window, opts.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, opts.decorations ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, opts.focused ? TRUE : FALSE);

  const IconPixels* icon = opts.icon ? &*opts.icon : (options.default_window_icon ? &*options.default_window_icon : nullptr);
  // Pixels that don't match the stated size are ignored without an error, because the pixbuf would
  // read past their end: 32x32 needs exactly 4096 bytes. The width is widened first so that the
  // product isn't computed in 32 bits.
  if (icon != nullptr && icon->width > 0 && icon->height > 0 &&
      icon->rgba.size() == static_cast<std::size_t>(icon->width) * icon->height * 4) {
    // g_bytes_new copies the pixels, so the icon doesn't depend on `opts`. The window keeps its
    // own reference to the pixbuf, and the pixbuf one to the bytes, so both local ones are
    // released.
    GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                  static_cast<int>(icon->height), static_cast<int>(icon->width) * 4);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  // Moving the unique_ptr into the map doesn't move the record, so this address can serve as
  // signal data for the whole life of the window.
  WindowRecord* raw = record.get();
  raw->impl = this;
  {
    std::lock_guard guard(windows_lock);
    windows.emplace(raw->label, std::move(record));
  }

  // Window events for listeners and for the state queries. Every handler gets the
  // record as its data and is disconnected by forget_window() before the record goes.
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     notify(*static_cast<WindowRecord*>(data), WindowEventKind::Focused);
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     notify(*static_cast<WindowRecord*>(data), WindowEventKind::Unfocused);
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(window, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer data) -> gboolean {
                     WindowRecord& r = *static_cast<WindowRecord*>(data);
                     // One configure event carries both size and position. Comparing with the last
                     // values tells them apart: a drag that changes only x notifies Moved alone,
                     // and an event that changes nothing notifies nobody.
                     const bool resized = event->width != r.last_width || event->height != r.last_height;
                     const bool moved = event->x != r.last_x || event->y != r.last_y;
                     r.last_width = event->width;
                     r.last_height = event->height;
                     r.last_x = event->x;
                     r.last_y = event->y;
                     if (resized) notify(r, WindowEventKind::Resized);
                     if (moved) notify(r, WindowEventKind::Moved);
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     WindowRecord& r = *static_cast<WindowRecord*>(data);
                     // new_window_state is the full set of flags and not just the changed ones, so
                     // each field can be overwritten every time.
                     r.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                     r.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                     r.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     notify(*static_cast<WindowRecord*>(data), WindowEventKind::CloseRequested);
                     // FALSE lets GTK go on to destroy the window: listeners learn of the request
                     // but can't hold it back, and Destroyed follows.
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* r = static_cast<WindowRecord*>(data);
                     // Frees the record, so nothing may use `r` after this call.
                     r->impl->forget_window(r);
                   }),
                   raw);
  // A committed load: a new document, with no listeners yet.
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(webview, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);

  install_drop_handler(*raw);
  // A GTK application keeps running while it has windows, so this is what holds run() open until
  // the last one closes.
  gtk_application_add_window(gtk_app, window);

  // Set before the window is shown, so it first appears in this state and not at its normal size.
  if (opts.maximized) gtk_window_maximize(window);
  if (opts.fullscreen) gtk_window_fullscreen(window);
  gtk_widget_show(GTK_WIDGET(webview));
  // Keys go to the page from the start.
  gtk_widget_grab_focus(GTK_WIDGET(webview));
  // A hidden window skips only this step; its page still loads below.
  if (opts.visible) {
    gtk_widget_show(GTK_WIDGET(window));
    if (opts.focused) gtk_window_present(window);
    // The window is on its way to the screen before the first load starts the web process,
    // which holds the main thread for tens of milliseconds.
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
  }

  if (opts.url.kind == WindowUrl::Kind::External) {
    webkit_web_view_load_uri(webview, opts.url.value.c_str());
  } else {
    std::string path = opts.url.value;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    // With the leading slashes gone, "index.html" and "/index.html" give the same address, and an
    // empty path gives the root of the app origin.
    webkit_web_view_load_uri(webview, (std::string(APP_ORIGIN) + "/" + path).c_str());
  }
  return WindowHandle(self, opts.label);
}

void App::Impl::run_setup() {
  if (setup_done) return;
  // GTK can send "activate" more than once; the flag is set before the hook runs, so that an
  // activation during the hook doesn't start it again.
  setup_done = true;
  if (!options.setup) return;
  auto result = options.setup(*self);
  if (!result.ok()) fatal("Failed to setup app: " + result.error());
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

// Defined here because destroying impl_ needs the complete Impl type.
App::~App() = default;

// Prepares everything up to the main loop but doesn't run the setup hook; that waits for
// "activate", which run() brings about, so the hook finds all plugins registered. An error after
// the App exists destroys it on return.
velmo::Result<std::unique_ptr<App>> App::create(ShellOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return velmo::Err{std::string("failed to initialise GTK: cannot open the display")};
  }
  auto key = make_invoke_key();
  if (!key.ok()) return velmo::Err{key.error()};

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // Whichever thread calls create() is the main thread from here on, so run() belongs on the same
  // one.
  impl->main_thread = std::this_thread::get_id();
  impl->invoke_key = std::move(key.value());
  // No application id and non-unique: every start is a process of its own.
  impl->gtk_app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  if (impl->gtk_app == nullptr) return velmo::Err{std::string("failed to create the GTK application")};
  impl->web_context = webkit_web_context_get_default();
  impl->served_schemes = {std::string(APP_SCHEME), std::string(IPC_SCHEME)};

  std::unique_ptr<App> app(new App(std::move(impl)));
  Impl& self = *app->impl_;
  self.install_schemes();
  g_signal_connect(self.gtk_app, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer data) { static_cast<Impl*>(data)->run_setup(); }), &self);

  // The built-in plugins go first and take their names; a plugin from the options with the same
  // name then makes create() fail.
  auto registered = app->register_plugin(make_event_plugin(*app));
  if (!registered.ok()) return velmo::Err{registered.error()};
  registered = app->register_plugin(make_channel_plugin(*app));
  if (!registered.ok()) return velmo::Err{registered.error()};
  const auto factories = self.options.plugins;
  for (const auto& factory : factories) {
    // An empty factory is skipped, since calling it would throw; a factory that runs but returns
    // null is an error.
    if (!factory) continue;
    auto plugin = factory(*app);
    if (!plugin) return velmo::Err{std::string("a plugin factory made no plugin")};
    registered = app->register_plugin(std::move(plugin));
    if (!registered.ok()) return velmo::Err{registered.error()};
  }
  return app;
}

std::unique_ptr<App> App::build(ShellOptions options) {
  auto app = create(std::move(options));
  if (!app.ok()) fatal(std::string(RUN_ERROR) + ": " + app.error());
  return std::move(app.value());
}

// Doesn't return to its caller: it ends the process once the loop is over, either after the last
// window has closed or after exit().
void App::run() {
  const int status = g_application_run(G_APPLICATION(impl_->gtk_app), 0, nullptr);
  // Close what is left so the web views end their helper processes.
  std::vector<GtkWindow*> left;
  {
    std::lock_guard guard(impl_->windows_lock);
    // Only the pointers are gathered under the lock. Destroying a window leads to forget_window(),
    // which takes the same lock and erases from the map this loop walks.
    for (auto& [label, record] : impl_->windows) left.push_back(record->window);
  }
  for (GtkWindow* window : left) gtk_widget_destroy(GTK_WIDGET(window));
  // Worker threads may still be running: end without static destructors under them.
  std::fflush(nullptr);
  // A code given to exit() wins over GTK's own status. _Exit doesn't flush stdio, hence the flush
  // before it.
  std::_Exit(impl_->exit_requested ? impl_->exit_code : status);
}

// Queued even on the main thread, so the caller carries on for now and the exit happens in a later
// turn of the loop.
void App::exit(int code) {
  impl_->post([impl = impl_.get(), code] {
    impl->exit_code = code;
    impl->exit_requested = true;
    // An application that isn't registered yet has no run to quit, so the process ends right here
    // with the code.
    if (g_application_get_is_registered(G_APPLICATION(impl->gtk_app))) {
      g_application_quit(G_APPLICATION(impl->gtk_app));
    } else {
      std::fflush(nullptr);
      std::_Exit(code);
    }
  });
}

velmo::Result<WindowHandle> App::build_window(WindowOptions options) { return impl_->build_window(std::move(options)); }

std::optional<WindowHandle> App::window(std::string_view label) {
  if (impl_->find(label) == nullptr) return std::nullopt;
  return WindowHandle(this, std::string(label));
}

std::vector<WindowHandle> App::windows() {
  std::vector<WindowHandle> out;
  std::lock_guard guard(impl_->windows_lock);
  // Each handle copies the label, so the list stays usable when windows close afterwards; their
  // operations then answer errors.
  for (const auto& [label, record] : impl_->windows) out.emplace_back(this, label);
  return out;
}

velmo::Result<velmo::Unit> App::run_on_webview(std::string_view label, const std::function<void(WebKitWebView*)>& fn) {
  return impl_->with_window<velmo::Unit>(label, [&](WindowRecord& record) -> velmo::Result<velmo::Unit> {
    fn(record.webview);
    return velmo::Unit{};
  });
}

velmo::Result<velmo::Unit> App::run_on_window(std::string_view label,
                                              const std::function<void(GtkWindow*, WebKitWebView*)>& fn) {
  return impl_->with_window<velmo::Unit>(label, [&](WindowRecord& record) -> velmo::Result<velmo::Unit> {
    fn(record.window, record.webview);
    return velmo::Unit{};
  });
}

void App::run_on_main(const std::function<void()>& fn) { impl_->run_on_main(fn); }

void App::post_to_main(std::function<void()> fn) { impl_->post(std::move(fn)); }

bool App::on_main_thread() const { return impl_->on_main(); }

// The first lookup is only for the caller's answer. The record is looked up again on the main
// thread, the only place where listener lists change, which is why they need no lock. Events that
// come before the queued step runs are missed.
velmo::Result<velmo::Unit> App::on_window_event(std::string_view label, WindowEventListener listener) {
  if (impl_->find(label) == nullptr) return velmo::Err{"window " + std::string(label) + " not found"};
  // Registration is queued on the loop; a window gone by then simply gets no listener.
  impl_->post([impl = impl_.get(), name = std::string(label), listener = std::move(listener)]() mutable {
    if (WindowRecord* record = impl->find(name)) record->listeners.push_back(std::move(listener));
  });
  return velmo::Unit{};
}

// The payload is already text, so it is serialized once however many windows receive it. On the
// main thread the event goes out before this returns; from elsewhere it is queued.
void App::Impl::emit_text(std::string event, std::string payload_json) {
  auto send = [this, name = std::move(event), text = std::move(payload_json)] {
    std::vector<WindowRecord*> records;
    {
      std::lock_guard guard(windows_lock);
      // The lock is released before WebKit is called. The gathered pointers stay good because they
      // are used at once, on the thread that also removes windows.
      for (auto& [label, record] : windows) records.push_back(record.get());
    }
    for (WindowRecord* record : records) deliver_event_text(*record, name, text);
  };
  if (on_main()) {
    send();
  } else {
    post(std::move(send));
  }
}

void App::emit(std::string_view event, const nlohmann::json& payload) {
  impl_->emit_text(std::string(event), script_json(payload));
}

void App::emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) {
  // Not script_json(), because converting to the plain json type would sort the keys; this keeps
  // their insertion order with the same escaping.
  impl_->emit_text(std::string(event), payload.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace));
}

void App::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  // Owns copies of its inputs, since it may run after the caller has returned. When no window has
  // the label by then, the event is dropped silently.
  auto send = [impl = impl_.get(), target = std::string(label), name = std::string(event), payload] {
    if (WindowRecord* record = impl->find(target)) impl->deliver_event(*record, name, payload);
  };
  if (impl_->on_main()) {
    send();
  } else {
    impl_->post(std::move(send));
  }
}

velmo::Result<velmo::Unit> App::register_plugin(std::unique_ptr<Plugin> plugin) {
  if (!plugin) return velmo::Err{std::string("no plugin given")};
  // name() only gives a view, so the map key is a copy that doesn't depend on the plugin's
  // storage.
  std::string name(plugin->name());
  if (impl_->plugins.count(name) != 0) return velmo::Err{"a plugin named " + name + " is already registered"};
  impl_->plugins.emplace(std::move(name), std::move(plugin));
  return velmo::Unit{};
}

Runtime& App::runtime() {
  // Any thread may ask first; call_once lets one of them build the runtime while the others wait
  // for it.
  std::call_once(impl_->runtime_once, [this] { impl_->runtime = std::make_unique<Runtime>(); });
  return *impl_->runtime;
}

// The first value of a type stays: a second one is not stored and the answer is false.
bool App::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard guard(impl_->state_lock);
  return impl_->states.emplace(type, std::move(value)).second;
}

// The returned shared_ptr shares ownership, so the value outlives the lock; null means the type
// was never managed.
std::shared_ptr<void> App::find_any(std::type_index type) const {
  std::lock_guard guard(impl_->state_lock);
  const auto it = impl_->states.find(type);
  return it == impl_->states.end() ? nullptr : it->second;
}

std::string App::missing_state_text(const char* type_name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(type_name, nullptr, nullptr, &status);
  // Turns a mangled name such as "i" into "int", and falls back to the raw name when demangling
  // fails. The readable text comes from malloc, so it is released with free, which accepts null.
  std::string text = std::string("no managed state of type ") + (status == 0 && readable ? readable : type_name) +
                     " is registered with the app";
  std::free(readable);
  return text;
}

std::vector<MonitorInfo> App::monitors() {
  std::vector<MonitorInfo> out;
  // Capturing `out` by reference works because run_on_main() waits for the callback, here and in
  // the queries below.
  impl_->run_on_main([&] {
    GdkDisplay* display = gdk_display_get_default();
    const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < count; ++i) {
      if (auto info = describe(gdk_display_get_monitor(display, i))) out.push_back(std::move(*info));
    }
  });
  return out;
}

std::optional<MonitorInfo> App::primary_monitor() {
  std::optional<MonitorInfo> out;
  impl_->run_on_main([&] {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Some displays name no primary monitor; the first one then stands in, and with no monitor at
    // all describe() gives nothing.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    out = describe(monitor);
  });
  return out;
}

std::optional<MonitorInfo> App::monitor_of_window(std::string_view label) {
  std::optional<MonitorInfo> out;
  impl_->run_on_main([&] {
    WindowRecord* record = impl_->find(label);
    if (record == nullptr) return;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(record->window));
    GdkDisplay* display = gdk_display_get_default();
    // The native window exists only once GTK has realized the widget, so a window that was never
    // shown may have no monitor yet.
    if (native == nullptr || display == nullptr) return;
    out = describe(gdk_display_get_monitor_at_window(display, native));
  });
  return out;
}

std::optional<MonitorInfo> App::monitor_from_point(int x, int y) {
  std::optional<MonitorInfo> out;
  impl_->run_on_main([&] {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      auto info = describe(gdk_display_get_monitor(display, i));
      // The point is in physical pixels, like the described monitors. Right and bottom edges are
      // excluded: with two 1920-wide monitors side by side, x = 1919 is on the first and x = 1920
      // on the second.
      if (info && x >= info->position.x && y >= info->position.y && x < info->position.x + info->size.width &&
          y < info->position.y + info->size.height) {
        out = std::move(info);
        return;
      }
    }
  });
  return out;
}

std::optional<Position> App::cursor_position() {
  std::optional<Position> out;
  impl_->run_on_main([&] {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    // The pointer position is in logical pixels and is scaled by the monitor under it: (100, 50)
    // at scale 2 becomes (200, 100). Without a monitor it stays as it is.
    const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
    out = Position{x * scale, y * scale};
  });
  return out;
}

const AppIdentity& App::identity() const { return impl_->options.identity; }

const ShellOptions& App::options() const { return impl_->options; }

}  // namespace velmo::shell
