#pragma once
// The self-updater's pure rules: the chunk decoder, the installer's name and kind, how each kind
// is started, the progress figures and their event payload.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmo::app {

// The event every page hears after each chunk.
inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "velmo://update-progress";
// The installer's folder inside the temporary directory.
inline constexpr std::string_view UPDATE_DIR_NAME = "velmo-update";
// The longest cleaned installer name, in bytes (the name is all ASCII).
inline constexpr std::size_t MAX_INSTALLER_NAME = 128;

// Decodes one chunk of standard base64 (RFC 4648 alphabet). Tab, line feed, carriage return and
// space are skipped; the first "=" ends the input; the length of the last group isn't checked and
// its pending bits (fewer than 8) are dropped. Nothing when any other byte comes before "=".
std::optional<std::vector<std::uint8_t>> decode_update_chunk(std::string_view data);

// The installer's file name from the name the page gave: the part after the last "/" or "\",
// only ASCII letters, digits, "-", "." and "_", without leading and trailing dots.
std::string clean_installer_name(std::string_view filename);

enum class InstallerKind { Exe, Msi, AppImage, Deb };

// The kind by the ASCII-lower-cased end of `name`, nothing when it ends in none of ".exe",
// ".msi", ".appimage" and ".deb".
std::optional<InstallerKind> installer_kind(std::string_view name);

// How the install starts the file named `name` (the last part of its path). Windows installers
// run silently with "/S", "/UPDATE", "/R"; an AppImage is made executable and run bare; anything
// else goes to the desktop's opener.
enum class LaunchWay { RunWithInstallerFlags, MakeExecutableAndRun, OpenWithDesktop };
LaunchWay launch_way(std::string_view name);
inline constexpr const char* INSTALLER_FLAGS[] = {"/S", "/UPDATE", "/R"};
inline constexpr const char* DESKTOP_OPENER = "xdg-open";

// The payload of the progress event.
struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::int32_t percent = -1;
  bool operator==(const UpdateProgress&) const = default;
};

// received / total as a whole percent, halves away from zero, at most 100; -1 when total is 0.
std::int32_t update_percent(std::uint64_t received, std::uint64_t total);

// The event's payload, its members in this order: {"received":…,"total":…,"percent":…}.
nlohmann::ordered_json update_progress_payload(const UpdateProgress& progress);

// `bytes` as UTF-8 text, each ill-formed byte written as U+FFFD (paths reach pages as text).
std::string text_with_replacements(std::string_view bytes);

}  // namespace velmo::app
