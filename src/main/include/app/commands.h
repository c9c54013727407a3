#pragma once
// The pure side of the native command dispatcher: the table of command names, the readers of a
// call's arguments with their page-facing error texts, the trusted-caller rule, the address check
// of the app-instance command and the main window's web permission decision.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmo/result.h"
#include "weburl/url.h"

namespace velmo::app {

enum class CommandId {
  TtsStop,
  TtsSpeak,
  TtsAvailable,
  GateOpen,
  GateShow,
  AppReady,
  OpenAppWindow,
  UpdateBegin,
  UpdateChunk,
  UpdateInstall,
  SigninState,
  WindowCtl,
  OpenWindow,
  SigninMint,
  SigninShare,
  SigninForget,
  SigninForgetHere,
};

// Inline commands answer inside the call on the main thread; task commands answer later from a
// task on the asynchronous runtime.
enum class Runs { Inline, Task };

struct CommandEntry {
  std::string_view name;
  CommandId id;
  Runs runs;
};

inline constexpr std::array<CommandEntry, 17> COMMAND_TABLE{{
    {"tts_stop", CommandId::TtsStop, Runs::Inline},
    {"tts_speak", CommandId::TtsSpeak, Runs::Inline},
    {"tts_available", CommandId::TtsAvailable, Runs::Inline},
    {"velmo_gate_open", CommandId::GateOpen, Runs::Inline},
    {"velmo_gate_show", CommandId::GateShow, Runs::Inline},
    {"velmo_app_ready", CommandId::AppReady, Runs::Inline},
    {"velmo_open_app_window", CommandId::OpenAppWindow, Runs::Inline},
    {"velmo_update_begin", CommandId::UpdateBegin, Runs::Inline},
    {"velmo_update_chunk", CommandId::UpdateChunk, Runs::Inline},
    {"velmo_update_install", CommandId::UpdateInstall, Runs::Inline},
    {"velmo_signin_state", CommandId::SigninState, Runs::Inline},
    {"velmo_window_ctl", CommandId::WindowCtl, Runs::Task},
    {"velmo_open_window", CommandId::OpenWindow, Runs::Task},
    {"velmo_signin_mint", CommandId::SigninMint, Runs::Task},
    {"velmo_signin_share", CommandId::SigninShare, Runs::Task},
    {"velmo_signin_forget", CommandId::SigninForget, Runs::Task},
    {"velmo_signin_forget_here", CommandId::SigninForgetHere, Runs::Task},
}};

// The table entry whose name equals `name` exactly (whole name, case-sensitive), or null.
const CommandEntry* find_command(std::string_view name);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// Reads the members of one call's argument object. `args` is the JSON argument object (null or a
// non-object reads as an empty object); `bytes_payload` is set when the call carried raw bytes,
// in which case every key fails. Each failure is the full page-facing text.
class ArgReader {
 public:
  ArgReader(std::string_view command, const nlohmann::json* args, bool bytes_payload)
      : command_(command), args_(args), bytes_payload_(bytes_payload) {}

  // A text that must be present.
  Result<std::string> required_text(std::string_view key) const;
  // A text that may be absent or null.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // A number that may be absent or null.
  Result<std::optional<double>> optional_number(std::string_view key) const;
  // A non-negative integer that may be absent or null.
  Result<std::optional<std::uint64_t>> optional_unsigned(std::string_view key) const;

 private:
  // The member, nothing when absent; an error when the call carried bytes.
  Result<const nlohmann::json*> lookup(std::string_view key) const;
  std::string mismatch(std::string_view key, const nlohmann::json& found, std::string_view wanted) const;

  std::string_view command_;
  const nlohmann::json* args_;
  bool bytes_payload_;
};

// The main window showing an https page of the platform host: the calling web view's label is
// exactly "main" and its current address is https on the host of PANEL_ADDRESS (any port).
// `current_address` is the address the web view shows now, nothing when it can't be had.
bool is_trusted_caller(std::string_view webview_label, const std::optional<std::string>& current_address);

// The error texts of one command's check that an address is https on the platform host.
struct PlatformAddressTexts {
  std::string_view no_panel_address;  // PANEL_ADDRESS doesn't parse
  std::string_view bad_address;       // `url` doesn't parse
  std::string_view foreign_host;      // not https, no host, or another host than PANEL_ADDRESS's
};

// `url` parsed, when it is https with a host equal to the host of PANEL_ADDRESS (the port and
// everything after the host are free); otherwise the matching text of `texts`.
Result<weburl::Url> platform_address(std::string_view url, const PlatformAddressTexts& texts);

// The address a new instance of the program is started on: the serialised form of `url` when it is
// an https address on the host of PANEL_ADDRESS; otherwise the command's error text.
Result<std::string> app_window_address(std::string_view url);

// The first address of a further window: `url` parsed, when it is an https address on the host of
// PANEL_ADDRESS; otherwise the command's error text.
Result<weburl::Url> open_window_address(std::string_view url);

// The kinds of web permission request the main window's policy tells apart.
enum class PermissionKind { Geolocation, UserMedia, Other };
enum class PermissionAnswer { Allow, Deny };

// The host the main window's permission policy allows: the serialised host of `start_address`,
// nothing when it doesn't parse or has no host.
std::optional<std::string> permission_allowed_host(std::string_view start_address);

// Location and camera or microphone are allowed only while the page's current address is on the
// allowed host (scheme and port don't matter); every other request, and every doubt, is denied.
PermissionAnswer decide_permission(const std::optional<std::string>& allowed_host,
                                   std::optional<std::string_view> current_address, PermissionKind kind);

}  // namespace velmo::app
