#include "config/manifests.h"

#include <array>
#include <set>
#include <span>

namespace velmo::config {
namespace {

using Names = std::span<const std::string_view>;

// The application's own commands, in byte order.
constexpr std::array<std::string_view, 20> kAppCommands = {
    "tts_available",       "tts_speak",          "tts_stop",           "velmo_app_ready",
    "velmo_gate_open",     "velmo_gate_show",    "velmo_open_app_window", "velmo_open_window",
    "velmo_signin_forget", "velmo_signin_forget_here", "velmo_signin_mint", "velmo_signin_share",
    "velmo_signin_state",  "velmo_update_begin", "velmo_update_chunk", "velmo_update_install",
    "velmo_window_ctl",    "zilvo_devtools",     "zilvo_private_window", "zilvo_set_options",
};

// Facility manifests: the default set's commands in stored order, then the other commands in
// byte order.
constexpr std::array<std::string_view, 8> kAppDefault = {
    "version", "name", kShellVersionCommand, "identifier", "bundle_type", "register_listener", "remove_listener",
    "supports_multiple_windows"};
constexpr std::array<std::string_view, 7> kAppOther = {
    "app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
    "set_app_theme", "set_dock_visibility"};

constexpr std::array<std::string_view, 4> kEventDefault = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::array<std::string_view, 5> kImageDefault = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::array<std::string_view, 22> kMenuDefault = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
    "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"};

constexpr std::array<std::string_view, 8> kPathDefault = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"};

constexpr std::array<std::string_view, 1> kResourcesDefault = {"close"};

constexpr std::array<std::string_view, 12> kTrayDefault = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
    "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"};

constexpr std::array<std::string_view, 4> kWebviewDefault = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"};
constexpr std::array<std::string_view, 14> kWebviewOther = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
    "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"};

constexpr std::array<std::string_view, 28> kWindowDefault = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
    "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
    "theme", "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"};
constexpr std::array<std::string_view, 50> kWindowOther = {
    "center", "close", "create", "destroy", "hide", "maximize", "minimize", "request_user_attention",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
    "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
    "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
    "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
    "toggle_maximize", "unmaximize", "unminimize"};

struct FacilitySource {
  std::string_view key;
  Names default_commands;
  Names other_commands;
};

constexpr std::array<FacilitySource, 9> kFacilities = {{
    {"core:app", kAppDefault, kAppOther},
    {"core:event", kEventDefault, {}},
    {"core:image", kImageDefault, {}},
    {"core:menu", kMenuDefault, {}},
    {"core:path", kPathDefault, {}},
    {"core:resources", kResourcesDefault, {}},
    {"core:tray", kTrayDefault, {}},
    {"core:webview", kWebviewDefault, kWebviewOther},
    {"core:window", kWindowDefault, kWindowOther},
}};

// The umbrella manifest's default set: the facilities' default sets, in this order.
constexpr std::array<std::string_view, 9> kCoreDefaultMembers = {
    "core:path:default", "core:event:default", "core:window:default", "core:webview:default",
    "core:app:default",  "core:image:default", "core:resources:default", "core:menu:default",
    "core:tray:default"};

