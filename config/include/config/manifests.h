#pragma once
// The permission manifests: every permission a capability can grant, and the resolution of the
// capability's grants into command keys.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/result.h"

namespace velmo::config {

// The key of the application's own manifest.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// The name of the window shell's own version command in "core:app" (a page calls
// "plugin:app|shell_version").
inline constexpr std::string_view kShellVersionCommand = "shell_version";

struct Permission {
  std::string identifier;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // References in stored order: a bare identifier names a permission of the set's own manifest;
  // "manifest:identifier" (split at the last ':') names a set or permission of that manifest.
  std::vector<std::string> permissions;
};

// Text-keyed maps order their keys by bytes (std::string compares as unsigned char).
struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
};

using PermissionManifests = std::map<std::string, PermissionManifest>;

// "allow-" / "deny-" followed by the command name with every '_' turned into '-'.
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

// The eleven manifests, built from the compiled-in command lists.
PermissionManifests build_permission_manifests();

// The grants of the program's one capability: "core:default" and the twenty "allow-"
// permissions of the application manifest, each written "manifest:identifier".
std::vector<std::string> capability_grants();

// The command keys that the grants reach: application commands under their own name, facility
// commands of "core:<facility>" as "plugin:<facility>|<command>". Both sides are in byte order
// without repeats. An unknown manifest, set or permission, or a cycle of sets, is an error.
struct ResolvedCommands {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};
Result<ResolvedCommands> resolve_grants(const PermissionManifests& manifests, const std::vector<std::string>& grants);

}  // namespace velmo::config
