#pragma once
// The page's five sign-in commands. Each answers its request exactly once. `velmo_signin_state`
// runs inside the call on the main thread; the other four are task bodies: the dispatcher moves
// the request into a task on the app's runtime, and each body hands its blocking work to the
// runtime's blocking pool and returns at once, the job's continuation answering the request.
#include <shell/invoke.h>

namespace velmo::signin {

// `velmo_signin_state`: {"signed_in": bool}; reads the secret store on the calling thread.
void signin_state(const shell::InvokeRequest& request);
// `velmo_signin_mint` ("access") and `velmo_signin_share` ("ticket"): true or an outcome text.
void run_signin_mint(const shell::InvokeRequest& request);
void run_signin_share(const shell::InvokeRequest& request);
// `velmo_signin_forget`: whether a record existed, or an outcome text.
void run_signin_forget(const shell::InvokeRequest& request);
// `velmo_signin_forget_here`: the forget, then the calling web view's data cleared and the
// built-in panel address loaded.
void run_signin_forget_here(const shell::InvokeRequest& request);

}  // namespace velmo::signin
