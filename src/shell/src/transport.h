#pragma once
// What the two call transports share: finding the calling window, the routing's targets, and
// answer holders that are let go on the main thread.
#include <memory>
#include <string_view>

#include "app_impl.h"
#include "routing.h"

namespace velmo::shell {

// The window whose web view is `webview`, or null.
WindowRecord* record_of_webview(App::Impl& impl, WebKitWebView* webview);

detail::RouteTargets route_targets(App::Impl& impl);

// Shares `raw` and deletes it on the main thread, whichever thread lets go of it last: at once
// on the main thread, through the loop from any other.
template <typename T>
std::shared_ptr<T> main_thread_owned(App::Impl& impl, T* raw) {
  App::Impl* owner = &impl;
  return std::shared_ptr<T>(raw, [owner](T* object) {
    if (owner->on_main()) {
      delete object;
    } else {
      owner->post([object] { delete object; });
    }
  });
}

// Runs `answer` now on the main thread, or queues it there from any other thread.
template <typename Fn>
void answer_on_main(App::Impl& impl, Fn&& answer) {
  if (impl.on_main()) {
    answer();
  } else {
    impl.post(std::forward<Fn>(answer));
  }
}

}  // namespace velmo::shell
