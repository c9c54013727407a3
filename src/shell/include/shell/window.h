#pragma once
// Windows: the options a window is built from, and the handle through which any thread
// acts on a window and its one web view.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <velmo/result.h>

namespace velmo::shell {

class App;

// Logical pixels unless a name says otherwise.
struct Size {
  int width = 0;
  int height = 0;
};
struct Position {
  int x = 0;
  int y = 0;
};

// Raw pixels: rows from the top down, four bytes per pixel in the order R, G, B, A.
struct IconPixels {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The first address of a window: an external URL (absolute, e.g. https://...) or a page
// of the shell's local app address (a path such as "index.html", served from the asset
// lookup).
struct WindowUrl {
  enum class Kind { External, App };
  Kind kind = Kind::App;
  std::string value = "index.html";

  static WindowUrl external(std::string href) { return {Kind::External, std::move(href)}; }
  static WindowUrl app(std::string path) { return {Kind::App, std::move(path)}; }
};

struct WindowOptions {
  std::string label;  // unique among open windows; the web view carries it too
  WindowUrl url;
  std::string title;
  Size inner_size{800, 600};  // the size whenever the window is not maximized
  std::optional<Size> min_inner_size;
  std::optional<Size> max_inner_size;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focused = true;  // take the focus when shown
  bool decorations = true;
  bool resizable = true;
  // On: the shell takes files dropped onto the web view itself (the page gets the event
  // "velmo://drag-drop" with {"paths": [...]}, when it listens). Off: drops reach the
  // page as its own drag-and-drop events.
  bool drag_drop_handler = true;
  // Page scripts run in the main frame only, at document start, after the shell's own
  // page API, in this order.
  std::vector<std::string> init_scripts;
  // No icon: the default window icon of ShellOptions.
  std::optional<IconPixels> icon;
};

// Window events passed to listeners (App::on_window_event / WindowHandle::on_event).
enum class WindowEventKind { Focused, Unfocused, Resized, Moved, CloseRequested, Destroyed };
struct WindowEvent {
  WindowEventKind kind;
};
using WindowEventListener = std::function<void(const WindowEvent&)>;

// A cheap, copyable handle: a window label and the app. Every operation may be called
// from any thread: on the main thread it runs at once; on any other thread it is carried
// out by the main thread (through the main loop) while the caller waits for the answer.
// Each answers an error text when the window is gone.
class WindowHandle {
 public:
  WindowHandle(App* app, std::string label) : app_(app), label_(std::move(label)) {}

  const std::string& label() const { return label_; }
  App* app() const { return app_; }
  bool exists() const;

  // Actions.
  velmo::Result<velmo::Unit> show() const;
  velmo::Result<velmo::Unit> hide() const;
  velmo::Result<velmo::Unit> focus() const;  // show and present (raise, take the focus)
  velmo::Result<velmo::Unit> close() const;  // destroys the window and its web view
  velmo::Result<velmo::Unit> maximize() const;
  velmo::Result<velmo::Unit> unmaximize() const;
  velmo::Result<velmo::Unit> minimize() const;
  velmo::Result<velmo::Unit> set_fullscreen(bool on) const;
  velmo::Result<velmo::Unit> set_decorations(bool on) const;
  velmo::Result<velmo::Unit> set_title(std::string title) const;
  velmo::Result<velmo::Unit> set_inner_size(int width, int height) const;  // logical px
  velmo::Result<velmo::Unit> center() const;  // centre on its monitor
  // Web view actions.
  velmo::Result<velmo::Unit> navigate(std::string url) const;
  // Removes every kind of website data of the web view's data store (cookies, storage,
  // caches); answers once the removal has finished.
  velmo::Result<velmo::Unit> clear_all_browsing_data() const;
  velmo::Result<std::string> current_url() const;  // the address the web view shows now
  // Runs `script` in the page's main frame (result ignored).
  velmo::Result<velmo::Unit> eval(std::string script) const;

  // Queries. Sizes and positions here are physical pixels (logical * scale factor).
  velmo::Result<Size> inner_size() const;
  velmo::Result<Size> outer_size() const;
  velmo::Result<Position> inner_position() const;
  velmo::Result<Position> outer_position() const;
  velmo::Result<Size> webview_size() const;          // the web view's allocation
  velmo::Result<Position> webview_position() const;  // relative to the window
  velmo::Result<int> scale_factor() const;
  velmo::Result<std::string> title() const;
  velmo::Result<bool> is_maximized() const;
  velmo::Result<bool> is_minimized() const;
  velmo::Result<bool> is_fullscreen() const;
  velmo::Result<bool> is_focused() const;
  velmo::Result<bool> is_visible() const;
  velmo::Result<bool> is_decorated() const;
  velmo::Result<bool> is_resizable() const;
  velmo::Result<bool> is_closable() const;

  // Queues a listener for this window's events on the main loop (answers at once).
  velmo::Result<velmo::Unit> on_event(WindowEventListener listener) const;

 private:
  App* app_;
  std::string label_;
};

}  // namespace velmo::shell
