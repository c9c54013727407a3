#include "routing.h"

#include <cstdio>
#include <utility>

#include <glib.h>
#include <weburl/url.h>

namespace velmo::shell::detail {

namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

std::string fill(std::string_view pattern, std::string_view value) {
  std::string out;
  const auto at = pattern.find("{}");
  out.append(pattern.substr(0, at));
  out.append(value);
  out.append(pattern.substr(at + 2));
  return out;
}

}  // namespace

std::optional<PluginCommand> split_plugin_command(std::string_view full_name) {
  if (full_name.substr(0, PLUGIN_PREFIX.size()) != PLUGIN_PREFIX) return std::nullopt;
  std::string_view rest = full_name.substr(PLUGIN_PREFIX.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return PluginCommand{std::string(rest), std::string()};
  std::string_view second = rest.substr(bar + 1);
  // Pieces after a second "|" are dropped.
  second = second.substr(0, second.find('|'));
  return PluginCommand{std::string(rest.substr(0, bar)), std::string(second)};
}

std::optional<CallOrigin> classify_address(std::string_view address,
                                           const std::vector<std::string>& served_schemes) {
  auto parsed = weburl::parse(address);
  if (!parsed.ok()) return std::nullopt;
  const weburl::Url& url = parsed.value();
  for (const auto& scheme : served_schemes) {
    if (url.scheme() == scheme) return CallOrigin{CallContext::Local, std::nullopt};
  }
  return CallOrigin{CallContext::Remote, url};
}

velmo::Result<std::string> read_origin_header(const char* value) {
  if (value == nullptr) return velmo::Err{std::string("missing Origin header")};
  const std::string_view text(value);
  if (!g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) return velmo::Err{std::string("Origin header value must be a string")};
  if (!weburl::parse(text).ok()) return velmo::Err{std::string("Origin header is not a valid URL")};
  return std::string(text);
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto left = weburl::parse(a);
  const auto right = weburl::parse(b);
  if (!left.ok() || !right.ok()) return false;
  const weburl::Url& l = left.value();
  const weburl::Url& r = right.value();
  // Scheme, host and port, for the shell's own schemes too (whose origins the URL standard
  // leaves opaque); an address without a host has no origin to share.
  return l.has_host() && r.has_host() && l.scheme() == r.scheme() && l.hostname() == r.hostname() &&
         l.port_text() == r.port_text();
}

std::string origin_key(std::string_view address) {
  const auto parsed = weburl::parse(address);
  if (!parsed.ok() || !parsed.value().has_host()) return std::string();
  const weburl::Url& url = parsed.value();
  std::string key = url.scheme() + "://" + url.hostname();
  if (url.port()) key += ":" + url.port_text();
  return key;
}

void report_key_mismatch() {
  std::fputs("[velmo-shell] page call dropped: invoke key mismatch\n", stderr);
}

std::string error_text_for_page(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') {
      out.append("\xEF\xBF\xBD");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool keys_equal(std::string_view given, std::string_view expected) {
  unsigned diff = given.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
    diff |= a ^ static_cast<unsigned char>(expected[i]);
  }
  return diff == 0;
}

RouteOutcome route_ipc_call(IncomingCall call, const Resolver& resolver, std::string_view run_key,
                            const RouteTargets& targets) {
  // The per-run key keeps out every frame but the top one; a mismatch is dropped silently.
  if (!keys_equal(call.key, run_key)) {
    report_key_mismatch();
    return RouteOutcome::KeyMismatch;
  }

  const bool channel_fetch = call.command == CHANNEL_FETCH_COMMAND;
  AdmittingEntries entries;
  if (!channel_fetch) {
    std::optional<AdmittingEntries> admitted;
    if (call.origin && targets.admit && *targets.admit) {
      const AdmissionQuery query{call.command, *call.origin, call.webview_label, call.webview_label};
      admitted = (*targets.admit)(query);
    }
    if (!admitted) {
      resolver.reject(fill("Command {} not allowed by ACL", call.command));
      return RouteOutcome::Refused;
    }
    entries = std::move(*admitted);
  }

  // Arguments go on as the page sent them, any JSON value: every handler's readers treat a
  // value that is not an object as one without members.
  const auto plugin_name = split_plugin_command(call.command);
  InvokeRequest request(InvokeRequest::Parts{std::move(call.command), std::move(call.args),
                                             std::move(call.webview_label), call.app, std::move(entries),
                                             resolver, std::move(call.document_address)});
  if (plugin_name) {
    Plugin* plugin = targets.find_plugin ? targets.find_plugin(plugin_name->plugin) : nullptr;
    if (plugin == nullptr) {
      resolver.reject(fill("plugin {} not found", plugin_name->plugin));
      return RouteOutcome::Refused;
    }
    if (!plugin->handle(std::move(request), plugin_name->command)) {
      if (!resolver.answered()) resolver.reject(fill("Command {} not found", plugin_name->command));
      return RouteOutcome::Refused;
    }
    return RouteOutcome::Handled;
  }

  const std::string name = request.command();
  if (targets.commands == nullptr || !*targets.commands || !(*targets.commands)(std::move(request))) {
    if (!resolver.answered()) resolver.reject(fill("Command {} not found", name));
    return RouteOutcome::Refused;
  }
  return RouteOutcome::Handled;
}

}  // namespace velmo::shell::detail
