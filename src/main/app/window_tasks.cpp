#include "app/window_tasks.h"

#include <optional>
#include <string>

#include <shell/app.h>

#include "app/commands.h"
#include "app/page_script.h"
#include "app/setup.h"
#include "app/window_commands.h"
#include "velmo/platform.h"

namespace velmo::app {

namespace {

using shell::InvokeRequest;

void answer(const shell::Resolver& resolver, const velmo::Result<velmo::Unit>& done) {
  if (!done.ok()) return resolver.reject(done.error());
  resolver.resolve(nullptr);
}

// Hands `op` (the window operations) and the answer to the main thread in one message: `op`
// runs there with no further hand-over, and the page is answered there at once, instead of this
// task waiting for the main thread and then sending the answer back to it. A request built
// without an app (tests without a display) runs `op` here.
template <typename Op>
void act_on_main(const InvokeRequest& request, Op op) {
  shell::App* app = request.app();
  if (app == nullptr) return answer(request.resolver(), op());
  app->post_to_main([resolver = request.resolver(), op = std::move(op)] { answer(resolver, op()); });
}

}  // namespace

void WindowCtlTask::run() const {
  const shell::WindowHandle window = request.window();
  const ArgReader args(request.command(), request.args_object(), request.has_bytes_payload());
  // All three are read whatever the operation, so a bad size fails even a "close".
  const velmo::Result<std::string> op = args.required_text("op");
  if (!op.ok()) return request.reject(op.error());
  const velmo::Result<std::optional<double>> width = args.optional_number("width");
  if (!width.ok()) return request.reject(width.error());
  const velmo::Result<std::optional<double>> height = args.optional_number("height");
  if (!height.ok()) return request.reject(height.error());

  const std::optional<WindowOp> selected = parse_window_op(op.value());
  if (!selected) return request.reject(std::string(UNKNOWN_OP_TEXT));
  switch (*selected) {
    case WindowOp::Size: {
      const WindowSize size = window_ctl_size(width.value(), height.value());
      return act_on_main(request, [window, size]() -> velmo::Result<velmo::Unit> {
        // Out of full screen and maximized first, or the new size would not show.
        (void)window.set_fullscreen(false);
        (void)window.unmaximize();
        velmo::Result<velmo::Unit> set = window.set_inner_size(size.width, size.height);
        if (!set.ok()) return set;
        (void)window.center();
        return velmo::Unit{};
      });
    }
    case WindowOp::Close: return act_on_main(request, [window] { return window.close(); });
    // focus() shows the window and presents it.
    case WindowOp::Front: return act_on_main(request, [window] { return window.focus(); });
    case WindowOp::Framed: return act_on_main(request, [window] { return window.set_decorations(true); });
    case WindowOp::Frameless: return act_on_main(request, [window] { return window.set_decorations(false); });
    case WindowOp::Maximize: return act_on_main(request, [window] { return window.maximize(); });
    case WindowOp::Fullscreen: return act_on_main(request, [window] { return window.set_fullscreen(true); });
  }
  request.reject(std::string(UNKNOWN_OP_TEXT));
}

void OpenWindowTask::run() const {
  shell::App* app = request.app();
  const ArgReader args(request.command(), request.args_object(), request.has_bytes_payload());
  const velmo::Result<std::string> url = args.required_text("url");
  if (!url.ok()) return request.reject(url.error());
  const velmo::Result<std::optional<double>> width = args.optional_number("width");
  if (!width.ok()) return request.reject(width.error());
  const velmo::Result<std::optional<double>> height = args.optional_number("height");
  if (!height.ok()) return request.reject(height.error());
  const velmo::Result<std::optional<std::string>> label_arg = args.optional_text("label");
  if (!label_arg.ok()) return request.reject(label_arg.error());
  const velmo::Result<std::optional<std::string>> title_arg = args.optional_text("title");
  if (!title_arg.ok()) return request.reject(title_arg.error());

  const velmo::Result<weburl::Url> address = open_window_address(url.value());
  if (!address.ok()) return request.reject(address.error());
  const std::string label = window_label(label_arg.value());
  // Only requests built without a display have no app.
  if (app == nullptr) return request.reject("the request has no app");

  // The label is the window's identity: an open window of that label is only brought forward,
  // with none of this call's address, size or title.
  if (const std::optional<shell::WindowHandle> existing = app->window(label)) {
    (void)existing->show();
    (void)existing->focus();
    return request.resolve(nullptr);
  }
  // Never a new "main": that label makes its pages the trusted caller.
  if (label == MAIN_WINDOW_LABEL) return request.reject(std::string(NO_MAIN_WINDOW_TEXT));

  std::optional<std::string> script = panel_init_script(PANEL_ADDRESS, desktop_bridge_js());
  if (!script) return request.reject("velmo_open_window: no panel address");

  const WindowSize size = open_window_size(width.value(), height.value());
  shell::WindowOptions options;
  options.label = label;
  options.url = shell::WindowUrl::external(address->href());
  options.title = default_window_title(title_arg.value());
  options.inner_size = {size.width, size.height};
  options.focused = true;
  // Everything else keeps the shell's defaults, the shell's own handling of dropped files included.
  options.init_scripts = {std::move(*script)};
  // Two calls for one new label may both get here; the later build fails "already exists".
  velmo::Result<shell::WindowHandle> built = app->build_window(std::move(options));
  if (!built.ok()) return request.reject(built.error());
  (void)built->focus();
  request.resolve(nullptr);
}

}  // namespace velmo::app
