#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config/access.h"
#include "config/manifests.h"

namespace {

using namespace velmo::config;
using namespace std::string_literals;

// The capability's origins, fixed here so the tests do not depend on the build's settings.
const CapabilityOrigins kOrigins{"https://app.velmo.ir", "www.velmo.ir", "velmo.ir"};

std::shared_ptr<const AccessTable> table() {
  static const std::shared_ptr<const AccessTable> built = [] {
    auto resolved = resolve_grants(build_permission_manifests(), capability_grants());
    EXPECT_TRUE(resolved.ok());
    auto t = build_access_table(resolved.value(), kOrigins);
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
    return t.value();
  }();
  return built;
}

const std::vector<std::string> kAppCommands = {
      "tts_available", "tts_speak", "tts_stop", "velmo_app_ready", "velmo_gate_open", "velmo_gate_show",
      "velmo_open_app_window", "velmo_open_window", "velmo_signin_forget", "velmo_signin_forget_here",
      "velmo_signin_mint", "velmo_signin_share", "velmo_signin_state", "velmo_update_begin", "velmo_update_chunk",
      "velmo_update_install", "velmo_window_ctl", "zilvo_devtools", "zilvo_private_window", "zilvo_set_options"};

// The 112 keys the capability gives, as listed by group.
std::vector<std::string> expected_keys() {
  std::vector<std::string> keys = kAppCommands;
  const std::pair<const char*, std::vector<const char*>> plugins[] = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
               "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                  "title"}},
  };
  for (const auto& [plugin, commands] : plugins) {
    for (const char* command : commands) keys.push_back("plugin:"s + plugin + "|" + command);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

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
    // Each key holds patterns of its own.
    if (first_pattern == nullptr) {
      first_pattern = rules[1].context.remote->pattern.get();
    } else {
      EXPECT_NE(rules[1].context.remote->pattern.get(), first_pattern) << key;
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

// --- admission table ---

const char* const kRegisteredPlugins[] = {"path", "event", "window", "webview", "app", "resources", "image", "menu",
                                          "channel"};
// Application commands the dispatcher answers (the three zilvo_ ones have no handler).
const std::set<std::string> kDispatched = {
    "tts_available", "tts_speak", "tts_stop", "velmo_app_ready", "velmo_gate_open", "velmo_gate_show",
    "velmo_open_app_window", "velmo_open_window", "velmo_signin_forget", "velmo_signin_forget_here",
    "velmo_signin_mint", "velmo_signin_share", "velmo_signin_state", "velmo_update_begin", "velmo_update_chunk",
    "velmo_update_install", "velmo_window_ctl"};

struct Caller {
  std::string window;
  std::string webview;
  std::string address;  // "local" for the shell's own pages, else a URL (parsed as the bridge would)
};

// The page-visible result: "app:<cmd>", "plugin:<name>:<cmd>", or the refusal text. Application
// commands without a handler end as "Command {} not found", as the dispatcher reports them.
struct Outcome {
  std::string text;
  std::vector<std::string> entry_sources;  // "local" or the origin pattern of each admitting entry
};

Outcome call(const Caller& caller, std::string_view command) {
  std::optional<weburl::Url> remote;
  const bool local = caller.address == "local";
  if (!local) {
    auto parsed = weburl::parse(caller.address);
    EXPECT_TRUE(parsed.ok()) << caller.address;
    if (parsed.ok()) remote = parsed.value();
  }
  std::vector<std::string_view> plugins(std::begin(kRegisteredPlugins), std::end(kRegisteredPlugins));
  const CallDecision decision = decide_call(*table(), command, local, remote ? &*remote : nullptr, caller.window,
                                            caller.webview, plugins);
  Outcome out;
  const auto sources = [](const std::vector<AccessRule>& rules) {
    std::vector<std::string> s;
    for (const auto& r : rules) s.push_back(r.context.remote ? r.context.remote->source : "local");
    return s;
  };
  if (const auto* refused = std::get_if<Refused>(&decision)) {
    out.text = refused->text;
  } else if (const auto* plugin = std::get_if<ToPlugin>(&decision)) {
    out.text = "plugin:" + plugin->plugin + ":" + plugin->command;
    out.entry_sources = sources(plugin->rules);
  } else {
    const auto& app = std::get<ToApp>(decision);
    out.text = kDispatched.contains(app.command) ? "app:" + app.command : refusal_command_not_found(app.command);
    out.entry_sources = sources(app.rules);
  }
  return out;
}

const std::string kPanel = "https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10";
const std::vector<std::string> kPlatformEntries = {"https://app.velmo.ir", "https://*.velmo.ir"};

TEST(Admission, PanelInMainWindowAdmittedThroughPlatformAndSubDomainEntries) {
  const Outcome out = call({"main", "main", kPanel}, "plugin:app|version");
  EXPECT_EQ(out.text, "plugin:app:version");
  EXPECT_EQ(out.entry_sources, kPlatformEntries);
}

TEST(Admission, EveryApplicationCommandFromThePanel) {
  for (const std::string& command : kAppCommands) {
    const Outcome out = call({"main", "main", kPanel}, command);
    if (command.starts_with("zilvo_")) {
      EXPECT_EQ(out.text, "Command " + command + " not found") << "admitted, but nothing handles it";
    } else {
      EXPECT_EQ(out.text, "app:" + command);
    }
    EXPECT_EQ(out.entry_sources, kPlatformEntries) << command;
  }
}

TEST(Admission, EveryApplicationCommandFromAFurtherWindowIsRefused) {
  for (const std::string& command : kAppCommands) {
    EXPECT_EQ(call({"velmo-game", "velmo-game", kPanel}, command).text, "Command " + command + " not allowed by ACL");
  }
  EXPECT_EQ(call({"velmo-game", "velmo-game", kPanel}, "tts_available").text,
            "Command tts_available not allowed by ACL");
}

TEST(Admission, WindowLabels) {
  struct Row {
    std::string label;
    bool admitted;
  };
  const Row rows[] = {
      {"main", true},           {"Main", false},          {"MAIN", false},         {"main ", false},
      {" main", false},         {"main2", false},         {"mai", false},          {"velmo-game", false},
      {"velmo-skarn-", true},   {"velmo-skarn-x", true},  {"velmo-skarn", false},  {"Velmo-skarn-x", false},
      {"private-", true},       {"private-a/b", true},    {"private-a", true},     {"private", false},
      {"xprivate-a", false},    {"", false},              {".main", false},        {"main\0"s, false},
      {"private-\xff\xfe"s, true}, {"velmo-skarn-\0x"s, true}, {std::string(100000, 'm'), false},
      {"private-" + std::string(100000, 'z'), true},
  };
  for (const Row& row : rows) {
    // The window label decides; the web view carries a label that matches no window pattern.
    const Outcome out = call({row.label, "wv", kPanel}, "velmo_app_ready");
    EXPECT_EQ(out.text, row.admitted ? "app:velmo_app_ready" : "Command velmo_app_ready not allowed by ACL")
        << '"' << row.label.substr(0, 40) << '"';
  }
}

TEST(Admission, WebViewLabelAloneDoesNotAdmit) {
  // The capability names no web-view pattern, so a web view labelled "main" in another window is refused.
  EXPECT_EQ(call({"velmo-game", "main", kPanel}, "tts_stop").text, "Command tts_stop not allowed by ACL");
}

TEST(Admission, PageOrigins) {
  struct Row {
    std::string address;
    std::vector<std::string> entries;  // empty: refused
  };
  const std::vector<std::string> www = {"https://www.velmo.ir", "https://*.velmo.ir"};
  const std::vector<std::string> sub = {"https://*.velmo.ir"};
  const Row rows[] = {
      {"https://app.velmo.ir", kPlatformEntries},
      {"https://app.velmo.ir/", kPlatformEntries},
      {"https://app.velmo.ir:443/app/trovella", kPlatformEntries},  // the default port written out
      {"https://APP.Velmo.IR/Some/Path?q=1#frag", kPlatformEntries},
      {"https://user:secret@app.velmo.ir/x", kPlatformEntries},
      {"https://app.velmo.ir.:443/", {}},  // a trailing dot is another host
      {"https://app.velmo.ir:8443/", {}},
      {"https://app.velmo.ir:80/", {}},
      {"http://app.velmo.ir/", {}},
      {"http://app.velmo.ir:443/", {}},
      {"wss://app.velmo.ir/", {}},
      {"https://velmo.ir/", {}},
      {"https://www.velmo.ir/", www},
      {"https://www.velmo.ir:8443/", {}},
      {"https://a.b.velmo.ir/deep/page", sub},
      {"https://x.app.velmo.ir/", sub},
      {"https://evilvelmo.ir/", {}},
      {"https://app.velmo.ir.evil.com/", {}},
      {"https://appvelmo.ir/", {}},
      {"https://velmo.ir.evil.com/", {}},
      {"https://app-velmo.ir/", {}},
      {"https://127.0.0.1/", {}},
      {"file:///index.html", {}},
      {"data:text/html,hi", {}},
  };
  for (const Row& row : rows) {
    const Outcome out = call({"main", "main", row.address}, "velmo_signin_state");
    if (row.entries.empty()) {
      EXPECT_EQ(out.text, "Command velmo_signin_state not allowed by ACL") << row.address;
    } else {
      EXPECT_EQ(out.text, "app:velmo_signin_state") << row.address;
      EXPECT_EQ(out.entry_sources, row.entries) << row.address;
    }
  }
}

TEST(Admission, LocalPageAdmittedThroughTheLocalEntryOnly) {
  const Outcome out = call({"main", "main", "local"}, "velmo_app_ready");
  EXPECT_EQ(out.text, "app:velmo_app_ready");
  EXPECT_EQ(out.entry_sources, std::vector<std::string>{"local"});
  EXPECT_EQ(call({"velmo-game", "velmo-game", "local"}, "velmo_app_ready").text,
            "Command velmo_app_ready not allowed by ACL");
  EXPECT_EQ(call({"main", "main", "local"}, "plugin:window|close").text,
            "Command plugin:window|close not allowed by ACL");
}

TEST(Admission, RemoteCallWithoutAnAddressIsRefused) {
  const std::vector<std::string_view> plugins(std::begin(kRegisteredPlugins), std::end(kRegisteredPlugins));
  const auto decision = decide_call(*table(), "velmo_app_ready", false, nullptr, "main", "main", plugins);
  ASSERT_TRUE(std::holds_alternative<Refused>(decision));
  EXPECT_EQ(std::get<Refused>(decision).text, "Command velmo_app_ready not allowed by ACL");
}

TEST(Admission, FacilityCommands) {
  struct Row {
    std::string command;
    std::string outcome;
  };
  const Row rows[] = {
      {"plugin:app|version", "plugin:app:version"},
      {"plugin:app|shell_version", "plugin:app:shell_version"},
      {"plugin:window|is_fullscreen", "plugin:window:is_fullscreen"},
      {"plugin:webview|webview_size", "plugin:webview:webview_size"},
      {"plugin:resources|close", "plugin:resources:close"},
      {"plugin:event|listen", "plugin:event:listen"},
      {"plugin:menu|set_enabled", "plugin:menu:set_enabled"},
      // Outside the default sets: no key.
      {"plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:window|set_enabled", "Command plugin:window|set_enabled not allowed by ACL"},
      {"plugin:app|app_hide", "Command plugin:app|app_hide not allowed by ACL"},
      {"plugin:webview|print", "Command plugin:webview|print not allowed by ACL"},
      {"plugin:webview|create_webview_window", "Command plugin:webview|create_webview_window not allowed by ACL"},
      // Malformed plugin names.
      {"plugin:app", "Command plugin:app not allowed by ACL"},
      {"plugin:app|", "Command plugin:app| not allowed by ACL"},
      {"plugin:app|version|extra", "Command plugin:app|version|extra not allowed by ACL"},
      {"plugin:app|version|", "Command plugin:app|version| not allowed by ACL"},
      {"plugin:|version", "Command plugin:|version not allowed by ACL"},
      {"Plugin:app|version", "Command Plugin:app|version not allowed by ACL"},
      {"plugin:App|version", "Command plugin:App|version not allowed by ACL"},
      {"plugin:app|version ", "Command plugin:app|version  not allowed by ACL"},
      {"app|version", "Command app|version not allowed by ACL"},
      {"version", "Command version not allowed by ACL"},
      {"plugin:core|version", "Command plugin:core|version not allowed by ACL"},
  };
  for (const Row& row : rows) EXPECT_EQ(call({"main", "main", kPanel}, row.command).text, row.outcome) << row.command;
}

TEST(Admission, EveryTrayCommandPassesButNoTrayPluginIsRegistered) {
  int tray = 0;
  for (const std::string& key : expected_keys()) {
    if (!key.starts_with("plugin:tray|")) continue;
    ++tray;
    EXPECT_EQ(call({"main", "main", kPanel}, key).text, "plugin tray not found") << key;
    EXPECT_EQ(call({"private-x", "private-x", "local"}, key).text, "plugin tray not found") << key;
  }
  EXPECT_EQ(tray, 12);
}

TEST(Admission, BadInputNeverCrashes) {
  const std::string long_name(1 << 20, 'a');
  const std::string inputs[] = {
      ""s, long_name, "plugin:" + long_name, "plugin:app|" + long_name, "\xff\xfe\xfd"s, "plugin:\xc3("s,
      "velmo_app_ready\0"s, "\0velmo_app_ready"s, "plugin:app\0|version"s, "plugin:app|version\0"s,
      "plugin:\0"s, std::string(1000, '|'), "plugin:" + std::string(1000, '|'), "\xed\xa0\x80"s, "\xf4\x90\x80\x80"s};
  const Caller callers[] = {{"main", "main", kPanel},      {"main", "main", "local"},
                            {"", "", kPanel},              {"\xff"s, "\0"s, "local"},
                            {long_name, long_name, kPanel}, {"private-\0"s, ""s, "https://a.velmo.ir/\xff"}};
  for (const Caller& caller : callers) {
    for (const std::string& command : inputs) {
      const Outcome out = call(caller, command);
      EXPECT_TRUE(out.text.starts_with("Command ") && out.text.ends_with(" not allowed by ACL"))
          << out.text.substr(0, 60);
    }
  }
}

TEST(Admission, RefusalTextsAreValidUtf8) {
  EXPECT_EQ(refusal_not_allowed("tts\xff"s), "Command tts\xEF\xBF\xBD not allowed by ACL");
  EXPECT_EQ(refusal_not_allowed("a\xc3"s), "Command a\xEF\xBF\xBD not allowed by ACL");
  EXPECT_EQ(refusal_not_allowed("\xed\xa0\x80"s), "Command \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD not allowed by ACL");
  EXPECT_EQ(refusal_not_allowed("caf\xc3\xa9 \xf0\x9f\x8d\x83"s), "Command caf\xc3\xa9 \xf0\x9f\x8d\x83 not allowed by ACL");
  EXPECT_EQ(refusal_not_allowed("nul\0here"s), "Command nul\0here not allowed by ACL"s);
  EXPECT_EQ(refusal_plugin_not_found("tray"), "plugin tray not found");
  EXPECT_EQ(refusal_command_not_found("zilvo_devtools"), "Command zilvo_devtools not found");
}

TEST(Admission, PluginNameSplit) {
  struct Row {
    std::string name;
    std::optional<std::pair<std::string, std::string>> split;
  };
  const Row rows[] = {
      {"plugin:app|version", std::pair{"app"s, "version"s}},
      {"plugin:app", std::pair{"app"s, ""s}},
      {"plugin:app|version|extra|more", std::pair{"app"s, "version"s}},
      {"plugin:|", std::pair{""s, ""s}},
      {"plugin:", std::pair{""s, ""s}},
      {"plugin", std::nullopt},
      {"Plugin:app|x", std::nullopt},
      {"velmo_app_ready", std::nullopt},
  };
  for (const Row& row : rows) {
    const auto split = split_plugin_command(row.name);
    ASSERT_EQ(split.has_value(), row.split.has_value()) << row.name;
    if (split) {
      EXPECT_EQ(std::string(split->plugin), row.split->first) << row.name;
      EXPECT_EQ(std::string(split->command), row.split->second) << row.name;
    }
  }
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
