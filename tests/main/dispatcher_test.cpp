// The dispatcher over requests built without a display: which names it takes, that each taken
// request is answered exactly once, and the page-facing texts of the signal and instance commands.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <shell/invoke.h>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "test_env.h"

namespace velmo::app {
namespace {

using nlohmann::json;
using testing::platform_host;

// Every answer a request received, in order.
struct Answers {
  // A list rather than a single slot, so a second answer shows up as a size of 2 instead of
  // overwriting the first.
  std::vector<velmo::Result<json>> received;
};

// What one dispatch left behind. The two members are checked apart, because a name can be turned
// down and still, wrongly, be answered.
struct Call {
  // Shared with the resolver's callback, so the list outlives whichever of the two goes first.
  // Copying a Call copies the pointer, not the answers.
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  bool taken = false;
};

// Builds a request with no app and hands it to the dispatcher. The tests look at the answers as
// soon as this returns, so an answer that came later would be counted as missing. The arguments
// may be JSON or a vector of bytes; left out, they are an empty object, which holds no keys,
// rather than null.
Call dispatch(std::string command, shell::InvokeArgs args = json::object(), std::string label = "main") {
  Call call;
  // Designated initialisers have to follow the order in which Parts declares its members.
  shell::InvokeRequest::Parts parts{
      .command = std::move(command),
      .args = std::move(args),
      .webview_label = std::move(label),
      .app = nullptr,
      .admitting_entries = nullptr,
      .resolver = shell::Resolver([answers = call.answers](velmo::Result<json> answer) {
        // Appends without checking for an earlier answer; counting is left to the tests.
        answers->received.push_back(std::move(answer));
      }),
  };
  // The request is moved in, so from here on the answers can be seen only through the shared list.
  call.taken = dispatch_command(shell::InvokeRequest(std::move(parts)));
  return call;
}

// Gives the error text when there is exactly one answer and it is an error. Otherwise it gives a
// placeholder that equals no expected text, so the caller's comparison fails too and names the
// case.
std::string only_error(const Call& call) {
  EXPECT_EQ(call.answers->received.size(), 1u);
  // The expectation above records a failure but doesn't stop, so this guard keeps the index off an
  // empty list. It also catches a single successful answer, which passes the size check.
  if (call.answers->received.size() != 1 || call.answers->received[0].ok()) return "<no single error>";
  return call.answers->received[0].error();
}

// Names are matched whole and exactly: a capital letter, a trailing space, or only the beginning
// of a name such as velmo_gate_open is enough to miss.
TEST(Dispatcher, NamesOutsideTheTableAreLeftUnanswered) {
  for (const char* name : {"Tts_stop", "tts_stop ", "velmo_gate", "zilvo_devtools", "zilvo_private_window",
                           "zilvo_set_options", ""}) {
    const Call call = dispatch(name);
    EXPECT_FALSE(call.taken) << name;
    // An error answer such as "unknown command" would fail here even though the call was reported
    // as not taken.
    EXPECT_TRUE(call.answers->received.empty()) << name;
  }
}

// Walks the table itself, so a command added there is covered without a change to this test.
TEST(Dispatcher, EveryTableNameIsTakenAndAnsweredOnce) {
  for (const CommandEntry& entry : COMMAND_TABLE) {
    // The two keys let commands that need an address or a text get past reading them. A command
    // that needs another key answers with an argument error, which counts as its one answer; what
    // the answer says is not checked here.
    const Call call = dispatch(std::string(entry.name), json{{"url", "x"}, {"text", "x"}});
    EXPECT_TRUE(call.taken) << entry.name;
    EXPECT_EQ(call.answers->received.size(), 1u) << entry.name;
  }
}

TEST(Dispatcher, SigninCommandsReadTheirArgumentBeforeRefusingAnUntrustedCaller) {
  // Without an app no caller is trusted: every sign-in command answers "no", except that a
  // missing or wrong-typed argument is reported first.
  for (const char* name : {"velmo_signin_state", "velmo_signin_forget", "velmo_signin_forget_here"}) {
    EXPECT_EQ(only_error(dispatch(name)), "no") << name;
    EXPECT_EQ(only_error(dispatch(name, json::object(), "private-1")), "no") << name;
  }
  // With the argument present and of the right type, reading passes and the refusal is what
  // remains.
  EXPECT_EQ(only_error(dispatch("velmo_signin_mint", json{{"access", "token"}}, "private-1")), "no");
  EXPECT_EQ(only_error(dispatch("velmo_signin_share", json{{"ticket", "ticket"}})), "no");
  // The same caller without the key gets the argument error instead of "no", which pins the order
  // of the two checks.
  EXPECT_EQ(only_error(dispatch("velmo_signin_mint", json::object(), "private-1")),
            "invalid args `access` for command `velmo_signin_mint`: command velmo_signin_mint missing required key access");
  EXPECT_EQ(only_error(dispatch("velmo_signin_share", json{{"ticket", 5}})),
            "invalid args `ticket` for command `velmo_signin_share`: invalid type: integer `5`, expected a string");
}

TEST(Dispatcher, SignalsRefuseACallerWhoseAddressIsUnknown) {
  // Without an app the caller's address can't be had, so no caller is trusted.
  EXPECT_EQ(only_error(dispatch("velmo_gate_open")), "gate: not the application's own page");
  // Another window label changes nothing: the refusal is the same as for "main".
  EXPECT_EQ(only_error(dispatch("velmo_gate_show", json::object(), "private-1")),
            "gate: not the application's own page");
  EXPECT_EQ(only_error(dispatch("velmo_app_ready")), "ready: not the application's own page");
}

TEST(Dispatcher, UpdateCommandsRefuseAnUntrustedCallerBeforeReadingArguments) {
  // Arguments that would fail to read, or to decode, never get that far.
  const std::string refused = "update: not the application's own page";
  // A bytes payload holds no keys. A command that read its arguments first would report that, as
  // velmo_open_app_window does, instead of refusing.
  EXPECT_EQ(only_error(dispatch("velmo_update_begin", std::vector<std::uint8_t>{1})), refused);
  EXPECT_EQ(only_error(dispatch("velmo_update_begin", json{{"filename", "x.deb"}}, "velmo-skarn-1")), refused);
  // The "-" is not in the standard base64 alphabet, so decoding this chunk would fail if it were
  // reached.
  EXPECT_EQ(only_error(dispatch("velmo_update_chunk", json{{"data", "QUJ-"}})), refused);
  EXPECT_EQ(only_error(dispatch("velmo_update_install", json::object(), "private-1")), refused);
}

// The checks follow one another: the payload must have keys, the key must be there, it must be a
// string, the string must parse as an address, and the host must be accepted. Each case passes the
// checks before the one it fails.
TEST(Dispatcher, AppInstanceArgumentAndAddressErrors) {
  EXPECT_EQ(only_error(dispatch("velmo_open_app_window", std::vector<std::uint8_t>{1, 2, 3})),
            "invalid args `url` for command `velmo_open_app_window`: command velmo_open_app_window expected a "
            "value for key url but the IPC call used a bytes payload");
  EXPECT_EQ(only_error(dispatch("velmo_open_app_window")),
            "invalid args `url` for command `velmo_open_app_window`: command velmo_open_app_window missing "
            "required key url");
  EXPECT_EQ(only_error(dispatch("velmo_open_app_window", json{{"url", 7}})),
            "invalid args `url` for command `velmo_open_app_window`: invalid type: integer `7`, expected a string");
  // These two texts carry no command name, unlike those of velmo_open_window, which begin with
  // "velmo_open_window: ".
  EXPECT_EQ(only_error(dispatch("velmo_open_app_window", json{{"url", "just some words"}})), "bad address");
  EXPECT_EQ(only_error(dispatch("velmo_open_app_window", json{{"url", "https://example.com/app/x"}})),
            "foreign host refused");
}

// Arguments that are no JSON object hold no member: a command that reads one misses its
// required key, one that reads none answers as it always does. Each is answered once.
TEST(Dispatcher, ArgumentsThatAreNotAnObjectHoldNoMembers) {
  // Builds the missing-key text. For "tts_speak" and "text" it gives "invalid args `text` for
  // command `tts_speak`: command tts_speak missing required key text". The first piece must be a
  // std::string, since two plain C strings can't be joined with +.
  const auto missing = [](const char* command, const char* key) {
    return std::string("invalid args `") + key + "` for command `" + command + "`: command " + command +
           " missing required key " + key;
  };
  struct Case {
    const char* command;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"velmo_open_app_window", missing("velmo_open_app_window", "url")},
      {"velmo_window_ctl", missing("velmo_window_ctl", "op")},
      {"velmo_open_window", missing("velmo_open_window", "url")},
      {"velmo_gate_open", "gate: not the application's own page"},
      {"velmo_app_ready", "ready: not the application's own page"},
      {"tts_speak", missing("tts_speak", "text")},
  };
  // The array wraps an object that does have "url" and "op", and the string equals a key's name,
  // so a lookup that searched inside elements or compared text would be caught.
  for (const json& args : {json(5), json::array({json{{"url", "x"}, {"op", "close"}}}), json("url"), json(nullptr),
                           json(true)}) {
    for (const Case& c : cases) {
      const Call call = dispatch(c.command, args);
      EXPECT_TRUE(call.taken) << c.command;
      EXPECT_EQ(only_error(call), c.error) << c.command << " " << args.dump();
    }
  }
}

// The window commands read every argument before they act, so each bad argument is answered
// (once) before any window is touched; without an app a well-formed call ends at the shell's
// "no app" text, which shows that the reading passed.
TEST(Dispatcher, WindowCommandArgumentErrors) {
  // Expected wherever reading and checking both pass, since the call then gets as far as needing a
  // window.
  const std::string no_app = "the request has no app";
  struct Case {
    const char* name;
    const char* command;
    // Holds either JSON or bytes, so the bytes cases sit in the same table.
    shell::InvokeArgs args;
    std::string error;
  };
  // For velmo_window_ctl the type of op is checked first, then width and height, and only then
  // whether op is a known word: "Size" with a height of "x" reports the height, while "Size" alone
  // is an unknown op. Null counts as absent for optional arguments but is a type error for op. Op
  // words are matched exactly, without trimming or folding case. For velmo_open_window an address
  // on the platform's host is still refused over http, while https with port 8443 passes.
  const std::vector<Case> cases = {
      {"ctl without op", "velmo_window_ctl", json::object(),
       "invalid args `op` for command `velmo_window_ctl`: command velmo_window_ctl missing required key op"},
      {"ctl op null", "velmo_window_ctl", json{{"op", nullptr}},
       "invalid args `op` for command `velmo_window_ctl`: invalid type: null, expected a string"},
      {"ctl width as text fails even close", "velmo_window_ctl", json{{"op", "close"}, {"width", "640"}},
       "invalid args `width` for command `velmo_window_ctl`: invalid type: string \"640\", expected a number"},
      {"ctl height as boolean fails front", "velmo_window_ctl", json{{"op", "front"}, {"height", true}},
       "invalid args `height` for command `velmo_window_ctl`: invalid type: boolean `true`, expected a number"},
      {"ctl op read before width", "velmo_window_ctl", json{{"op", 3}, {"width", "x"}},
       "invalid args `op` for command `velmo_window_ctl`: invalid type: integer `3`, expected a string"},
      {"ctl bad size before an unknown op", "velmo_window_ctl", json{{"op", "Size"}, {"height", "x"}},
       "invalid args `height` for command `velmo_window_ctl`: invalid type: string \"x\", expected a number"},
      {"ctl bytes", "velmo_window_ctl", std::vector<std::uint8_t>{1},
       "invalid args `op` for command `velmo_window_ctl`: command velmo_window_ctl expected a value for key op "
       "but the IPC call used a bytes payload"},
      {"ctl Size", "velmo_window_ctl", json{{"op", "Size"}}, "velmo_window_ctl: unknown op"},
      {"ctl close with a trailing space", "velmo_window_ctl", json{{"op", "close "}, {"width", 5}},
       "velmo_window_ctl: unknown op"},
      {"ctl close reaches the window", "velmo_window_ctl", json{{"op", "close"}, {"width", nullptr}}, no_app},
      {"ctl size reaches the window", "velmo_window_ctl", json{{"op", "size"}, {"width", 100}}, no_app},
      {"open without url", "velmo_open_window", json::object(),
       "invalid args `url` for command `velmo_open_window`: command velmo_open_window missing required key url"},
      {"open width as text", "velmo_open_window", json{{"url", "x"}, {"width", "wide"}},
       "invalid args `width` for command `velmo_open_window`: invalid type: string \"wide\", expected a number"},
      {"open height as array", "velmo_open_window", json{{"url", "x"}, {"height", json::array()}},
       "invalid args `height` for command `velmo_open_window`: invalid type: array, expected a number"},
      {"open label as number", "velmo_open_window", json{{"url", "x"}, {"label", 1}},
       "invalid args `label` for command `velmo_open_window`: invalid type: integer `1`, expected a string"},
      {"open title as object", "velmo_open_window", json{{"url", "x"}, {"title", json::object()}},
       "invalid args `title` for command `velmo_open_window`: invalid type: object, expected a string"},
      {"open arguments read before the address", "velmo_open_window", json{{"url", "plain words"}, {"title", 2}},
       "invalid args `title` for command `velmo_open_window`: invalid type: integer `2`, expected a string"},
      {"open bytes", "velmo_open_window", std::vector<std::uint8_t>{1},
       "invalid args `url` for command `velmo_open_window`: command velmo_open_window expected a value for key url "
       "but the IPC call used a bytes payload"},
      {"open plain words", "velmo_open_window", json{{"url", "plain words"}}, "velmo_open_window: bad address"},
      {"open foreign", "velmo_open_window", json{{"url", "https://example.com/"}},
       "velmo_open_window: foreign host refused"},
      {"open http", "velmo_open_window", json{{"url", "http://" + platform_host() + "/g"}},
       "velmo_open_window: foreign host refused"},
      {"open null options pass", "velmo_open_window",
       json{{"url", "https://" + platform_host() + ":8443/g"}, {"width", nullptr}, {"label", nullptr},
            {"title", nullptr}},
       no_app},
  };
  for (const Case& c : cases) {
    const Call call = dispatch(c.command, c.args);
    // A call with bad arguments still counts as taken; false is kept for names outside the table.
    EXPECT_TRUE(call.taken) << c.name;
    EXPECT_EQ(only_error(call), c.error) << c.name;
  }
}

}  // namespace
}  // namespace velmo::app
