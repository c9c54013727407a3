#pragma once
// The sign-out watchers: when another app signs out everywhere (the sign-out marker grows), this
// app clears its main web view's data and reloads its start address, once per new marker value.
#include <chrono>
#include <string>

#include <shell/window.h>

namespace velmo::signin {

// How long the watcher thread sleeps before each check, the first included.
inline constexpr std::chrono::milliseconds SIGNOUT_POLL_INTERVAL{1500};

// Reads the marker and, when this call claims a new value, writes the log line, clears the web
// view's data and navigates to `start_address`. Answers whether the window still answers (after
// acting: whether the navigation could be asked for). Any thread but the main one: it waits for
// the main thread.
bool check_signed_out_elsewhere(const shell::WindowHandle& window, const std::string& start_address);

// The body of the main window's focus listener: checks on focus gains only. Runs on the main
// thread, where it reads the marker and claims; the clearing and reload are handed to the app's
// blocking pool so that the listener never waits on the loop it runs in.
void on_focus_check_signout(const shell::WindowHandle& window, const std::string& start_address,
                            const shell::WindowEvent& event);

// The watcher thread's body: sleep, check, until the window is gone.
void poll_signed_out_elsewhere(const shell::WindowHandle& window, const std::string& start_address);

// The focus listener added to the main window, with its own handle of the window and copy of the
// start address (never the hand-off address).
struct FocusSignoutListener {
  shell::WindowHandle window;
  std::string start_address;
  void operator()(const shell::WindowEvent& event) const { on_focus_check_signout(window, start_address, event); }
};

// The watcher thread's start routine, with its own handle of the main window and copy of the
// start address.
struct SignoutWatcherThread {
  shell::WindowHandle window;
  std::string start_address;
  void operator()() const { poll_signed_out_elsewhere(window, start_address); }
};

}  // namespace velmo::signin
