/*
 * Wraps a plugin in a minimal invoke request, runs its handler and records both what the handler
 * returned and what it sent to the resolver. The resolver and the returned answer share one slot
 * on the heap. An answer that arrives after the handler has returned therefore still shows up in
 * the caller's copy.
 */
#pragma once
// Calls a facility plugin the way the bridge hands it an admitted call, and keeps the answer.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <shell/invoke.h>
#include <shell/plugin.h>

namespace velmo::test {

// `handled` and the slot are independent: a plugin can take a call and answer later. `slot` is
// null until call_facility() fills it, and the methods dereference it unchecked.
struct FacilityAnswer {
  bool handled = false;
  std::shared_ptr<std::optional<velmo::Result<nlohmann::json>>> slot;

  bool answered() const { return slot->has_value(); }
  bool resolved() const { return answered() && slot->value().ok(); }
  // Call this after resolved() is true; on an empty slot std::optional throws.
  const nlohmann::json& value() const { return slot->value().value(); }
  // Returns an empty text both for success and for no answer yet, so an empty error does not prove
  // success.
  std::string error() const { return answered() && !slot->value().ok() ? slot->value().error() : std::string(); }
};

inline FacilityAnswer call_facility(shell::Plugin& plugin, const std::string& command,
                                    nlohmann::json args = nlohmann::json::object(), shell::App* app = nullptr,
                                    const std::string& webview_label = "main") {
  FacilityAnswer answer;
  answer.slot = std::make_shared<std::optional<velmo::Result<nlohmann::json>>>();
  // The lambda keeps its own shared pointer, so a late answer writes to live memory even if the
  // caller has dropped the result.
  auto slot = answer.slot;
  shell::InvokeRequest::Parts parts{"plugin:" + std::string(plugin.name()) + "|" + command,
                                    std::move(args),
                                    webview_label,
                                    app,
                                    nullptr,
                                    shell::Resolver([slot](velmo::Result<nlohmann::json> r) { slot->emplace(std::move(r)); })};
  // The handler gets the bare command, while the request carries the full key, such as
  // "plugin:app|version".
  answer.handled = plugin.handle(shell::InvokeRequest(std::move(parts)), command);
  return answer;
}

}  // namespace velmo::test
