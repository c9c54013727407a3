#include "config/access.h"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>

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
  auto entries = capability_entries(origins);
  if (!entries) return Err{entries.error()};
  const auto fill = [&entries](const std::vector<std::string>& keys) {
    AccessRules rules;
    for (const auto& key : keys) rules.insert_or_assign(key, *entries);
    return rules;
  };
  return std::shared_ptr<const AccessTable>(
      std::make_shared<AccessTable>(fill(commands.allowed), fill(commands.denied), true));
}

std::size_t AdmittedEntries::size() const { return static_cast<std::size_t>(std::popcount(kept_)); }

const AccessRule& AdmittedEntries::operator[](std::size_t n) const {
  std::uint64_t bits = kept_;
  for (; n > 0; --n) bits &= bits - 1;  // drop the lowest n entries
  return (*rules_)[static_cast<std::size_t>(std::countr_zero(bits))];
}

AccessTable::AccessTable(AccessRules allowed, AccessRules denied, bool app_manifest)
    : allowed_commands(std::move(allowed)), denied_commands(std::move(denied)), has_app_manifest(app_manifest) {
  for (const auto& [key, rules] : allowed_commands) {
    if (rules.size() > AdmittedEntries::MAX_ENTRIES) throw std::length_error("too many access entries under " + key);
    if (rules.size() > STORED_UP_TO) continue;
    std::vector<AdmittedEntries>& all = combinations_[&rules];
    const std::uint64_t count = std::uint64_t{1} << rules.size();
    all.reserve(count);
    for (std::uint64_t kept = 0; kept < count; ++kept) all.emplace_back(&rules, kept);
  }
}

const AdmittedEntries* AccessTable::stored(const AdmittedEntries& admitted) const {
  const auto found = combinations_.find(admitted.rules());
  if (found == combinations_.end() || admitted.kept() >= found->second.size()) return nullptr;
  return &found->second[admitted.kept()];
}

const std::vector<AccessRule>* find_access_rules(const AccessRules& rules, std::string_view command) {
  const auto found = rules.find(command);
  return found == rules.end() ? nullptr : &found->second;
}

std::optional<AdmittedEntries> admit(const AccessTable& table, std::string_view command, bool is_local,
                                     const weburl::Url* remote, std::string_view window_label,
                                     std::string_view webview_label) {
  const std::lock_guard guard(table.lock());
  // A denied key refuses whatever the allowed side says.
  if (!table.denied_commands.empty() && find_access_rules(table.denied_commands, command) != nullptr) {
    return std::nullopt;
  }
  const std::vector<AccessRule>* rules = find_access_rules(table.allowed_commands, command);
  if (rules == nullptr) return std::nullopt;
  std::uint64_t kept = 0;
  for (std::size_t i = 0; i < rules->size(); ++i) {
    const AccessRule& rule = (*rules)[i];
    // Both tests must pass; the label test is the cheaper one, so it goes first.
    if (!any_matches(rule.webviews, webview_label) && !any_matches(rule.windows, window_label)) continue;
    if (context_passes(rule.context, is_local, remote)) kept |= std::uint64_t{1} << i;
  }
  if (kept == 0) return std::nullopt;
  return AdmittedEntries(rules, kept);
}

std::shared_ptr<const AdmittedEntries> admitted_handle(const std::shared_ptr<const AccessTable>& table,
                                                       const AdmittedEntries& admitted) {
  if (const AdmittedEntries* own = table->stored(admitted)) return std::shared_ptr<const AdmittedEntries>(table, own);
  return std::make_shared<const AdmittedEntries>(admitted);
}

}  // namespace velmo::config
