// WindowHandle: window and web-view operations, each carried out on the main thread.
#include <future>

#include "app_impl.h"

namespace velmo::shell {

namespace {

using Unit = velmo::Unit;
template <typename T>
using Result = velmo::Result<T>;

// For the two methods that test app_ themselves instead of going through on_window; the text is
// the same as the one on_window gives for a null app.
Result<Unit> no_app() { return velmo::Err{std::string("the request has no app")}; }

// GTK's whole-number scale factor. GTK and GDK measure in logical pixels, so the geometry getters
// below multiply by it to answer device pixels.
int scale_of(WindowRecord& r) { return gtk_widget_get_scale_factor(GTK_WIDGET(r.window)); }

// Null until the window is realized, so a window that has not been shown yet may have none;
// callers must test the result.
GdkWindow* native_of(WindowRecord& r) { return gtk_widget_get_window(GTK_WIDGET(r.window)); }

// Waits on the main thread for an asynchronous WebKit operation: the loop keeps running.
void iterate_until(const bool& done) {
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

// The common path of nearly every method below. T can't be deduced and has to be named by the
// caller. The callers' lambdas capture parameters and locals by reference, so with_window must
// have finished with `op` by the time it returns.
template <typename T, typename Op>
Result<T> on_window(App* app, const std::string& label, Op op) {
  if (app == nullptr) return velmo::Err{std::string("the request has no app")};
  return app->impl().with_window<T>(label, op);
}

}  // namespace

// A lookup by label that doesn't use the window itself. The answer is a snapshot: the window can
// close right after it, so later operations must still check their own results.
bool WindowHandle::exists() const { return app_ != nullptr && app_->window(label_).has_value(); }

Result<Unit> WindowHandle::show() const {
  return on_window<Unit>(app_, label_, [&](WindowRecord& r) -> Result<Unit> {
    gtk_widget_show(GTK_WIDGET(r.window));
    return Unit{};
  });
}

// Only unmaps the window: unlike close(), the widget and its web view live on, and show() brings
// them back.
Result<Unit> WindowHandle::hide() const {
  return on_window<Unit>(app_, label_, [&](WindowRecord& r) -> Result<Unit> {
    gtk_widget_hide(GTK_WIDGET(r.window));
    return Unit{};
  });
}

// Presenting is a request to the window manager, which may decline to move the focus. Success
// means that the request was made; is_focused() tells what came of it.
Result<Unit> WindowHandle::focus() const {
  return on_window<Unit>(app_, label_, [&](WindowRecord& r) -> Result<Unit> {
    gtk_widget_show(GTK_WIDGET(r.window));
    gtk_window_present(r.window);
    return Unit{};
  });
}

// Destroys the widget directly, so no delete-event is emitted and a handler of that signal gets no
// chance to keep the window open.
Result<Unit> WindowHandle::close() const {
  return on_window<Unit>(app_, label_, [&](WindowRecord& r) -> Result<Unit> {
    gtk_widget_destroy(GTK_WIDGET(r.window));
    return Unit{};
  });
}

// Like the other state changes here, this asks the window manager and doesn't wait, so
// is_maximized() may still answer the old state just afterwards.
Result<Unit> WindowHandle::maximize() const {
  return on_window<Unit>(app_, label_, [&](WindowRecord& r) -> Result<Unit> {
    gtk_window_maximize(r.window);
    return Unit{};
  });
}

Result<Unit> WindowHandle::unmaximize() const {
  return on_window<Unit>(app_, label_, [&](WindowRecord& r) -> Result<Unit> {
    gtk_window_unmaximize(r.window);
    return Unit{};
  });
}

Result<Unit> WindowHandle::minimize() const {
  return on_window<Unit>(app_, label_, [&](WindowRecord& r) -> Result<Unit> {
    gtk_window_iconify(r.window);
    return Unit{};
  });
}

// Leaves the record's `fullscreen` flag alone, so is_fullscreen() doesn't change through this call
// itself.
Result<Unit> WindowHandle::set_fullscreen(bool on) const {
  return on_window<Unit>(app_, label_, [&](WindowRecord& r) -> Result<Unit> {
    if (on) {
      gtk_window_fullscreen(r.window);
    } else {
      gtk_window_unfullscreen(r.window);
    }
    return Unit{};
  });
}

Result<Unit> WindowHandle::set_decorations(bool on) const {
  return on_window<Unit>(app_, label_, [&](WindowRecord& r) -> Result<Unit> {
    gtk_window_set_decorated(r.window, on ? TRUE : FALSE);
    return Unit{};
  });
}

Result<Unit> WindowHandle::set_title(std::string title) const {
  return on_window<Unit>(app_, label_, [&](WindowRecord& r) -> Result<Unit> {
    gtk_window_set_title(r.window, title.c_str());
    return Unit{};
  });
}

// Takes logical pixels, while inner_size() answers device pixels: at scale 2, setting 800 by 600
// reads back as 1600 by 1200 once the resize has taken effect.
Result<Unit> WindowHandle::set_inner_size(int width, int height) const {
  // Tested before the app and the window are looked up, so a size such as 800 by 0 gets this error
  // even when the window is gone.
  if (width <= 0 || height <= 0) return velmo::Err{std::string("a window size must be positive")};
  return on_window<Unit>(app_, label_, [&](WindowRecord& r) -> Result<Unit> {
    // Both: resize() acts on a mapped window, the default size on one not yet shown.
    gtk_window_set_default_size(r.window, width, height);
    gtk_window_resize(r.window, width, height);
    return Unit{};
  });
}

Result<Unit> WindowHandle::center() const {
  return on_window<Unit>(app_, label_, [&](WindowRecord& r) -> Result<Unit> {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* native = native_of(r);
    GdkMonitor* monitor = nullptr;
    if (display != nullptr) {
      // A realized window is centred on the monitor it is on; without a native window there is no
      // position to go by, so the primary monitor is taken.
      monitor = native != nullptr ? gdk_display_get_monitor_at_window(display, native)
                                  : gdk_display_get_primary_monitor(display);
      // A display may name no primary monitor, as is usual on Wayland; the first one listed then
      // serves.
      if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
      }
    }
    if (monitor == nullptr) return velmo::Err{std::string("the window has no monitor")};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(r.window, &width, &height);
    // Work area and window size are both logical, so no scale is applied. For an area of 1920 by
    // 1053 at (0, 27) and a window of 800 by 600, this gives x = 0 + 1120 / 2 = 560 and y = 27 +
    // 453 / 2 = 253. A window wider than the area starts left of it.
    gtk_window_move(r.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return Unit{};
  });
}

// Only starts the load: success says nothing about whether the page is reached, and current_url()
// may still give the previous address.
Result<Unit> WindowHandle::navigate(std::string url) const {
  return on_window<Unit>(app_, label_, [&](WindowRecord& r) -> Result<Unit> {
    webkit_web_view_load_uri(r.webview, url.c_str());
    return Unit{};
  });
}

// Waits for WebKit to finish clearing, so a caller can navigate afterwards without the old data.
// The wait depends on the calling thread, since the completion callback itself needs the main
// loop.
Result<Unit> WindowHandle::clear_all_browsing_data() const {
  if (app_ == nullptr) return no_app();
  // Shared by the caller and the callback. The promise carries the result across threads; `done`
  // is read only by a caller on the main thread, where the callback sets it too.
  struct Clearing {
    bool done = false;
    std::promise<Result<Unit>> answer;
  };
  auto clearing = std::make_shared<Clearing>();
  auto started = app_->impl().with_window<Unit>(label_, [&](WindowRecord& r) -> Result<Unit> {
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(r.webview);
    // A C callback can carry only a plain pointer, so it gets its own shared_ptr on the heap,
    // which keeps the state alive until it has run.
    auto* holder = new std::shared_ptr<Clearing>(clearing);
    // A timespan of 0 clears data of every age, and the mask covers every type WebKit manages.
    webkit_website_data_manager_clear(
        data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer user) {
          // Takes the heap holder back, so it is deleted on both the success and the error path.
          std::unique_ptr<std::shared_ptr<Clearing>> c(static_cast<std::shared_ptr<Clearing>*>(user));
          GError* error = nullptr;
          if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
            (*c)->answer.set_value(Unit{});
          } else {
            (*c)->answer.set_value(velmo::Err{std::string(error != nullptr ? error->message : "clearing failed")});
            g_clear_error(&error);
          }
          (*c)->done = true;
        },
        holder);
    return Unit{};
  });
  // When the operation didn't start, no callback will fulfil the promise, and waiting for it would
  // never end.
  if (!started.ok()) return started;
  // Blocking the main thread here would deadlock, because the callback is dispatched by its loop.
  // The loop is run from inside this call instead, so other events and handlers may run before it
  // returns.
  if (app_->on_main_thread()) iterate_until(clearing->done);
  // Returns at once after the loop above; on any other thread this is the wait itself.
  return clearing->answer.get_future().get();
}

