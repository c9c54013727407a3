// The dispatcher over requests built without a display: which names it takes, that each taken
// request is answered exactly once, and the page-facing texts of the signal and instance commands.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <shell/invoke.h>

#include "app/commands.h"
#include "app/dispatcher.h"

namespace velmo::app {
namespace {

using nlohmann::json;

// Every answer a request received, in order.
struct Answers {
  std::vector<velmo::Result<json>> received;
};

struct Call {
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  bool taken = false;
};

Call dispatch(std::string command, shell::InvokeArgs args = json::object(), std::string label = "main") {
  Call call;
  shell::InvokeRequest::Parts parts{
      .command = std::move(command),
      .args = std::move(args),
      .webview_label = std::move(label),
      .app = nullptr,
      .admitting_entries = nullptr,
      .resolver = shell::Resolver([answers = call.answers](velmo::Result<json> answer) {
        answers->received.push_back(std::move(answer));
      }),
  };
  call.taken = dispatch_command(shell::InvokeRequest(std::move(parts)));
  return call;
}

std::string only_error(const Call& call) {
  EXPECT_EQ(call.answers->received.size(), 1u);
  if (call.answers->received.size() != 1 || call.answers->received[0].ok()) return "<no single error>";
  return call.answers->received[0].error();
}

TEST(Dispatcher, NamesOutsideTheTableAreLeftUnanswered) {
  for (const char* name : {"Tts_stop", "tts_stop ", "velmo_gate", "zilvo_devtools", "zilvo_private_window",
                           "zilvo_set_options", ""}) {
    const Call call = dispatch(name);
    EXPECT_FALSE(call.taken) << name;
    EXPECT_TRUE(call.answers->received.empty()) << name;
  }
}

TEST(Dispatcher, EveryTableNameIsTakenAndAnsweredOnce) {
  for (const CommandEntry& entry : COMMAND_TABLE) {
    const Call call = dispatch(std::string(entry.name), json{{"url", "x"}, {"text", "x"}});
    EXPECT_TRUE(call.taken) << entry.name;
    EXPECT_EQ(call.answers->received.size(), 1u) << entry.name;
  }
}

TEST(Dispatcher, CommandsNotInThisBuildSayWhich) {
  EXPECT_EQ(only_error(dispatch("tts_speak", json{{"text", "salam"}})), "tts_speak: not available in this build");
  EXPECT_EQ(only_error(dispatch("velmo_window_ctl")), "velmo_window_ctl: not available in this build");
  EXPECT_EQ(only_error(dispatch("velmo_signin_forget_here")), "velmo_signin_forget_here: not available in this build");
}

TEST(Dispatcher, SignalsRefuseACallerWhoseAddressIsUnknown) {
  // Without an app the caller's address can't be had, so no caller is trusted.
  EXPECT_EQ(only_error(dispatch("velmo_gate_open")), "gate: not the application's own page");
  EXPECT_EQ(only_error(dispatch("velmo_gate_show", json::object(), "private-1")),
            "gate: not the application's own page");
  EXPECT_EQ(only_error(dispatch("velmo_app_ready")), "ready: not the application's own page");
}

TEST(Dispatcher, AppInstanceArgumentAndAddressErrors) {
  EXPECT_EQ(only_error(dispatch("velmo_open_app_window", std::vector<std::uint8_t>{1, 2, 3})),
            "invalid args `url` for command `velmo_open_app_window`: command velmo_open_app_window expected a "
            "value for key url but the IPC call used a bytes payload");
  EXPECT_EQ(only_error(dispatch("velmo_open_app_window")),
            "invalid args `url` for command `velmo_open_app_window`: command velmo_open_app_window missing "
            "required key url");
  EXPECT_EQ(only_error(dispatch("velmo_open_app_window", json{{"url", 7}})),
            "invalid args `url` for command `velmo_open_app_window`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(only_error(dispatch("velmo_open_app_window", json{{"url", "just some words"}})), "bad address");
  EXPECT_EQ(only_error(dispatch("velmo_open_app_window", json{{"url", "https://example.com/app/x"}})),
            "foreign host refused");
}

}  // namespace
}  // namespace velmo::app
