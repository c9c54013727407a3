#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

#include "config/app_config.h"

namespace {

using namespace velmo::config;

TEST(AppConfig, IdentityTexts) {
  const AppConfig config = make_app_config();
  EXPECT_EQ(config.product_name, "Velmo-trovella");
  EXPECT_EQ(config.version, "1.1.0");
  EXPECT_EQ(config.identifier, "io.velmo.desktop.trovella");
  EXPECT_EQ(config.frontend_dist, "../dist-stub");
}

TEST(AppConfig, RunTimeSwitches) {
  const AppConfig config = make_app_config();
  EXPECT_TRUE(config.windows.empty()) << "the setup hook opens the main window in code";
  EXPECT_TRUE(config.with_global_api);
  EXPECT_FALSE(config.use_identifier_as_app_id) << "every start must be a process of its own";
  EXPECT_FALSE(config.macos_private_api);
  EXPECT_FALSE(config.tray_icon.has_value());
  EXPECT_TRUE(config.plugin_settings.empty());

  const SecuritySettings& security = config.security;
  EXPECT_FALSE(security.content_security_policy.has_value());
  EXPECT_FALSE(security.dev_content_security_policy.has_value());
  EXPECT_FALSE(security.freeze_object_prototype);
  EXPECT_FALSE(security.leave_asset_policy_unchanged);
  EXPECT_FALSE(security.local_file_protocol.enabled);
  EXPECT_TRUE(security.local_file_protocol.allowed_paths.empty());
  EXPECT_EQ(security.script_isolation, ScriptIsolation::Plain);
  EXPECT_TRUE(security.inline_capabilities.empty());
  EXPECT_FALSE(security.response_headers.has_value());
}

TEST(AppConfig, BundleSettings) {
  const BundleSettings bundle = make_app_config().bundle;
  EXPECT_TRUE(bundle.packaging_active);
  const std::vector<std::string> icons = {"desktop-icons/32x32.png", "desktop-icons/128x128.png",
                                          "desktop-icons/128x128@2x.png", "desktop-icons/icon.png",
                                          "desktop-icons/icon.ico"};
  EXPECT_EQ(bundle.icons, icons);
  EXPECT_FALSE(bundle.updater_artifacts);
  EXPECT_EQ(bundle.rpm_release, "1");
  EXPECT_EQ(bundle.rpm_epoch, 0u);
  EXPECT_EQ(bundle.macos_minimum_system_version, "10.13");
  EXPECT_TRUE(bundle.macos_hardened_runtime);
  EXPECT_EQ(bundle.dmg_window_size.width, 660u);
  EXPECT_EQ(bundle.dmg_window_size.height, 400u);
  EXPECT_EQ(bundle.dmg_app_position.x, 180u);
  EXPECT_EQ(bundle.dmg_app_position.y, 170u);
  EXPECT_EQ(bundle.dmg_applications_folder_position.x, 480u);
  EXPECT_EQ(bundle.dmg_applications_folder_position.y, 170u);
  EXPECT_EQ(bundle.ios_minimum_system_version, "14.0");
  EXPECT_EQ(bundle.android_min_sdk_version, 24u);
  EXPECT_TRUE(bundle.windows_allow_downgrades);
  EXPECT_TRUE(bundle.appimage_files.empty() && bundle.deb_files.empty() && bundle.rpm_files.empty() &&
              bundle.macos_files.empty());
}

TEST(PackageInfo, NameVersionAndStaticTexts) {
  const AppConfig config = make_app_config();
  const PackageInfo info = make_package_info(config);
  EXPECT_EQ(info.name, "Velmo-trovella");
  EXPECT_NE(info.name.data(), config.product_name.data()) << "the name is an own copy";
  EXPECT_EQ(info.version, (SemanticVersion{1, 1, 0, {}, {}}));
  EXPECT_EQ(to_string(info.version), "1.1.0");
  EXPECT_EQ(info.authors, "Velmo");
  // The em dash is U+2014, three bytes in UTF-8; the package name keeps its underscore.
  EXPECT_EQ(info.description, "Velmo desktop standalone \xE2\x80\x94 trovella");
  EXPECT_EQ(info.package_name, "velmo_trovella");
}

}  // namespace

namespace {

TEST(PackageInfoDeathTest, VersionTextThatDoesNotParseIsFatal) {
  velmo::config::AppConfig config = velmo::config::make_app_config();
  config.version = "1.1";
  // The report names the thread it is made on (the program builds the context on one called
  // "velmo-context") and the place of the failure.
  const auto on_context_thread = [&config] {
    std::thread thread([&config] {
      pthread_setname_np(pthread_self(), "velmo-context");
      velmo::config::make_package_info(config);
    });
    thread.join();
  };
  EXPECT_DEATH(on_context_thread(),
               "application context failed in thread 'velmo-context' at .*app_config\\.cpp:[0-9]+:\n"
               "called `Result::unwrap\\(\\)` on an `Err` value: expected three dot-separated version numbers");
}

}  // namespace
