#include "config/access.h"

#include <algorithm>
#include <array>

#include "velmo/platform.h"

namespace velmo::config {
namespace {

constexpr std::array<std::string_view, 3> kWindowPatterns = {"main", "velmo-skarn-*", "private-*"};

Result<wildcard::WildcardPattern> compile_label(std::string_view text) {
  auto compiled = wildcard::wildcard_pattern_new(text);
  if (auto* error = std::get_if<std::string>(&compiled)) return make_err(*error);
  return std::get<wildcard::WildcardPattern>(std::move(compiled));
}

Result<urlpattern::RemoteAddressPattern> compile_origin(std::string_view text) {
  auto compiled = urlpattern::url_pattern_parse(text);
  if (auto* error = std::get_if<std::string>(&compiled)) return make_err(*error);
  return std::get<urlpattern::RemoteAddressPattern>(std::move(compiled));
}

Result<AccessRule> make_entry(std::optional<std::string_view> origin_pattern) {
  AccessRule rule;
  for (std::string_view text : kWindowPatterns) {
    auto label = compile_label(text);
    if (!label) return Err{label.error()};
    rule.windows.push_back(std::move(*label));
  }
  if (origin_pattern) {
    auto origin = compile_origin(*origin_pattern);
    if (!origin) return Err{origin.error()};
    rule.context = RuleContext{RuleContextKind::Remote, std::move(*origin)};
  } else {
    rule.context = RuleContext{RuleContextKind::Local, std::nullopt};
  }
  return rule;
}

bool context_passes(const RuleContext& context, bool is_local, const weburl::Url* remote) {
  if (context.kind == RuleContextKind::Local) return is_local;
  return !is_local && remote != nullptr && context.remote && urlpattern::url_pattern_test(*context.remote, *remote);
}

bool any_matches(const std::vector<wildcard::WildcardPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [label](const auto& pattern) { return wildcard::wildcard_pattern_match(pattern, label); });
}

// The name as valid UTF-8: every byte that does not start a well-formed sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    }
    bool well_formed = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; well_formed && k < length; ++k) {
      const unsigned char next = byte(i + k);
      const unsigned char min = k == 1 ? low : 0x80;
      const unsigned char max = k == 1 ? high : 0xBF;
      well_formed = next >= min && next <= max;
    }
    if (well_formed) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

CapabilityOrigins platform_capability_origins() {
  return {std::string(PLATFORM_ORIGIN), std::string(PLATFORM_SECOND_HOST), std::string(PLATFORM_DOMAIN)};
}

Result<std::vector<AccessRule>> capability_entries(const CapabilityOrigins& origins) {
  const std::string second_host = "https://" + origins.second_host;
  const std::string sub_domains = "https://*." + origins.domain;
  const std::optional<std::string_view> contexts[4] = {std::nullopt, origins.platform_origin, second_host, sub_domains};
  std::vector<AccessRule> entries;
  for (const auto& origin : contexts) {
    auto entry = make_entry(origin);
    if (!entry) return Err{entry.error()};
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<std::shared_ptr<const AccessTable>> build_access_table(const ResolvedCommands& commands,
                                                              const CapabilityOrigins& origins) {
  // Each key gets entries of its own, compiled afresh, as if every key were granted on its own.
  const auto fill = [&origins](const std::vector<std::string>& keys) -> Result<AccessRules> {
    AccessRules rules;
    for (const auto& key : keys) {
      auto entries = capability_entries(origins);
      if (!entries) return Err{entries.error()};
      rules.insert_or_assign(key, std::move(*entries));
    }
    return rules;
  };
  auto allowed = fill(commands.allowed);
  if (!allowed) return Err{allowed.error()};
  auto denied = fill(commands.denied);
  if (!denied) return Err{denied.error()};
  return std::shared_ptr<const AccessTable>(std::make_shared<AccessTable>(std::move(*allowed), std::move(*denied), true));
}

const std::vector<AccessRule>* find_access_rules(const AccessRules& rules, std::string_view command) {
  const auto found = rules.find(command);
  return found == rules.end() ? nullptr : &found->second;
}

std::optional<std::vector<AccessRule>> admit(const AccessTable& table, std::string_view command, bool is_local,
                                             const weburl::Url* remote, std::string_view window_label,
                                             std::string_view webview_label) {
  const std::lock_guard guard(table.lock());
  // A denied key refuses whatever the allowed side says.
  if (find_access_rules(table.denied_commands, command) != nullptr) return std::nullopt;
  const std::vector<AccessRule>* rules = find_access_rules(table.allowed_commands, command);
  if (rules == nullptr) return std::nullopt;
  std::vector<AccessRule> kept;
  for (const AccessRule& rule : *rules) {
    if (!context_passes(rule.context, is_local, remote)) continue;
    if (any_matches(rule.webviews, webview_label) || any_matches(rule.windows, window_label)) kept.push_back(rule);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::string refusal_not_allowed(std::string_view command) { return "Command " + valid_utf8(command) + " not allowed by ACL"; }
std::string refusal_plugin_not_found(std::string_view plugin) { return "plugin " + valid_utf8(plugin) + " not found"; }
std::string refusal_command_not_found(std::string_view command) { return "Command " + valid_utf8(command) + " not found"; }

std::optional<PluginCall> split_plugin_command(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return PluginCall{rest, {}};
  const std::string_view after = rest.substr(bar + 1);
  return PluginCall{rest.substr(0, bar), after.substr(0, after.find('|'))};
}

CallDecision decide_call(const AccessTable& table, std::string_view command, bool is_local, const weburl::Url* remote,
                         std::string_view window_label, std::string_view webview_label,
                         std::span<const std::string_view> registered_plugins) {
  auto rules = admit(table, command, is_local, remote, window_label, webview_label);
  if (!rules) return Refused{refusal_not_allowed(command)};
  if (const auto plugin_call = split_plugin_command(command)) {
    const bool registered = std::find(registered_plugins.begin(), registered_plugins.end(), plugin_call->plugin) !=
                            registered_plugins.end();
    if (!registered) return Refused{refusal_plugin_not_found(plugin_call->plugin)};
    return ToPlugin{std::string(plugin_call->plugin), std::string(plugin_call->command), std::move(*rules)};
  }
  return ToApp{std::string(command), std::move(*rules)};
}

}  // namespace velmo::config