std::string permission_id(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

// Both permissions of every command; the default set (if any) lists the "allow-" permissions of
// `default_commands`.
PermissionManifest facility_manifest(Names default_commands, Names other_commands, bool with_default_set) {
  PermissionManifest manifest;
  for (Names names : {default_commands, other_commands}) {
    for (std::string_view command : names) {
      Permission allow{allow_permission_id(command), {std::string(command)}, {}};
      Permission deny{deny_permission_id(command), {}, {std::string(command)}};
      manifest.permissions.insert_or_assign(allow.identifier, std::move(allow));
      manifest.permissions.insert_or_assign(deny.identifier, std::move(deny));
    }
  }
  if (with_default_set) {
    PermissionSet set{"default", "", {}};
    for (std::string_view command : default_commands) set.permissions.push_back(allow_permission_id(command));
    manifest.default_set = std::move(set);
  }
  return manifest;
}

// The command key of a command of manifest `key`.
std::string command_key(std::string_view manifest_key, std::string_view command) {
  constexpr std::string_view core_prefix = "core:";
  if (manifest_key.starts_with(core_prefix)) {
    return "plugin:" + std::string(manifest_key.substr(core_prefix.size())) + "|" + std::string(command);
  }
  return std::string(command);
}

struct Resolver {
  const PermissionManifests& manifests;
  std::set<std::string> allowed;
  std::set<std::string> denied;
  std::vector<std::string> open_sets;  // sets being expanded, to catch cycles

  Result<Unit> add_permission(const std::string& manifest_key, const Permission& permission) {
    for (const auto& command : permission.allow_commands) allowed.insert(command_key(manifest_key, command));
    for (const auto& command : permission.deny_commands) denied.insert(command_key(manifest_key, command));
    return Unit{};
  }

  Result<Unit> add_set(const std::string& manifest_key, const PermissionSet& set) {
    const std::string name = manifest_key + ":" + set.identifier;
    for (const auto& open : open_sets) {
      if (open == name) return make_err("permission set " + name + " includes itself");
    }
    open_sets.push_back(name);
    for (const auto& member : set.permissions) {
      auto added = add_reference(manifest_key, member);
      if (!added) return added;
    }
    open_sets.pop_back();
    return Unit{};
  }

  // A reference with ':' names "manifest:identifier" (split at the last ':'); a bare one names
  // a permission of `own_manifest`.
  Result<Unit> add_reference(const std::string& own_manifest, const std::string& reference) {
    const std::size_t colon = reference.rfind(':');
    const bool qualified = colon != std::string::npos;
    const std::string manifest_key = qualified ? reference.substr(0, colon) : own_manifest;
    const std::string identifier = qualified ? reference.substr(colon + 1) : reference;
    const auto manifest = manifests.find(manifest_key);
    if (manifest == manifests.end()) return make_err("unknown permission manifest " + manifest_key);
    if (qualified) {
      if (identifier == "default" && manifest->second.default_set) return add_set(manifest_key, *manifest->second.default_set);
      if (const auto set = manifest->second.permission_sets.find(identifier); set != manifest->second.permission_sets.end()) {
        return add_set(manifest_key, set->second);
      }
    }
    if (const auto permission = manifest->second.permissions.find(identifier); permission != manifest->second.permissions.end()) {
      return add_permission(manifest_key, permission->second);
    }
    return make_err("unknown permission " + manifest_key + ":" + identifier);
  }
};

}  // namespace

std::string allow_permission_id(std::string_view command) { return permission_id("allow-", command); }
std::string deny_permission_id(std::string_view command) { return permission_id("deny-", command); }

PermissionManifests build_permission_manifests() {
  PermissionManifests manifests;
  manifests.insert_or_assign(std::string(kAppManifestKey), facility_manifest(kAppCommands, {}, false));

  PermissionManifest core;
  core.default_set = PermissionSet{"default", "", {kCoreDefaultMembers.begin(), kCoreDefaultMembers.end()}};
  manifests.insert_or_assign("core", std::move(core));

  for (const FacilitySource& facility : kFacilities) {
    manifests.insert_or_assign(std::string(facility.key),
                               facility_manifest(facility.default_commands, facility.other_commands, true));
  }
  return manifests;
}

std::vector<std::string> capability_grants() {
  std::vector<std::string> grants = {"core:default"};
  for (std::string_view command : kAppCommands) grants.push_back(std::string(kAppManifestKey) + ":" + allow_permission_id(command));
  return grants;
}

Result<ResolvedCommands> resolve_grants(const PermissionManifests& manifests, const std::vector<std::string>& grants) {
  Resolver resolver{manifests, {}, {}, {}};
  for (const auto& grant : grants) {
    if (grant.find(':') == std::string::npos) return make_err("grant " + grant + " names no manifest");
    auto added = resolver.add_reference("", grant);
    if (!added) return Err{added.error()};
  }
  ResolvedCommands out;
  out.allowed.assign(resolver.allowed.begin(), resolver.allowed.end());
  out.denied.assign(resolver.denied.begin(), resolver.denied.end());
  return out;
}

}  // namespace velmo::config
