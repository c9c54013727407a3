#pragma once
// The setup hook: builds the main window once the event loop is ready.
#include <functional>
#include <string>
#include <string_view>

#include <shell/app.h>

namespace velmo::app {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// The desktop bridge page script that every window's initialization script ends with.
std::string_view desktop_bridge_js();

// What the process entry hands the setup hook.
struct SetupCapture {
  std::string window_title;
  std::string start_address;
};

velmo::Result<velmo::Unit> setup_app(shell::App& app, const SetupCapture& capture);

// Starts a detached background thread of the setup; failing to start it is fatal
// ("failed to spawn thread: {error}").
void start_watcher_thread(std::function<void()> body);

}  // namespace velmo::app