Result<std::string> WindowHandle::current_url() const {
  return on_window<std::string>(app_, label_, [&](WindowRecord& r) -> Result<std::string> {
    std::optional<std::string> address = document_address(r.webview);
    if (!address) return velmo::Err{std::string("the web view has no address")};
    // `*address` isn't a plain local name, so without the explicit move the string would be
    // copied.
    return std::move(*address);
  });
}

Result<Unit> WindowHandle::eval(std::string script) const {
  return on_window<Unit>(app_, label_, [&](WindowRecord& r) -> Result<Unit> {
    // Length -1 means the script is NUL-terminated. With no callback given, its value and any
    // exception it throws are dropped; success means only that it was handed to the web view.
    webkit_web_view_evaluate_javascript(r.webview, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return Unit{};
  });
}

Result<Size> WindowHandle::inner_size() const {
  return on_window<Size>(app_, label_, [&](WindowRecord& r) -> Result<Size> {
    int width = 0;
    int height = 0;
    gtk_window_get_size(r.window, &width, &height);
    const int scale = scale_of(r);
    return Size{width * scale, height * scale};
  });
}

// With a native window the size includes the window manager's frame; before that it falls back to
// the same figure as inner_size().
Result<Size> WindowHandle::outer_size() const {
  return on_window<Size>(app_, label_, [&](WindowRecord& r) -> Result<Size> {
    const int scale = scale_of(r);
    if (GdkWindow* native = native_of(r)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(native, &frame);
      return Size{frame.width * scale, frame.height * scale};
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(r.window, &width, &height);
    return Size{width * scale, height * scale};
  });
}

Result<Position> WindowHandle::inner_position() const {
  return on_window<Position>(app_, label_, [&](WindowRecord& r) -> Result<Position> {
    const int scale = scale_of(r);
    int x = 0;
    int y = 0;
    // Without a native window both coordinates stay 0, which can't be told from a window at the
    // screen's origin.
    if (GdkWindow* native = native_of(r)) gdk_window_get_origin(native, &x, &y);
    return Position{x * scale, y * scale};
  });
}

Result<Position> WindowHandle::outer_position() const {
  return on_window<Position>(app_, label_, [&](WindowRecord& r) -> Result<Position> {
    const int scale = scale_of(r);
    if (GdkWindow* native = native_of(r)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(native, &frame);
      return Position{frame.x * scale, frame.y * scale};
    }
    int x = 0;
    int y = 0;
    gtk_window_get_position(r.window, &x, &y);
    return Position{x * scale, y * scale};
  });
}

Result<Size> WindowHandle::webview_size() const {
  return on_window<Size>(app_, label_, [&](WindowRecord& r) -> Result<Size> {
    GtkAllocation box{};
    gtk_widget_get_allocation(GTK_WIDGET(r.webview), &box);
    const int scale = scale_of(r);
    return Size{box.width * scale, box.height * scale};
  });
}

// An allocation is relative to the containing window, not to the screen, so this isn't comparable
// with inner_position().
Result<Position> WindowHandle::webview_position() const {
  return on_window<Position>(app_, label_, [&](WindowRecord& r) -> Result<Position> {
    GtkAllocation box{};
    gtk_widget_get_allocation(GTK_WIDGET(r.webview), &box);
    const int scale = scale_of(r);
    return Position{box.x * scale, box.y * scale};
  });
}

Result<int> WindowHandle::scale_factor() const {
  return on_window<int>(app_, label_, [&](WindowRecord& r) -> Result<int> { return scale_of(r); });
}

Result<std::string> WindowHandle::title() const {
  return on_window<std::string>(app_, label_, [&](WindowRecord& r) -> Result<std::string> {
    // GTK answers null for a window without a title, which would be undefined behaviour in the
    // std::string constructor; it reads as empty text.
    const char* text = gtk_window_get_title(r.window);
    return std::string(text != nullptr ? text : "");
  });
}

Result<bool> WindowHandle::is_maximized() const {
  return on_window<bool>(app_, label_, [&](WindowRecord& r) -> Result<bool> { return gtk_window_is_maximized(r.window) != FALSE; });
}

// GTK 3 has no getter for the iconified state, so this relies on the flag in the window's record
// being kept current; the same goes for is_fullscreen().
Result<bool> WindowHandle::is_minimized() const {
  return on_window<bool>(app_, label_, [&](WindowRecord& r) -> Result<bool> { return r.minimized; });
}

Result<bool> WindowHandle::is_fullscreen() const {
  return on_window<bool>(app_, label_, [&](WindowRecord& r) -> Result<bool> { return r.fullscreen; });
}

Result<bool> WindowHandle::is_focused() const {
  return on_window<bool>(app_, label_, [&](WindowRecord& r) -> Result<bool> { return gtk_window_has_toplevel_focus(r.window) != FALSE; });
}

// The widget's own visible flag: a minimized or fully covered window still counts as visible.
Result<bool> WindowHandle::is_visible() const {
  return on_window<bool>(app_, label_, [&](WindowRecord& r) -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(r.window)) != FALSE; });
}

Result<bool> WindowHandle::is_decorated() const {
  return on_window<bool>(app_, label_, [&](WindowRecord& r) -> Result<bool> { return gtk_window_get_decorated(r.window) != FALSE; });
}

Result<bool> WindowHandle::is_resizable() const {
  return on_window<bool>(app_, label_, [&](WindowRecord& r) -> Result<bool> { return gtk_window_get_resizable(r.window) != FALSE; });
}

Result<bool> WindowHandle::is_closable() const {
  return on_window<bool>(app_, label_, [&](WindowRecord& r) -> Result<bool> { return gtk_window_get_deletable(r.window) != FALSE; });
}

// Registers with the app under the label rather than on the window's record, so it bypasses
// on_window and needs its own null test.
Result<Unit> WindowHandle::on_event(WindowEventListener listener) const {
  if (app_ == nullptr) return no_app();
  return app_->on_window_event(label_, std::move(listener));
}

}  // namespace velmo::shell
