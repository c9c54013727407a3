#pragma once
// The command-line sign-in actions: print the shared sign-in state, or sign out everywhere.
// GTK-free; they run before anything of the desktop shell exists and ignore the sign-in switch.
#include <string>

#include "shared_signin/http.h"

namespace velmo::signin {

enum class SigninAction { PrintState, SignOut };

// Runs `action`, prints its one line and answers the process's exit code: 0, or 2 when the
// sign-out failed. Requests go to `origin`.
int run_signin_action(SigninAction action, std::string origin = signin_origin());

}  // namespace velmo::signin
