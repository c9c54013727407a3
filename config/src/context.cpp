#include "config/context.h"

#include "fatal.h"

namespace velmo::config {

AppContext build_app_context(AssetTable assets) {
  AppContext context;
  context.app_config = make_app_config();
  context.assets = std::make_shared<const AssetTable>(std::move(assets));
  context.package_info = make_package_info(context.app_config);

  context.command_access.permission_manifests = build_permission_manifests();
  const ResolvedCommands commands =
      detail::unwrap(resolve_grants(context.command_access.permission_manifests, capability_grants()));
  context.command_access.access_table = detail::unwrap(build_access_table(commands, platform_capability_origins()));

  context.default_window_icon = default_window_icon_pixels();
  context.app_icon = std::nullopt;
  context.script_isolation = context.app_config.security.script_isolation;
  return context;
}

AppContext build_app_context() { return build_app_context(compiled_asset_table()); }

}  // namespace velmo::config
