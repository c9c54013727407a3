#pragma once
// Built-in facilities of the shell: named command handlers that pages reach with
// "plugin:<name>|<command>".
#include <functional>
#include <memory>
#include <string_view>

#include <shell/invoke.h>

namespace velmo::shell {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The plugin name in "plugin:<name>|...".
  virtual std::string_view name() const = 0;
  // Called on the main thread with an admitted call; `command` is the piece after "|"
  // (empty when the name had none). Answer true when the command is known (the request
  // is then answered now or later by the plugin); false leaves it unanswered and the
  // bridge refuses "Command {command} not found".
  virtual bool handle(InvokeRequest&& req, std::string_view command) = 0;
};

// Makes one plugin for an app; ShellOptions::plugins holds these and the app registers
// each when it is built (before the setup hook runs).
using PluginFactory = std::function<std::unique_ptr<Plugin>(App&)>;

}  // namespace velmo::shell
