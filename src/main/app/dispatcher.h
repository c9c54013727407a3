#pragma once
// The program's handler of the pages' application commands.
#include <shell/invoke.h>

namespace velmo::app {

// Answers true when the name is one of the program's commands: the request has then been
// answered, or handed to a task that answers it. False leaves it unanswered for the bridge.
bool dispatch_command(shell::InvokeRequest request);

// The trusted-caller rule over the calling web view's label and its address right now.
bool caller_is_trusted(const shell::InvokeRequest& request);

}  // namespace velmo::app
