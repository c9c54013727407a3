/*
 * Carries the answer to a page call back through its Resolver, at most once. Copies of a resolver
 * share one slot, so resolve and reject on different copies meet at the same flag, and a second
 * answer aborts the process. InvokeRequest gives a handler the call's window and document address.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <shell/app.h>
#include <shell/invoke.h>

namespace velmo::shell {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

// One answer slot shared by every copy of a resolver.
struct Resolver::Slot {
  explicit Slot(Deliver d) : deliver(std::move(d)) {}
  std::atomic<bool> answered{false};
  Deliver deliver;

  void answer(velmo::Result<nlohmann::json> result) {
    // The atomic exchange lets just one of two racing threads deliver. The flag is set before
    // delivery, so answered() can be true while deliver is still running.
    if (answered.exchange(true)) {
      fatal("velmo shell: a page call was answered a second time");
    }
    if (deliver) deliver(std::move(result));
  }
};

Resolver::Resolver(Deliver deliver) : slot_(std::make_shared<Slot>(std::move(deliver))) {}

void Resolver::resolve(nlohmann::json value) const { slot_->answer(std::move(value)); }

void Resolver::reject(std::string message) const { slot_->answer(velmo::Err{std::move(message)}); }

bool Resolver::answered() const { return slot_->answered.load(); }

InvokeRequest::InvokeRequest(Parts parts) : parts_(std::move(parts)) {}

WindowHandle InvokeRequest::window() const { return WindowHandle(parts_.app, parts_.webview_label); }

velmo::Result<std::string> InvokeRequest::current_url() const {
  if (!parts_.document_address) return velmo::Err{std::string("the web view has no address")};
  return *parts_.document_address;
}

}  // namespace velmo::shell
