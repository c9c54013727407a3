#pragma once
// The window shell's built-in facilities as plugins: path, window, webview, app, resources,
// image and menu. Each answers the commands of its default set that this shell provides; any
// other command is left to the bridge, which refuses it "Command {} not found".
#include <memory>
#include <string_view>
#include <vector>

#include <shell/app.h>
#include <shell/plugin.h>

namespace velmo::shell::facilities {

// One factory per facility, for ShellOptions::plugins.
std::vector<PluginFactory> builtin_plugins();

// The app facility on its own, answering from `identity` (tests build it without a display).
std::unique_ptr<Plugin> make_app_plugin(AppIdentity identity);
std::unique_ptr<Plugin> make_path_plugin();
std::unique_ptr<Plugin> make_resources_plugin();

// The commands each facility provides, by plugin name ("app" -> {"version", ...}).
struct ProvidedCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};
const std::vector<ProvidedCommands>& provided_commands();

// The window shell's own version, reported by the app facility's "shell_version".
std::string_view shell_version();

}  // namespace velmo::shell::facilities
