/*
 * Checks the permission manifests and then how grants are resolved against them. The first group
 * fixes the manifests' keys, order, counts and default sets. The second follows a grant such as
 * "core:window:default" through its set and permissions down to command keys such as
 * "plugin:window|close", sorted into an allowed and a denied list. Each test builds its own
 * manifests, so those that add members change just their local copy.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/manifests.h"

namespace {

using namespace velmo::config;

// Serves both the map of manifests and the map of permissions inside one. Keys come back in the
// map's own iteration order and are not sorted here, so the tests on order really test the
// container.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

TEST(PermissionManifests, ManifestKeysInByteOrder) {
  const auto manifests = build_permission_manifests();
  // The underscore sorts before lowercase letters, which puts "__app-acl__" first, and "core"
  // precedes the longer keys that begin with it.
  EXPECT_EQ(keys_of(manifests),
            (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                                      "core:path", "core:resources", "core:tray", "core:webview", "core:window"}));
}

TEST(PermissionManifests, AppManifestPermissionOrder) {
  const auto manifests = build_permission_manifests();
  const PermissionManifest& app = manifests.at("__app-acl__");
  // With no default set, the app's permissions have to be granted one by one; a grant of
  // "__app-acl__:default" is an error, as a later test shows.
  EXPECT_FALSE(app.default_set.has_value());
  EXPECT_TRUE(app.permission_sets.empty());
  const std::vector<std::string> commands = {
      "tts-available", "tts-speak", "tts-stop", "velmo-app-ready", "velmo-gate-open", "velmo-gate-show",
      "velmo-open-app-window", "velmo-open-window", "velmo-signin-forget", "velmo-signin-forget-here",
      "velmo-signin-mint", "velmo-signin-share", "velmo-signin-state", "velmo-update-begin", "velmo-update-chunk",
      "velmo-update-install", "velmo-window-ctl", "zilvo-devtools", "zilvo-private-window", "zilvo-set-options"};
  std::vector<std::string> expected;
  // The two loops must stay separate: all 20 allow- identifiers come first and then the 20 deny-
  // ones, not in pairs.
  for (const auto& c : commands) expected.push_back("allow-" + c);
  for (const auto& c : commands) expected.push_back("deny-" + c);
  EXPECT_EQ(keys_of(app.permissions), expected);
  // Index 19 is the last of the allow- half, and index 20 would start the deny- half.
  EXPECT_EQ(keys_of(app.permissions)[19], "allow-zilvo-set-options");
  // The identifier has dashes where the command has underscores.
  EXPECT_EQ(app.permissions.at("allow-velmo-signin-forget-here").allow_commands,
            std::vector<std::string>{"velmo_signin_forget_here"});
}

TEST(PermissionManifests, UmbrellaManifestGathersTheNineDefaultSets) {
  const auto manifests = build_permission_manifests();
  const PermissionManifest& core = manifests.at("core");
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_set.has_value());
  EXPECT_EQ(core.default_set->identifier, "default");
  EXPECT_EQ(core.default_set->description, "");
  // The members carry full names because they point into other manifests. Their order is the
  // stored one, not alphabetical.
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(PermissionManifests, CountsPerManifest) {
  // `commands` counts the commands of a manifest, each of which has an allow- and a deny-
  // permission. `default_members` counts how many permissions the default set names.
  struct Row {
    const char* key;
    std::size_t commands;
    std::size_t default_members;
  };
  const Row rows[] = {{"core:app", 15, 8},  {"core:event", 4, 4},      {"core:image", 5, 5},
                      {"core:menu", 22, 22}, {"core:path", 8, 8},       {"core:resources", 1, 1},
                      {"core:tray", 12, 12}, {"core:webview", 18, 4},   {"core:window", 78, 28}};
  const auto manifests = build_permission_manifests();
  // Starts with the app's 40 permissions. The rows add 2 * (15 + 4 + 5 + 22 + 8 + 1 + 12 + 18 +
  // 78) = 326, giving 366.
  std::size_t total = manifests.at("__app-acl__").permissions.size();
  std::size_t default_total = 0;
  for (const Row& row : rows) {
    const PermissionManifest& m = manifests.at(row.key);
    EXPECT_EQ(m.permissions.size(), 2 * row.commands) << row.key;
    ASSERT_TRUE(m.default_set.has_value()) << row.key;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->permissions.size(), row.default_members) << row.key;
    EXPECT_TRUE(m.permission_sets.empty());
    total += m.permissions.size();
    default_total += m.default_set->permissions.size();
  }
  EXPECT_EQ(total, 366u);
  // These 92 default members and the 20 app commands make up the 112 keys of the capability.
  EXPECT_EQ(default_total, 92u);
}

TEST(PermissionManifests, EveryPermissionCarriesOneCommandAndAllowsComeFirst) {
  for (const auto& [key, manifest] : build_permission_manifests()) {
    // Reset for each manifest, as the rule on order holds within one manifest.
    bool seen_deny = false;
    std::set<std::string> allowed;
    std::set<std::string> denied;
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(id, permission.identifier);
      // A sum of one means that exactly one of the two lists holds exactly one command, so a
      // permission never both allows and denies.
      EXPECT_EQ(permission.allow_commands.size() + permission.deny_commands.size(), 1u) << key << " " << id;
      if (id.starts_with("allow-")) {
        EXPECT_FALSE(seen_deny) << key << ": " << id << " after a deny- permission";
        ASSERT_EQ(permission.allow_commands.size(), 1u);
        // Recomputes the identifier from the command, so the key, the stored identifier and the
        // command must all agree.
        EXPECT_EQ(id, allow_permission_id(permission.allow_commands[0]));
        allowed.insert(permission.allow_commands[0]);
      } else {
        ASSERT_TRUE(id.starts_with("deny-")) << id;
        seen_deny = true;
        ASSERT_EQ(permission.deny_commands.size(), 1u);
        EXPECT_EQ(id, deny_permission_id(permission.deny_commands[0]));
        denied.insert(permission.deny_commands[0]);
      }
    }
    EXPECT_EQ(allowed, denied) << key << ": every command has both permissions";
    // "core" is left out because its members name sets of other manifests and not its own allow-
    // permissions. The app manifest drops out by having no default set.
    if (key != "core" && manifest.default_set) {
      for (const auto& member : manifest.default_set->permissions) {
        EXPECT_TRUE(member.starts_with("allow-")) << key << " " << member;
        EXPECT_TRUE(manifest.permissions.contains(member)) << key << " " << member;
      }
    }
  }
}

TEST(PermissionManifests, DefaultSetsKeepTheirStoredOrder) {
  const auto manifests = build_permission_manifests();
  const auto& app = manifests.at("core:app").default_set->permissions;
  EXPECT_EQ(app, (std::vector<std::string>{"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
                                           "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                                           "allow-supports-multiple-windows"}));
  const auto& window = manifests.at("core:window").default_set->permissions;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  // Index 17 depends on the stored order, so inserting a member earlier in the menu's default set
  // breaks this line.
  EXPECT_EQ(manifests.at("core:menu").default_set->permissions[17], "allow-set-as-windows-menu-for-nsapp");
  EXPECT_TRUE(manifests.at("core:menu").permissions.contains("deny-set-as-windows-menu-for-nsapp"));
}

// Pass only a manifest that has a default set: at() throws on an unknown key, and the optional is
// dereferenced unchecked.
bool in_default_set(const PermissionManifests& manifests, const std::string& key, const std::string& id) {
  const auto& members = manifests.at(key).default_set->permissions;
  return std::find(members.begin(), members.end(), id) != members.end();
}

TEST(PermissionManifests, OneIdentifierInSeveralManifestsIsSeveralPermissions) {
  const auto m = build_permission_manifests();
  struct Row {
    const char* id;
    const char* manifest;
    bool in_default;
  };
  // The same identifier can be in one manifest's default set and outside another's: "allow-close"
  // is granted by default for resources but not for windows. An identifier therefore means
  // something only together with its manifest.
  const Row rows[] = {
      {"allow-close", "core:resources", true},   {"allow-close", "core:window", false},
      {"allow-set-title", "core:tray", true},    {"allow-set-title", "core:window", false},
      {"allow-set-enabled", "core:menu", true},  {"allow-set-enabled", "core:window", false},
      {"allow-set-icon", "core:menu", true},     {"allow-set-icon", "core:tray", true},
      {"allow-set-icon", "core:window", false},  {"allow-new", "core:image", true},
      {"allow-new", "core:menu", true},          {"allow-new", "core:tray", true},
      {"allow-is-enabled", "core:menu", true},   {"allow-is-enabled", "core:window", true},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(m.at(row.manifest).permissions.contains(row.id)) << row.manifest << " " << row.id;
    EXPECT_EQ(in_default_set(m, row.manifest, row.id), row.in_default) << row.manifest << " " << row.id;
  }
}

TEST(GrantResolution, CapabilityResolvesTo112AllowedAndNoDenied) {
  const auto manifests = build_permission_manifests();
  const auto resolved = resolve_grants(manifests, capability_grants());
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  // Comes from 20 app commands and 92 default members, with no key dropped as a duplicate even
  // where identifiers repeat, because the plugin name is part of the key.
  EXPECT_EQ(resolved->allowed.size(), 112u);
  EXPECT_TRUE(resolved->denied.empty());
  EXPECT_TRUE(std::is_sorted(resolved->allowed.begin(), resolved->allowed.end()));
  const std::set<std::string> keys(resolved->allowed.begin(), resolved->allowed.end());
  for (const char* key : {"velmo_app_ready", "zilvo_set_options", "plugin:window|is_fullscreen", "plugin:resources|close",
                          "plugin:app|shell_version", "plugin:tray|set_title", "plugin:menu|set_enabled"}) {
    EXPECT_TRUE(keys.contains(key)) << key;
  }
  // These must stay out: window commands outside the default set, although the tray or the menu
  // has an allowed command of the same name in some cases; a key for the umbrella, which has no
  // commands; part of a command name; and a permission identifier used as a key.
  for (const char* key : {"plugin:window|close", "plugin:window|set_title", "plugin:window|set_enabled",
                          "plugin:window|set_icon", "plugin:app|app_hide", "plugin:webview|print", "plugin:core|version",
                          "app_ready", "allow-velmo-app-ready"}) {
    EXPECT_FALSE(keys.contains(key)) << key;
  }
}

TEST(GrantResolution, DenyPermissionsFillTheDeniedSide) {
  auto manifests = build_permission_manifests();
  // The window's default set is already among the capability's grants, so the new member is
  // reached without a new grant.
  manifests.at("core:window").default_set->permissions.push_back("deny-close");
  const auto resolved = resolve_grants(manifests, capability_grants());
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(resolved->denied, std::vector<std::string>{"plugin:window|close"});
  // The count stays at 112 because "close" was not in the window's default set, so denying it
  // takes nothing away.
  EXPECT_EQ(resolved->allowed.size(), 112u);
}

TEST(GrantResolution, NamedSetsAndBareMembers) {
  auto manifests = build_permission_manifests();
  // The member "allow-print" names no manifest and is looked up in the one that holds the set,
  // which gives "plugin:webview|print".
  manifests.at("core:webview").permission_sets["printing"] = PermissionSet{"printing", "", {"allow-print"}};
  // A grant is a manifest key, a colon and a name. The key may contain a colon itself, so
  // "core:webview:printing" means the set "printing" in "core:webview".
  const auto resolved = resolve_grants(manifests, {"core:webview:printing", "__app-acl__:allow-tts-stop"});
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(resolved->allowed, (std::vector<std::string>{"plugin:webview|print", "tts_stop"}));
}

TEST(GrantResolution, UnknownReferencesAndCyclesAreErrors) {
  auto manifests = build_permission_manifests();
  EXPECT_FALSE(resolve_grants(manifests, {"core:nope:default"}).ok());
  EXPECT_FALSE(resolve_grants(manifests, {"core:window:allow-nope"}).ok());
  EXPECT_FALSE(resolve_grants(manifests, {"allow-tts-stop"}).ok()) << "a grant must name its manifest";
  EXPECT_FALSE(resolve_grants(manifests, {"__app-acl__:default"}).ok()) << "the app manifest has no default set";
  // Closes a loop: "core:default" leads to "core:path:default", which now leads back to
  // "core:default". Resolving has to end with an error and not follow it forever.
  manifests.at("core:path").default_set->permissions.push_back("core:default");
  EXPECT_FALSE(resolve_grants(manifests, {"core:default"}).ok());
}

}  // namespace
