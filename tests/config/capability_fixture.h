/*
 * Gives tests one shared access table, built from the real manifests and grants but with fixed
 * origins, and a written-out list of the command keys that table must hold. table() resolves the
 * grants into command keys first and then builds the table from them. expected_keys() does not go
 * through the resolver, so comparing the two shows a command that was gained or lost on either
 * side.
 */
#pragma once
// The capability's access table as the tests build it, and the keys it must hold.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/access.h"
#include "config/manifests.h"

namespace capability_fixture {

using namespace velmo::config;
using namespace std::string_literals;

// The capability's origins, fixed here so the tests do not depend on the build's settings.
inline const CapabilityOrigins kOrigins{"https://app.velmo.ir", "www.velmo.ir", "velmo.ir"};

// The table is built on the first call and kept in a function static, so later calls in the same
// process return the same object. It is handed out as const because the tests share it.
inline std::shared_ptr<const AccessTable> table() {
  static const std::shared_ptr<const AccessTable> built = [] {
    auto resolved = resolve_grants(build_permission_manifests(), capability_grants());
    // The lambda returns a value, and the ASSERT_ macros work just in functions returning void,
    // hence EXPECT_.
    EXPECT_TRUE(resolved.ok());
    auto t = build_access_table(resolved.value(), kOrigins);
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
    return t.value();
  }();
  return built;
}

// The app's own twenty commands are plain names with underscores and carry no "plugin:" prefix.
// Their permission identifiers use dashes instead.
inline const std::vector<std::string> kAppCommands = {
      "tts_available", "tts_speak", "tts_stop", "velmo_app_ready", "velmo_gate_open", "velmo_gate_show",
      "velmo_open_app_window", "velmo_open_window", "velmo_signin_forget", "velmo_signin_forget_here",
      "velmo_signin_mint", "velmo_signin_share", "velmo_signin_state", "velmo_update_begin", "velmo_update_chunk",
      "velmo_update_install", "velmo_window_ctl", "zilvo_devtools", "zilvo_private_window", "zilvo_set_options"};

// The 112 keys the capability gives, as listed by group.
inline std::vector<std::string> expected_keys() {
  // Starts from the 20 app commands; the groups below add 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 =
  // 92, which makes 112.
  std::vector<std::string> keys = kAppCommands;
  const std::pair<const char*, std::vector<const char*>> plugins[] = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
               "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                  "title"}},
  };
  for (const auto& [plugin, commands] : plugins) {
    // The `s` suffix makes the first operand a std::string, so `+` joins text instead of adding to
    // a pointer. The result reads like "plugin:app|version".
    for (const char* command : commands) keys.push_back("plugin:"s + plugin + "|" + command);
  }
  // Sorting moves the plugin keys ahead of the app commands, since "plugin:" comes before "tts_"
  // in byte order. A comparison with this list needs its other side sorted the same way.
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace capability_fixture
