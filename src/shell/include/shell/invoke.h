#pragma once
// One page call as handlers receive it, and the resolver that answers it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <shell/admission.h>
#include <shell/window.h>
#include <velmo/result.h>

namespace velmo::shell {

class App;

// Answers one call exactly once: resolve() with a JSON value or reject() with an error
// text. A Resolver is a cheap handle; copies share one answer slot. Answering a second
// time through any copy prints a line on stderr and aborts the process. It may be moved
// to any thread and answered there; the answer reaches the page on the main thread.
// Dropping every copy unanswered leaves the page's promise pending.
class Resolver {
 public:
  using Deliver = std::function<void(velmo::Result<nlohmann::json>)>;

  // `deliver` receives the one answer (called on the answering thread). The bridge
  // builds resolvers itself; this constructor also serves tests without a display.
  explicit Resolver(Deliver deliver);

  void resolve(nlohmann::json value) const;
  void reject(std::string message) const;
  bool answered() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

// Body of a call: a JSON object, or raw bytes when the page sent an octet-stream body.
using InvokeArgs = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// One call, by value and move-only. The handler owns it: it answers through resolve /
// reject or moves the request into a task that answers later. Destroying it unanswered
// is safe (the bridge keeps its own copy of the resolver and of the name).
class InvokeRequest {
 public:
  struct Parts {
    std::string command;
    InvokeArgs args = nlohmann::json::object();
    std::string webview_label;
    App* app = nullptr;  // null only in tests without a display
    AdmittingEntries admitting_entries;
    Resolver resolver;
    // The address of the document that made the call, as the shell had it then.
    std::optional<std::string> document_address = std::nullopt;
  };
  explicit InvokeRequest(Parts parts);
  InvokeRequest(InvokeRequest&&) noexcept = default;
  InvokeRequest& operator=(InvokeRequest&&) noexcept = default;
  InvokeRequest(const InvokeRequest&) = delete;
  InvokeRequest& operator=(const InvokeRequest&) = delete;
  ~InvokeRequest() = default;

  // The full command name as the page sent it (for plugins too: "plugin:event|listen").
  const std::string& command() const { return parts_.command; }
  const InvokeArgs& args() const { return parts_.args; }
  // The JSON arguments as the page sent them: usually an object, but any JSON value can
  // come, so readers check is_object() before looking a key up. Null when bytes came.
  const nlohmann::json* args_object() const { return std::get_if<nlohmann::json>(&parts_.args); }
  bool has_bytes_payload() const { return std::holds_alternative<std::vector<std::uint8_t>>(parts_.args); }
  const std::vector<std::uint8_t>* bytes_payload() const {
    return std::get_if<std::vector<std::uint8_t>>(&parts_.args);
  }

  // The calling web view's label; its window carries the same label.
  const std::string& webview_label() const { return parts_.webview_label; }
  // The window hosting the calling web view. Operations on it answer an error when the
  // window is gone (or when the request was built without an app).
  WindowHandle window() const;
  // The address the calling web view showed when the call was made (any thread): a task that
  // asks later is not told of a document the window committed since.
  velmo::Result<std::string> current_url() const;
  // The app's handle; null only for requests built in tests without a display.
  App* app() const { return parts_.app; }
  const AdmittingEntries& admitting_entries() const { return parts_.admitting_entries; }

  const Resolver& resolver() const { return parts_.resolver; }
  void resolve(nlohmann::json value) const { parts_.resolver.resolve(std::move(value)); }
  void reject(std::string message) const { parts_.resolver.reject(std::move(message)); }

 private:
  Parts parts_;
};

}  // namespace velmo::shell
