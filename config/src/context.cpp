#include "config/context.h"

#include <pthread.h>

#include <cstring>
#include <string>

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

namespace {

struct ContextJob {
  AssetTable assets;
  std::optional<AppContext> context;
};

void* run_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  job->context.emplace(build_app_context(std::move(job->assets)));
  return nullptr;
}

}  // namespace

AppContext build_app_context_on_context_thread(AssetTable assets) {
  constexpr std::size_t kStackSize = 8 * 1024 * 1024;
  ContextJob job{std::move(assets), std::nullopt};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, run_context_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) detail::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace velmo::config
