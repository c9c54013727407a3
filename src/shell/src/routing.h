#pragma once
// The bridge's routing of one page call, apart from GTK: classify the caller's address,
// compare the per-run key, ask the admission hook, split plugin names, refuse or hand on.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <shell/admission.h>
#include <shell/invoke.h>
#include <shell/plugin.h>
#include <velmo/result.h>

namespace velmo::shell::detail {

// The command that fetches a page channel's queued data; it needs no access entry.
inline constexpr std::string_view CHANNEL_PLUGIN = "__channel";
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "plugin:__channel|fetch";

// "plugin:<name>|<command>[|...]" split into its first two pieces.
struct PluginCommand {
  std::string plugin;
  std::string command;  // empty when there is no "|"
};
std::optional<PluginCommand> split_plugin_command(std::string_view full_name);

// Local when `address` is a page of the shell itself: the app address's scheme with the
// host "localhost" (any port), or any scheme in `served_schemes`. Every other parsed
// address is Remote; an address that doesn't parse gives nullopt.
std::optional<CallOrigin> classify_address(std::string_view address,
                                           const std::vector<std::string>& served_schemes);

// The request transport's "Origin" header (null when absent) as the call's address, or
// the refusal text of a missing, non-text or unparsable header.
velmo::Result<std::string> read_origin_header(const char* value);

// True when both addresses parse, have a host, and have the same scheme, host and port (for
// the shell's own schemes too; an address without a host matches nothing).
bool same_origin(std::string_view a, std::string_view b);
// The scheme, host and port of `address` as one text ("https://app.velmo.ir:8443"), the
// comparison same_origin() makes; empty when it doesn't parse or has no host.
std::string origin_key(std::string_view address);

// The one stderr line of a call dropped for a wrong key (it names neither key).
void report_key_mismatch();

// An error text as the message transport can carry it: the transport takes a C string,
// so each NUL byte (a command name may hold one) becomes U+FFFD instead of cutting the text.
std::string error_text_for_page(std::string_view text);

// Byte-for-byte comparison that takes the same time wherever the texts differ.
bool keys_equal(std::string_view given, std::string_view expected);

// One call as a transport hands it on.
struct IncomingCall {
  std::string command;
  InvokeArgs args;
  std::string key;
  std::optional<CallOrigin> origin;  // nullopt: the address could not be read
  std::optional<std::string> document_address;  // the window's committed document's, at the call
  std::string webview_label;         // also the label of its window
  App* app = nullptr;
};

struct RouteTargets {
  const AdmissionFn* admit = nullptr;
  std::function<Plugin*(std::string_view)> find_plugin;
  const std::function<bool(InvokeRequest)>* commands = nullptr;
};

enum class RouteOutcome { KeyMismatch, Refused, Handled };

// Routes one call; `resolver` answers it. On a key mismatch a line goes to stderr, the
// resolver is dropped unanswered and nothing else happens.
RouteOutcome route_ipc_call(IncomingCall call, const Resolver& resolver, std::string_view run_key,
                            const RouteTargets& targets);

}  // namespace velmo::shell::detail
