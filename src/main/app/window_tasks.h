#pragma once
// The tasks of the two window commands. Each owns its request, reads its own arguments, acts on
// windows through the shell (which carries every operation to the main thread) and answers the
// request exactly once: null, or an error text. The dispatcher starts them with
// `shell::spawn_request_task`.
#include <shell/invoke.h>

namespace velmo::app {

// `velmo_window_ctl`: resizes, frames, maximizes, closes or raises the calling window.
struct WindowCtlTask {
  shell::InvokeRequest request;
  void run() const;
};

// `velmo_open_window`: opens a further window on an https page of the platform host, or brings
// the window of the requested label to the front.
struct OpenWindowTask {
  shell::InvokeRequest request;
  void run() const;
};

}  // namespace velmo::app
