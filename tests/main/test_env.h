#pragma once
// Helpers shared by the start-up tests: an environment given as a table.
#include <map>
#include <string>

#include "app/startup.h"
#include "velmo/platform.h"

namespace velmo::app::testing {

using Env = std::map<std::string, std::string>;

inline EnvReader reader_of(Env env) {
  return [env = std::move(env)](const char* name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

// The platform host as PANEL_ADDRESS writes it ("app.velmo.ir" by default).
inline std::string platform_host() {
  std::string origin(PLATFORM_ORIGIN);
  return origin.substr(origin.find("://") + 3);
}

inline std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace velmo::app::testing
