#include "config/app_config.h"

#include "fatal.h"
#include "identity.h"

namespace velmo::config {

AppConfig make_app_config() {
  AppConfig config;
  config.product_name = identity::kProductName;
  config.version = identity::kVersion;
  config.identifier = identity::kIdentifier;
  config.frontend_dist = "../dist-stub";
  config.with_global_api = true;
  config.use_identifier_as_app_id = false;
  config.macos_private_api = false;

  BundleSettings& bundle = config.bundle;
  bundle.packaging_active = true;
  bundle.package_targets = PackageTargets::All;
  bundle.icons = {"desktop-icons/32x32.png", "desktop-icons/128x128.png", "desktop-icons/128x128@2x.png",
                  "desktop-icons/icon.png", "desktop-icons/icon.ico"};
  bundle.updater_artifacts = false;
  bundle.rpm_release = identity::kRpmRelease;
  bundle.rpm_epoch = identity::kRpmEpoch;
  bundle.macos_minimum_system_version = "10.13";
  bundle.macos_hardened_runtime = true;
  bundle.dmg_window_size = {660, 400};
  bundle.dmg_app_position = {180, 170};
  bundle.dmg_applications_folder_position = {480, 170};
  bundle.ios_minimum_system_version = "14.0";
  bundle.android_min_sdk_version = 24;
  bundle.windows_webview_install_mode = WebviewInstallMode::DownloadBootstrapperSilent;
  bundle.windows_allow_downgrades = true;
  return config;
}

PackageInfo make_package_info(const AppConfig& config) {
  PackageInfo info;
  info.name = config.product_name;
  info.version = detail::unwrap(parse_semantic_version(std::string(config.version)));
  info.authors = identity::kAuthors;
  info.description = identity::kDescription;
  info.package_name = identity::kPackageName;
  return info;
}

}  // namespace velmo::config
