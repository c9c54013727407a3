#pragma once
// The task bodies of the two window commands. Each reads its own arguments, acts on windows
// through the shell (which carries every operation to the main thread) and answers the request
// exactly once: null, or an error text.
#include <shell/invoke.h>

namespace velmo::app {

// `velmo_window_ctl`: resizes, frames, maximizes, closes or raises the calling window.
void run_window_ctl(const shell::InvokeRequest& request);

// `velmo_open_window`: opens a further window on an https page of the platform host, or brings
// the window of the requested label to the front.
void run_open_window(const shell::InvokeRequest& request);

}  // namespace velmo::app
