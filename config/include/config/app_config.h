#pragma once
// The compiled-in application configuration and package facts.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/semver.h"

namespace velmo::config {

enum class ScriptIsolation { Plain, Isolated };

struct LocalFileProtocol {
  bool enabled = false;
  std::vector<std::string> allowed_paths;
};

// Page security options of the window shell; all of them are off for this program.
struct SecuritySettings {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool freeze_object_prototype = false;
  bool leave_asset_policy_unchanged = false;
  LocalFileProtocol local_file_protocol;
  ScriptIsolation script_isolation = ScriptIsolation::Plain;
  std::vector<std::string> inline_capabilities;
  std::optional<std::map<std::string, std::string>> response_headers;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct Position {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

enum class PackageTargets { All };
enum class WebviewInstallMode { DownloadBootstrapperSilent };

// Settings that only the installer tools read.
struct BundleSettings {
  bool packaging_active = true;
  PackageTargets package_targets = PackageTargets::All;
  std::vector<std::string> icons;
  bool updater_artifacts = false;
  std::string rpm_release;
  std::uint32_t rpm_epoch = 0;
  std::string macos_minimum_system_version;
  bool macos_hardened_runtime = true;
  Size dmg_window_size;
  Position dmg_app_position;
  Position dmg_applications_folder_position;
  std::string ios_minimum_system_version;
  std::uint32_t android_min_sdk_version = 0;
  WebviewInstallMode windows_webview_install_mode = WebviewInstallMode::DownloadBootstrapperSilent;
  bool windows_allow_downgrades = true;
  // Extra files of the installer kinds: all empty.
  std::map<std::string, std::string> appimage_files;
  std::map<std::string, std::string> deb_files;
  std::map<std::string, std::string> rpm_files;
  std::map<std::string, std::string> macos_files;
};

// A window the shell would create from configuration; this program declares none.
struct WindowConfig {
  std::string label;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // A folder (not an address): its contents are the embedded assets, so the shell's own pages
  // live at its local app address.
  std::string frontend_dist;
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  std::optional<std::string> tray_icon;
  bool with_global_api = true;
  // Off: the GTK application gets no id, so every start of the program is a process of its own.
  bool use_identifier_as_app_id = false;
  bool macos_private_api = false;
  std::map<std::string, std::string> plugin_settings;
  BundleSettings bundle;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// The program's configuration and package facts. The version text is parsed here; a text that
// does not parse is fatal (it is a compiled-in constant).
AppConfig make_app_config();
PackageInfo make_package_info(const AppConfig& config);

}  // namespace velmo::config
