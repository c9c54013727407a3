#pragma once
// Small helpers the facilities share: reading arguments and answering from a Result.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <shell/invoke.h>
#include <shell/window.h>
#include <velmo/result.h>

namespace velmo::shell::facilities::detail {

// A text member of the argument object; nothing when absent, null or not a string.
inline std::optional<std::string> text_arg(const InvokeRequest& req, std::string_view key) {
  const nlohmann::json* args = req.args_object();
  if (args == nullptr || !args->is_object()) return std::nullopt;
  const auto found = args->find(key);
  if (found == args->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The argument object's member `key`, or nullptr.
inline const nlohmann::json* member_arg(const InvokeRequest& req, std::string_view key) {
  const nlohmann::json* args = req.args_object();
  if (args == nullptr || !args->is_object()) return nullptr;
  const auto found = args->find(key);
  return found == args->end() ? nullptr : &*found;
}

inline nlohmann::json to_json(const Size& size) { return {{"width", size.width}, {"height", size.height}}; }
inline nlohmann::json to_json(const Position& position) { return {{"x", position.x}, {"y", position.y}}; }
inline nlohmann::json to_json(bool value) { return value; }
inline nlohmann::json to_json(int value) { return value; }
inline nlohmann::json to_json(const std::string& value) { return value; }

// Resolves with the value's JSON form, or rejects with the error text.
template <typename T>
void answer(const InvokeRequest& req, const velmo::Result<T>& result) {
  if (!result.ok()) return req.reject(result.error());
  req.resolve(to_json(result.value()));
}

}  // namespace velmo::shell::facilities::detail
