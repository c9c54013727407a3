// The admission table driven through the bridge's own routing, wired to the capability's check
// the way the program wires them: what a page sees for each caller and command.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <shell/admission.h>
#include <shell/invoke.h>
#include <shell/plugin.h>

#include "capability_fixture.h"
#include "routing.h"

namespace {

using namespace capability_fixture;
namespace shell = velmo::shell;

// Application commands the dispatcher answers (the three zilvo_ ones have no handler).
const std::set<std::string> kDispatched = {
    "tts_available", "tts_speak", "tts_stop", "velmo_app_ready", "velmo_gate_open", "velmo_gate_show",
    "velmo_open_app_window", "velmo_open_window", "velmo_signin_forget", "velmo_signin_forget_here",
    "velmo_signin_mint", "velmo_signin_share", "velmo_signin_state", "velmo_update_begin", "velmo_update_chunk",
    "velmo_update_install", "velmo_window_ctl"};

struct Caller {
  std::string label;    // of the calling web view and of its window
  std::string address;  // "local" for the shell's own pages, "unreadable", or a URL
};

// The page-visible result: "app:<cmd>", "plugin:<name>:<cmd>", or the refusal text.
struct Outcome {
  std::string text;
  std::vector<std::string> entry_sources;  // "local" or the origin pattern of each admitting entry
};

std::vector<std::string> sources_of(const shell::InvokeRequest& request) {
  std::vector<std::string> s;
  const auto* rules = static_cast<const AdmittedEntries*>(request.admitting_entries().get());
  if (rules == nullptr) return s;
  for (std::size_t i = 0; i < rules->size(); ++i) {
    const AccessRule& r = (*rules)[i];
    s.push_back(r.context.remote ? r.context.remote->source : "local");
  }
  return s;
}

// Stands for a registered facility: it takes every command and records it.
class RecordingPlugin : public shell::Plugin {
 public:
  RecordingPlugin(std::string name, Outcome& out) : name_(std::move(name)), out_(out) {}
  std::string_view name() const override { return name_; }
  bool handle(shell::InvokeRequest&& req, std::string_view command) override {
    out_.text = "plugin:" + name_ + ":" + std::string(command);
    out_.entry_sources = sources_of(req);
    return true;
  }

 private:
  std::string name_;
  Outcome& out_;
};

// The capability's check as the program hands it to the shell.
std::optional<shell::AdmittingEntries> admit_with_table(const shell::AdmissionQuery& query) {
  auto admitted = admit(*table(), query.command, query.origin.context == shell::CallContext::Local,
                        query.origin.remote ? &*query.origin.remote : nullptr, query.window_label, query.webview_label);
  if (!admitted) return std::nullopt;
  return shell::AdmittingEntries(admitted_handle(table(), *admitted));
}

Outcome call(const Caller& caller, std::string_view command) {
  Outcome out;
  std::optional<shell::CallOrigin> origin;
  if (caller.address == "local") {
    origin = shell::CallOrigin{shell::CallContext::Local, std::nullopt};
  } else if (caller.address != "unreadable") {
    auto parsed = weburl::parse(caller.address);
    EXPECT_TRUE(parsed.ok()) << caller.address;
    if (parsed.ok()) origin = shell::CallOrigin{shell::CallContext::Remote, parsed.value()};
  }

  const shell::AdmissionFn admission = admit_with_table;
  std::map<std::string, RecordingPlugin, std::less<>> plugins;
  for (const char* name : {"path", "event", "window", "webview", "app", "resources", "image", "menu", "__channel"}) {
    plugins.emplace(name, RecordingPlugin(name, out));
  }
  const std::function<bool(shell::InvokeRequest)> commands = [&out](shell::InvokeRequest request) {
    if (!kDispatched.contains(request.command())) return false;
    out.text = "app:" + request.command();
    out.entry_sources = sources_of(request);
    return true;
  };
  shell::detail::RouteTargets targets;
  targets.admit = &admission;
  targets.find_plugin = [&plugins](std::string_view name) -> shell::Plugin* {
    const auto found = plugins.find(name);
    return found == plugins.end() ? nullptr : &found->second;
  };
  targets.commands = &commands;

  shell::detail::IncomingCall incoming;
  incoming.command = std::string(command);
  incoming.args = nlohmann::json::object();
  incoming.key = "run-key";
  incoming.origin = origin;
  incoming.webview_label = caller.label;
  const shell::Resolver resolver(
      [&out](velmo::Result<nlohmann::json> answer) { out.text = answer.ok() ? "resolved" : answer.error(); });
  shell::detail::route_ipc_call(std::move(incoming), resolver, "run-key", targets);
  return out;
}

const std::string kPanel = "https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10";
const std::vector<std::string> kPlatformEntries = {"https://app.velmo.ir", "https://*.velmo.ir"};

TEST(Admission, PanelInMainWindowAdmittedThroughPlatformAndSubDomainEntries) {
  const Outcome out = call({"main", kPanel}, "plugin:app|version");
  EXPECT_EQ(out.text, "plugin:app:version");
  EXPECT_EQ(out.entry_sources, kPlatformEntries);
}

TEST(Admission, EveryApplicationCommandFromThePanel) {
  for (const std::string& command : kAppCommands) {
    const Outcome out = call({"main", kPanel}, command);
    if (command.starts_with("zilvo_")) {
      // Admitted (not refused by the capability), but nothing handles it.
      EXPECT_EQ(out.text, "Command " + command + " not found");
    } else {
      EXPECT_EQ(out.text, "app:" + command);
      EXPECT_EQ(out.entry_sources, kPlatformEntries) << command;
    }
  }
}

TEST(Admission, EveryApplicationCommandFromAFurtherWindowIsRefused) {
  for (const std::string& command : kAppCommands) {
    EXPECT_EQ(call({"velmo-game", kPanel}, command).text, "Command " + command + " not allowed by ACL");
  }
  EXPECT_EQ(call({"velmo-game", kPanel}, "tts_available").text,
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
    const Outcome out = call({row.label, kPanel}, "velmo_app_ready");
    EXPECT_EQ(out.text, row.admitted ? "app:velmo_app_ready" : "Command velmo_app_ready not allowed by ACL")
        << '"' << row.label.substr(0, 40) << '"';
  }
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
    const Outcome out = call({"main", row.address}, "velmo_signin_state");
    if (row.entries.empty()) {
      EXPECT_EQ(out.text, "Command velmo_signin_state not allowed by ACL") << row.address;
    } else {
      EXPECT_EQ(out.text, "app:velmo_signin_state") << row.address;
      EXPECT_EQ(out.entry_sources, row.entries) << row.address;
    }
  }
}

