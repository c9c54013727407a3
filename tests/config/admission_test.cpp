#include <gtest/gtest.h>

#include "capability_fixture.h"

namespace {

using namespace capability_fixture;

TEST(AccessTable, HoldsExactlyTheListedKeysInByteOrder) {
  const auto t = table();
  std::vector<std::string> keys;
  for (const auto& [key, rules] : t->allowed_commands) keys.push_back(key);
  EXPECT_EQ(keys.size(), 112u);
  EXPECT_EQ(keys, expected_keys());
  EXPECT_TRUE(t->denied_commands.empty());
  EXPECT_TRUE(t->has_app_manifest);
}

TEST(AccessTable, EveryKeyHasTheFourEntries) {
  const auto t = table();
  const std::vector<std::string> window_patterns = {"main", "velmo-skarn-*", "private-*"};
  const char* remote_sources[] = {nullptr, "https://app.velmo.ir", "https://www.velmo.ir", "https://*.velmo.ir"};
  const void* first_pattern = nullptr;
  for (const auto& [key, rules] : t->allowed_commands) {
    ASSERT_EQ(rules.size(), 4u) << key;
    for (std::size_t i = 0; i < 4; ++i) {
      const AccessRule& rule = rules[i];
      EXPECT_FALSE(rule.scope_id.has_value());
      EXPECT_TRUE(rule.webviews.empty());
      std::vector<std::string> windows;
      for (const auto& w : rule.windows) windows.push_back(w.text());
      EXPECT_EQ(windows, window_patterns) << key;
      if (i == 0) {
        EXPECT_EQ(rule.context.kind, RuleContextKind::Local) << key;
        EXPECT_FALSE(rule.context.remote.has_value());
      } else {
        ASSERT_EQ(rule.context.kind, RuleContextKind::Remote) << key;
        ASSERT_TRUE(rule.context.remote.has_value());
        EXPECT_EQ(rule.context.remote->source, remote_sources[i]) << key;
        ASSERT_NE(rule.context.remote->pattern, nullptr);
      }
    }
    // The patterns are compiled once for the whole table: every key's entry shares them.
    if (first_pattern == nullptr) {
      first_pattern = rules[1].context.remote->pattern.get();
    } else {
      EXPECT_EQ(rules[1].context.remote->pattern.get(), first_pattern) << key;
    }
  }
}

TEST(AccessTable, FindAccessRulesIsWholeNameAndCaseSensitive) {
  const auto t = table();
  EXPECT_NE(find_access_rules(t->allowed_commands, "velmo_app_ready"), nullptr);
  for (const std::string& name : {"Velmo_app_ready"s, "velmo_app_read"s, "velmo_app_ready "s, "velmo_app_ready\0"s,
                                 "plugin:app|Version"s, "plugin:app|"s, ""s}) {
    EXPECT_EQ(find_access_rules(t->allowed_commands, name), nullptr) << name;
  }
}

TEST(Admission, WebViewLabelAloneDoesNotAdmit) {
  // The capability names no web-view pattern, so a web view labelled "main" in another window is refused.
  const auto panel = weburl::parse("https://app.velmo.ir/app/trovella");
  ASSERT_TRUE(panel.ok());
  EXPECT_FALSE(admit(*table(), "tts_stop", false, &panel.value(), "velmo-game", "main").has_value());
  EXPECT_TRUE(admit(*table(), "tts_stop", false, &panel.value(), "main", "velmo-game").has_value());
}

TEST(Admission, DeniedKeyRefusesEvenWhenAllowed) {
  const auto entries = capability_entries(kOrigins);
  ASSERT_TRUE(entries.ok());
  AccessRules allowed;
  allowed.emplace("velmo_app_ready", entries.value());
  allowed.emplace("tts_stop", entries.value());
  AccessRules denied;
  denied.emplace("velmo_app_ready", std::vector<AccessRule>{});
  const AccessTable t(std::move(allowed), std::move(denied), true);
  EXPECT_FALSE(admit(t, "velmo_app_ready", true, nullptr, "main", "main").has_value());
  EXPECT_TRUE(admit(t, "tts_stop", true, nullptr, "main", "main").has_value());
}

TEST(Admission, WebViewPatternAdmitsByTheWebViewLabel) {
  auto entries = capability_entries(kOrigins);
  ASSERT_TRUE(entries.ok());
  std::vector<AccessRule> rules = {entries.value()[0]};
  rules[0].windows.clear();
  rules[0].webviews.push_back(std::get<wildcard::WildcardPattern>(wildcard::wildcard_pattern_new("panel-?")));
  AccessRules allowed;
  allowed.emplace("tts_stop", rules);
  const AccessTable t(std::move(allowed), {}, true);
  EXPECT_TRUE(admit(t, "tts_stop", true, nullptr, "any", "panel-1").has_value());
  EXPECT_FALSE(admit(t, "tts_stop", true, nullptr, "main", "panel-12").has_value());
}

TEST(Admission, OriginPatternThatDoesNotCompileIsAnError) {
  const CapabilityOrigins broken{"https://app.velmo.ir", "www.velmo.ir", "velmo.ir/{"};
  EXPECT_FALSE(capability_entries(broken).ok());
  EXPECT_FALSE(build_access_table(ResolvedCommands{{"tts_stop"}, {}}, broken).ok());
}

}  // namespace
