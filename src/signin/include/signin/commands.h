#pragma once
// The page's five sign-in commands. Each answers its request exactly once. `velmo_signin_state`
// runs inside the call on the main thread; the other four run as tasks on the app's runtime, each
// owning its request: the task hands its blocking work to the runtime's blocking pool and returns
// at once, the job's continuation answering the request.
#include <shell/invoke.h>

namespace velmo::signin {

// `velmo_signin_state`: {"signed_in": bool}; reads the secret store on the calling thread.
void signin_state(const shell::InvokeRequest& request);

// `velmo_signin_mint` ("access"): true or an outcome text. Started with
// `shell::spawn_request_task`.
struct SigninMintTask {
  shell::InvokeRequest request;
  void run() const;
};

// Each moves the request into its task on the app's runtime and returns without waiting for it.
// `velmo_signin_share` ("ticket"): true or an outcome text.
void spawn_signin_share(shell::InvokeRequest request);
// `velmo_signin_forget`: whether a record existed, or an outcome text.
void spawn_signin_forget(shell::InvokeRequest request);
// `velmo_signin_forget_here`: the forget, then the calling web view's data cleared and the
// built-in panel address loaded.
void spawn_signin_forget_here(shell::InvokeRequest request);

}  // namespace velmo::signin