TEST(Admission, LocalPageAdmittedThroughTheLocalEntryOnly) {
  const Outcome out = call({"main", "local"}, "velmo_app_ready");
  EXPECT_EQ(out.text, "app:velmo_app_ready");
  EXPECT_EQ(out.entry_sources, std::vector<std::string>{"local"});
  EXPECT_EQ(call({"velmo-game", "local"}, "velmo_app_ready").text,
            "Command velmo_app_ready not allowed by ACL");
  EXPECT_EQ(call({"main", "local"}, "plugin:window|close").text,
            "Command plugin:window|close not allowed by ACL");
}

TEST(Admission, CallWhoseAddressCannotBeReadIsRefused) {
  EXPECT_EQ(call({"main", "unreadable"}, "velmo_app_ready").text, "Command velmo_app_ready not allowed by ACL");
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
  for (const Row& row : rows) EXPECT_EQ(call({"main", kPanel}, row.command).text, row.outcome) << row.command;
}

TEST(Admission, EveryTrayCommandPassesButNoTrayPluginIsRegistered) {
  int tray = 0;
  for (const std::string& key : expected_keys()) {
    if (!key.starts_with("plugin:tray|")) continue;
    ++tray;
    EXPECT_EQ(call({"main", kPanel}, key).text, "plugin tray not found") << key;
    EXPECT_EQ(call({"private-x", "local"}, key).text, "plugin tray not found") << key;
  }
  EXPECT_EQ(tray, 12);
}

TEST(Admission, BadInputNeverCrashes) {
  const std::string long_name(1 << 20, 'a');
  const std::string inputs[] = {
      ""s, long_name, "plugin:" + long_name, "plugin:app|" + long_name, "\xff\xfe\xfd"s, "plugin:\xc3("s,
      "velmo_app_ready\0"s, "\0velmo_app_ready"s, "plugin:app\0|version"s, "plugin:app|version\0"s,
      "plugin:\0"s, std::string(1000, '|'), "plugin:" + std::string(1000, '|'), "\xed\xa0\x80"s, "\xf4\x90\x80\x80"s};
  const Caller callers[] = {{"main", kPanel},   {"main", "local"},    {"", kPanel},
                            {"\xff"s, "local"}, {long_name, kPanel}, {"private-\0"s, "https://a.velmo.ir/\xff"}};
  for (const Caller& caller : callers) {
    for (const std::string& command : inputs) {
      const Outcome out = call(caller, command);
      EXPECT_TRUE(out.text.starts_with("Command ") && out.text.ends_with(" not allowed by ACL"))
          << out.text.substr(0, 60);
    }
  }
}

}  // namespace
