#pragma once
// The application context: everything the window shell builds the app from, fixed at build time.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "config/access.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "config/manifests.h"

namespace velmo::config {

struct CommandAccess {
  PermissionManifests permission_manifests;
  // Shared so the admission hook can hold it for the life of the app.
  std::shared_ptr<const AccessTable> access_table;
};

// The window shell's page API script is the shell's own and is not held here: the shell installs
// it in every web view because `app_config.with_global_api` is true.
struct AppContext {
  AppConfig app_config;
  std::shared_ptr<const AssetTable> assets;
  std::optional<RgbaImage> default_window_icon;
  std::optional<std::vector<std::uint8_t>> app_icon;
  PackageInfo package_info;
  ScriptIsolation script_isolation = ScriptIsolation::Plain;
  CommandAccess command_access;
};

// Pure construction from compiled-in data. A compiled-in text that its parser rejects (the
// version, a label or origin pattern) prints "called `Result::unwrap()` on an `Err` value: {error}"
// on standard error and aborts.
AppContext build_app_context(AssetTable assets);
// Same, with the program's own asset table.
AppContext build_app_context();

}  // namespace velmo::config
