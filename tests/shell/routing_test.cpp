// The bridge's routing and the resolver, without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <latch>
#include <memory>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <shell/app.h>
#include <shell/invoke.h>
#include <shell/plugin.h>
#include <shell/runtime.h>

#include "page_data.h"
#include "routing.h"

namespace velmo::shell::detail {
namespace {

// The plugin name runs to the first bar and the command to the second; whatever follows is
// dropped. Without a bar the command is empty. A name without the exact lower-case prefix
// "plugin:" gives no result at all, which is different from a result with two empty pieces.
TEST(PluginCommandSplit, PiecesAfterPrefix) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"plugin:event|listen", std::pair<std::string, std::string>{"event", "listen"}},
      {"plugin:app", std::pair<std::string, std::string>{"app", ""}},
      {"plugin:app|name|extra|more", std::pair<std::string, std::string>{"app", "name"}},
      {"plugin:|x", std::pair<std::string, std::string>{"", "x"}},
      {"plugin:window|", std::pair<std::string, std::string>{"window", ""}},
      {"plugin:|", std::pair<std::string, std::string>{"", ""}},
      {"plugin:", std::pair<std::string, std::string>{"", ""}},
      {"Plugin:app|name", std::nullopt},
      {"plugin", std::nullopt},
      {"tts_speak", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = split_plugin_command(c.name);
    // Stops the test on a mismatch, so that c.expected is only read below when it holds a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->plugin, c.expected->first) << c.name;
      EXPECT_EQ(got->command, c.expected->second) << c.name;
    }
  }
}

// The scheme alone decides, and it is compared whole: port and path change nothing, and localhost
// under http is still remote.
TEST(AddressClassification, ServedSchemesAreLocalEverythingElseRemote) {
  const std::vector<std::string> served = {"velmo-app", "velmo-ipc"};
  EXPECT_EQ(classify_address("velmo-app://localhost/index.html", served)->context, CallContext::Local);
  EXPECT_EQ(classify_address("velmo-app://localhost:8080/x", served)->context, CallContext::Local);
  EXPECT_EQ(classify_address("velmo-ipc://localhost/", served)->context, CallContext::Local);
  const auto remote = classify_address("https://app.velmo.ir/app/trovella?x=1", served);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->context, CallContext::Remote);
  ASSERT_TRUE(remote->remote);
  EXPECT_EQ(remote->remote->hostname(), "app.velmo.ir");
  // Look-alikes of the local scheme are remote.
  EXPECT_EQ(classify_address("velmo-app2://localhost/", served)->context, CallContext::Remote);
  EXPECT_EQ(classify_address("http://localhost/", served)->context, CallContext::Remote);
  // An address that can't be read is neither local nor remote but an empty result, which the
  // router refuses like a call that was not admitted.
  EXPECT_FALSE(classify_address("", served));
  EXPECT_FALSE(classify_address("not a url", served));
}

// Three different refusals: no header at all, bytes that are not UTF-8, and text that is not an
// absolute URL.
TEST(OriginHeader, RefusalTexts) {
  EXPECT_EQ(read_origin_header(nullptr).error(), "missing Origin header");
  // In turn: a byte that never occurs in UTF-8, an overlong form of the slash, a surrogate half,
  // and a character cut after two of its three bytes.
  for (const char* bad : {"https://a\xff.example", "\xc0\xaf", "https://\xed\xa0\x80", "\xe2\x82"}) {
    EXPECT_EQ(read_origin_header(bad).error(), "Origin header value must be a string") << bad;
  }
  // Browsers send the word "null" for an opaque origin, so it has to be refused like any other
  // text that is no URL.
  for (const char* bad : {"null", "", "app.velmo.ir", "/relative"}) {
    EXPECT_EQ(read_origin_header(bad).error(), "Origin header is not a valid URL") << bad;
  }
  EXPECT_EQ(read_origin_header("https://app.velmo.ir").value(), "https://app.velmo.ir");
  // Valid UTF-8 beyond ASCII comes back byte for byte, with the host not rewritten to its ASCII
  // form.
  EXPECT_EQ(read_origin_header("https://\xc3\xa9.example").value(), "https://\xc3\xa9.example");
  EXPECT_EQ(read_origin_header("velmo-app://localhost").value(), "velmo-app://localhost");
}

// Upper case in the host and a written default port don't count: APP.velmo.ir:443 under https
// equals app.velmo.ir. Path, query and fragment are ignored, while another scheme, port or
// sub-domain makes a different origin.
TEST(SameOrigin, SchemeHostAndPort) {
  EXPECT_TRUE(same_origin("https://app.velmo.ir/a?b#c", "https://app.velmo.ir/other"));
  EXPECT_TRUE(same_origin("https://APP.velmo.ir:443/", "https://app.velmo.ir/"));
  EXPECT_FALSE(same_origin("https://app.velmo.ir/", "http://app.velmo.ir/"));
  EXPECT_FALSE(same_origin("https://app.velmo.ir/", "https://app.velmo.ir:8443/"));
  EXPECT_FALSE(same_origin("https://app.velmo.ir/", "https://www.velmo.ir/"));
  EXPECT_FALSE(same_origin("about:blank", "about:blank")) << "opaque origins never match";
  EXPECT_FALSE(same_origin("", "https://app.velmo.ir/"));
  // The same comparison as one text, for a verdict kept per document.
  EXPECT_EQ(origin_key("https://APP.velmo.ir:443/a?b#c"), "https://app.velmo.ir");
  EXPECT_EQ(origin_key("https://app.velmo.ir:8443/"), "https://app.velmo.ir:8443");
  EXPECT_EQ(origin_key("velmo-app://localhost/index.html"), "velmo-app://localhost");
  // An empty key means that there is no origin to compare. Two about:blank pages both give it
  // though same_origin tells them apart, so two empty keys must not be taken for a match.
  EXPECT_EQ(origin_key("about:blank"), "");
  EXPECT_EQ(origin_key("not an address"), "");
}

// Length counts as well as content: a key that is a prefix of the right one, or that extends it,
// is unequal.
TEST(InvokeKey, ComparesWholeKeys) {
  EXPECT_TRUE(keys_equal("00ff", "00ff"));
  EXPECT_FALSE(keys_equal("00fe", "00ff"));
  EXPECT_FALSE(keys_equal("00f", "00ff"));
  EXPECT_FALSE(keys_equal("00ff0", "00ff"));
  EXPECT_FALSE(keys_equal("", "00ff"));
}

TEST(PageErrorText, NulBytesNoLongerCutTheText) {
  using namespace std::string_literals;
  // The s suffix keeps the whole literal. Built from a plain char pointer, the string would end at
  // the NUL and the test would check nothing.
  const std::string refused = "Command velmo_app_ready\0x not allowed by ACL"s;
  const std::string carried = error_text_for_page(refused);
  EXPECT_EQ(carried, "Command velmo_app_ready\xEF\xBF\xBDx not allowed by ACL");
  // strlen stops at the first NUL, so equal lengths prove that none is left and the text survives
  // being passed as a C string.
  EXPECT_EQ(std::strlen(carried.c_str()), carried.size());
  EXPECT_EQ(error_text_for_page("plain text"), "plain text");
}

// A call is an array of one or two elements, the command's name first. Missing and null arguments
// both become an empty object.
TEST(CallText, CommandAndArguments) {
  auto call = read_call_text(R"(["tts_stop",{"a":1}])");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->command, "tts_stop");
  EXPECT_EQ(call->args, nlohmann::json::parse(R"({"a":1})"));
  for (const char* empty : {R"(["x"])", R"(["x",null])"}) {
    ASSERT_TRUE(read_call_text(empty).ok()) << empty;
    EXPECT_EQ(read_call_text(empty)->args, nlohmann::json::object()) << empty;
  }
  // Other argument values go on: the router refuses them with its own text.
  EXPECT_EQ(read_call_text(R"(["x",5])")->args, 5);

  // CALL_BAD_SHAPE is for valid JSON that is no call, CALL_NOT_JSON for text that doesn't parse.
  // Text after a complete call, as in the last row, makes the whole text invalid.
  const std::vector<std::pair<std::string, std::string_view>> refused = {
      {R"("text")", CALL_BAD_SHAPE}, {"[1,2]", CALL_BAD_SHAPE}, {"{}", CALL_BAD_SHAPE}, {"[]", CALL_BAD_SHAPE},
      {R"(["a",{},3])", CALL_BAD_SHAPE}, {"[", CALL_NOT_JSON}, {"", CALL_NOT_JSON}, {R"(["a",{}] x)", CALL_NOT_JSON},
  };
  for (const auto& [text, error] : refused) {
    const auto got = read_call_text(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error(), error) << text;
  }
}

// nested(2, "1") gives "[[1]]".
std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// The bound is inclusive: MAX_CALL_DEPTH levels are read and one more is refused. A recursive
// parser could run out of stack on deep input, so the depth has to be known before parsing.
TEST(PageJson, NestingAndSizeAreBoundedBeforeParsing) {
  EXPECT_TRUE(read_page_json(nested(MAX_CALL_DEPTH)).ok());
  EXPECT_EQ(read_page_json(nested(MAX_CALL_DEPTH + 1)).error(), CALL_TOO_DEEP);
  // Far past the bound: refused by the scan alone, never handed to the parser.
  EXPECT_EQ(read_page_json(nested(100000)).error(), CALL_TOO_DEEP);
  // The deep part may start anywhere, here in the value of an object.
  EXPECT_EQ(read_page_json(R"({"a":)" + nested(600, "1") + "}").error(), CALL_TOO_DEEP);
  // Brackets inside strings are text, escaped quotes included.
  const std::string in_text = "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]";
  // A scan that took the escaped quote in the middle for the end of the string would count the
  // 1000 braces after it as nesting and refuse the text.
  EXPECT_TRUE(read_page_json(in_text).ok());
  // Blanks alone are no JSON either, so this error shows that the size is checked before the
  // content.
  EXPECT_EQ(read_page_json(std::string(MAX_CALL_BYTES + 1, ' ')).error(), CALL_TOO_LARGE);
}

TEST(PageJson, LoneSurrogatesAndBrokenUtf8AreReadAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("a\ud800b")", "a" + fffd + "b"},
      {R"("\udc00")", fffd},
      {R"("\uD83D")", fffd},
      {R"("x\ud83d\ude00")", "x\xF0\x9F\x98\x80"},       // a pair stays one character
      {R"("\ud800\u0041")", fffd + "A"},                 // a high half before another escape
      {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
      {"\"a\xFF" "b\"", "a" + fffd + "b"},
      {"\"\xED\xA0\x80\"", fffd},                        // a surrogate written as UTF-8: one U+FFFD
      {"\"\xC3\"", fffd},                                // cut inside a character
      {"\"\xE2\x82\xAC\"", "\xE2\x82\xAC"},              // well-formed text is left alone
      {R"("\\ud800")", "\\ud800"},                       // an escaped backslash, not an escape
  };
  for (const auto& [text, want] : cases) {
    const auto got = read_page_json(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error();
    EXPECT_EQ(got.value(), want) << text;
  }
  // In a command name too: the call is read, and the router refuses the name.
  EXPECT_EQ(read_call_text(R"(["\ud800velmo"])")->command, fffd + "velmo");
}

// A fixture that records what the bridge hands on and what it answers.
struct Answer {
  // Stays false when the resolver is never called, which tells a dropped call from a refused one.
  bool given = false;
  bool ok = false;
  nlohmann::json value;
  std::string error;
};

// The hooks capture this and write into the members, and targets points at admit and commands. A
// test can therefore replace a hook by assigning to the member, with no need to touch targets.
// Each test gets a fresh fixture, so records and replaced hooks don't carry over.
class Routing : public ::testing::Test {
 protected:
  class RecordingPlugin : public Plugin {
   public:
    std::string_view name() const override { return "event"; }
    bool handle(InvokeRequest&& req, std::string_view command) override {
      seen.push_back(std::string(command));
      // False without an answer leaves the refusal to the router, which then says "Command emit
      // not found".
      if (command != "listen") return false;
      req.resolve("plugin answered");
      return true;
    }
    std::vector<std::string> seen;
  };

  Routing() {
    // Refuses any command with "denied" in its name and admits the rest. Queries are recorded
    // before the decision, so an empty list means that the hook was never asked.
    admit = [this](const AdmissionQuery& query) -> std::optional<AdmittingEntries> {
      queries.push_back({std::string(query.command), query.origin.context, std::string(query.window_label)});
      if (query.command.find("denied") != std::string_view::npos) return std::nullopt;
      // The 42 is a marker: finding it again in the handler shows that the entries were passed
      // along.
      return AdmittingEntries(std::make_shared<int>(42));
    };
    // Returning false without answering makes the router report the command as not found.
    commands = [this](InvokeRequest req) {
      handled.push_back(req.command());
      if (req.command() == "known") {
        entries_seen = req.admitting_entries();
        // args_object() is null for a payload of raw bytes, so "known" may only be called with
        // JSON arguments in these tests.
        req.resolve(nlohmann::json{{"echo", *req.args_object()}});
        return true;
      }
      return false;
    };
    targets.admit = &admit;
    targets.commands = &commands;
    // A null pointer stands for an unknown plugin and becomes "plugin tray not found" and the
    // like.
    targets.find_plugin = [this](std::string_view name) -> Plugin* { return name == "event" ? &plugin : nullptr; };
  }

  // The callback holds a reference to the answer, so the Answer must outlive the resolver and all
  // its copies.
  Resolver resolver_for(Answer& answer) {
    return Resolver([&answer](velmo::Result<nlohmann::json> result) {
      answer.given = true;
      answer.ok = result.ok();
      if (result.ok()) {
        answer.value = result.value();
      } else {
        answer.error = result.error();
      }
    });
  }

  // By default a call that passes the key check and comes from a remote page, since the address is
  // https and only velmo-app counts as served. Tests change single fields of the returned value to
  // get the other cases.
  IncomingCall call(std::string command, std::string key = "right-key") {
    IncomingCall c;
    c.command = std::move(command);
    c.args = nlohmann::json{{"x", 1}};
    c.key = std::move(key);
    c.origin = classify_address("https://app.velmo.ir/app", {"velmo-app"});
    c.webview_label = "main";
    return c;
  }

  // The answer is copied out as soon as routing returns, so this suits only hooks that answer
  // before they return.
  Answer route(std::string command, std::string key = "right-key") {
    Answer answer;
    route_ipc_call(call(std::move(command), std::move(key)), resolver_for(answer), "right-key", targets);
    return answer;
  }

  // Owns its strings, so a record stays valid after the hook has returned.
  struct Query {
    std::string command;
    CallContext context;
    std::string window;
  };
  AdmissionFn admit;
  std::function<bool(InvokeRequest)> commands;
  RecordingPlugin plugin;
  RouteTargets targets;
  std::vector<Query> queries;
  std::vector<std::string> handled;
  AdmittingEntries entries_seen;
};

// The key is checked before anything else. The caller gets no answer at all, not even a refusal,
// and neither the admission hook nor the handler learns of the call.
TEST_F(Routing, WrongKeyIsDroppedUnansweredWithOneLineThatHidesTheKey) {
  testing::internal::CaptureStderr();
  Answer answer;
  const auto outcome = route_ipc_call(call("known", "wrong-key"), resolver_for(answer), "right-key", targets);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome, RouteOutcome::KeyMismatch);
  EXPECT_FALSE(answer.given);
  EXPECT_TRUE(queries.empty()) << "the admission hook must not be asked";
  EXPECT_TRUE(handled.empty());
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("key"), std::string::npos);
  EXPECT_EQ(err.find("right-key"), std::string::npos) << err;
  EXPECT_EQ(err.find("wrong-key"), std::string::npos) << err;
}

TEST_F(Routing, AdmittedCommandReachesHandlerWithItsEntries) {
  const Answer answer = route("known");
  ASSERT_TRUE(answer.given);
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nlohmann::json::parse(R"({"echo":{"x":1}})"));
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].command, "known");
  EXPECT_EQ(queries[0].context, CallContext::Remote);
  EXPECT_EQ(queries[0].window, "main");
  ASSERT_TRUE(entries_seen);
  // The entries travel as an untyped shared pointer, so the handler's side has to cast back to the
  // type that the admission hook stored.
  EXPECT_EQ(*std::static_pointer_cast<const int>(entries_seen), 42);
}

// Admission comes first and its refusal quotes the full name. Only then is the plugin looked up,
// and then its command, which is quoted without the plugin part. For "plugin:event" that part is
// empty, hence the two spaces in the expected text.
TEST_F(Routing, RefusalTexts) {
  struct Case {
    const char* command;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"denied_thing", "Command denied_thing not allowed by ACL"},
      {"plugin:event|denied", "Command plugin:event|denied not allowed by ACL"},
      {"unknown_cmd", "Command unknown_cmd not found"},
      {"plugin:tray|set_icon", "plugin tray not found"},
      {"plugin:event|emit", "Command emit not found"},
      {"plugin:event", "Command  not found"},
      {"plugin:event|unlisten|listen", "Command unlisten not found"},
  };
  for (const auto& c : cases) {
    const Answer answer = route(c.command);
    ASSERT_TRUE(answer.given) << c.command;
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.error, c.error) << c.command;
  }
  EXPECT_EQ(route("plugin:event|listen").value, "plugin answered");
  // The third piece is dropped before the plugin is asked, so it sees plain "listen".
  EXPECT_EQ(route("plugin:event|listen|x").value, "plugin answered");
}

// Arguments that are no JSON object get what any call gets: the refusal of an unknown or refused
// name, or the handler, which sees the value unchanged.
TEST_F(Routing, ArgumentsThatAreNotAnObjectGoOnAsSent) {
  struct Case {
    const char* command;
    const char* error;  // nullptr: the handler answers
  };
  const std::vector<Case> cases = {
      {"denied_thing", "Command denied_thing not allowed by ACL"},
      {"unknown_cmd", "Command unknown_cmd not found"},
      {"plugin:tray|set_icon", "plugin tray not found"},
      {"plugin:event|emit", "Command emit not found"},
      {"known", nullptr},
      {"plugin:event|listen", nullptr},
  };
  // Null stays null on this path: it is read_call_text that turns null into an empty object, and
  // these calls are built without it.
  for (const auto& args : {nlohmann::json(5), nlohmann::json::array({1}), nlohmann::json("x"), nlohmann::json(nullptr)}) {
    for (const auto& c : cases) {
      Answer answer;
      auto incoming = call(c.command);
      incoming.args = args;
      route_ipc_call(std::move(incoming), resolver_for(answer), "right-key", targets);
      ASSERT_TRUE(answer.given) << c.command << " " << args.dump();
      if (c.error != nullptr) {
        EXPECT_EQ(answer.error, c.error) << args.dump();
      } else if (std::string_view(c.command) == "known") {
        // The extra parentheses are needed because the preprocessor doesn't see braces as grouping
        // and would split the macro's arguments at the comma.
        EXPECT_EQ(answer.value, (nlohmann::json{{"echo", args}})) << args.dump();
      } else {
        EXPECT_EQ(answer.value, "plugin answered") << args.dump();
      }
    }
  }
  // Raw bytes are a payload of their own and go on too.
  Answer answer;
  auto c = call("plugin:event|listen");
  c.args = std::vector<std::uint8_t>{1};
  route_ipc_call(std::move(c), resolver_for(answer), "right-key", targets);
  EXPECT_EQ(answer.value, "plugin answered");
}

// Without a readable address or a hook to ask, the call is refused with the same text as one that
// the hook turns down.
TEST_F(Routing, UnreadableAddressOrMissingHookRefuses) {
  Answer answer;
  auto c = call("known");
  c.origin.reset();
  route_ipc_call(std::move(c), resolver_for(answer), "right-key", targets);
  EXPECT_EQ(answer.error, "Command known not allowed by ACL");
  EXPECT_TRUE(handled.empty());

  AdmissionFn none;
  // The pointer is valid but the function behind it is empty, so a check for a null pointer alone
  // would not catch this case.
  targets.admit = &none;
  EXPECT_EQ(route("known").error, "Command known not allowed by ACL");
}

// The error is the one for a missing plugin, not the ACL text, and no query was recorded, so the
// call went past admission straight to the plugin lookup.
TEST_F(Routing, ChannelFetchSkipsTheHookButNotTheKey) {
  Answer answer = route("plugin:__channel|fetch");
  EXPECT_TRUE(queries.empty());
  EXPECT_EQ(answer.error, "plugin __channel not found");  // no channel plugin in this fixture
  testing::internal::CaptureStderr();
  // route returns a new Answer, so given is not left over from the first call.
  answer = route("plugin:__channel|fetch", "bad");
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answer.given);
}

// After a handler returns false the router must check whether an answer was already given: a
// second one would end the process, as the death test below shows.
TEST_F(Routing, HandlerThatAnswersAndReportsUnhandledIsNotAnsweredTwice) {
  commands = [](InvokeRequest req) {
    req.reject("own answer");
    return false;
  };
  EXPECT_EQ(route("anything").error, "own answer");
}

// Dropping a request neither answers it on the handler's behalf nor ends the process. The join
// makes sure that it is gone before the handler returns.
TEST_F(Routing, HandlerThatKeepsTheNameButDropsTheRequestLeavesItUnanswered) {
  commands = [](InvokeRequest req) {
    std::thread([moved = std::move(req)] {}).join();  // destroyed unanswered on another thread
    return true;
  };
  EXPECT_FALSE(route("anything").given);
}

// Copies of a resolver share one state: the worker answers through its copy and the original
// reports it as answered.
TEST(ResolverAnswer, FromAnotherThreadOnce) {
  std::atomic<int> deliveries{0};
  std::string got;
  Resolver resolver([&](velmo::Result<nlohmann::json> result) {
    ++deliveries;
    got = result.value().get<std::string>();
  });
  EXPECT_FALSE(resolver.answered());
  std::thread worker([copy = resolver] { copy.resolve("from worker"); });
  // The join also orders the worker's write to got before the read below; got is a plain string
  // and has no other protection.
  worker.join();
  EXPECT_TRUE(resolver.answered());
  EXPECT_EQ(deliveries.load(), 1);
  EXPECT_EQ(got, "from worker");
}

// Each statement runs in a child process, and the text is looked for in what that process writes
// to stderr. The second case shows that moving a request keeps the fact that it was answered.
TEST(ResolverAnswerDeathTest, SecondAnswerEndsTheProcess) {
  EXPECT_DEATH(
      {
        Resolver resolver([](velmo::Result<nlohmann::json>) {});
        resolver.resolve(nullptr);
        resolver.reject("again");
      },
      "answered a second time");
  EXPECT_DEATH(
      {
        Resolver resolver([](velmo::Result<nlohmann::json>) {});
        InvokeRequest request(InvokeRequest::Parts{"cmd", nlohmann::json::object(), "main", nullptr, nullptr, resolver});
        request.reject("first");
        InvokeRequest moved = std::move(request);
        moved.resolve(1);
      },
      "answered a second time");
}

// The two null pointers in Parts leave the request without an app, so calls that need one must
// return an error.
TEST(InvokeRequestShape, BytesOrObject) {
  Resolver resolver([](velmo::Result<nlohmann::json>) {});
  InvokeRequest bytes(InvokeRequest::Parts{"c", std::vector<std::uint8_t>{1, 2}, "main", nullptr, nullptr, resolver});
  EXPECT_TRUE(bytes.has_bytes_payload());
  // Null tells a handler that the payload is bytes, so it has to check before dereferencing.
  EXPECT_EQ(bytes.args_object(), nullptr);
  EXPECT_EQ(bytes.bytes_payload()->size(), 2u);
  EXPECT_FALSE(bytes.current_url().ok());  // no app: an error, not a crash
  EXPECT_FALSE(bytes.window().show().ok());
}

}  // namespace
}  // namespace velmo::shell::detail

namespace velmo::shell {
namespace {

// Polls every millisecond for up to ten seconds. False means the time ran out, which lets a test
// report a failure where a plain wait would hang.
bool wait_for(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(TaskRuntime, BlockingTasksNeverWaitForEachOther) {
  // More blocking tasks than worker threads, each waiting until all of them run at once:
  // this finishes only when the blocking pool grows beyond the workers.
  constexpr int count = 64;
  Runtime runtime;
  // Shared ownership, because after a timeout the test goes on while tasks may still be using the
  // latch and the counter.
  auto together = std::make_shared<std::latch>(count);
  auto finished = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < count; ++i) {
    runtime.spawn_blocking([together, finished] {
      together->arrive_and_wait();
      ++*finished;
    });
  }
  EXPECT_TRUE(wait_for([&] { return finished->load() == count; }));
}

TEST(TaskRuntime, WorkersRunTasksOffTheCallingThreadWhileBlockingWorkWaits) {
  Runtime runtime;
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto blocked = std::make_shared<std::atomic<int>>(0);
  // Blocking work that holds its threads must not hold up the workers.
  for (int i = 0; i < 8; ++i) {
    runtime.spawn_blocking([release, blocked] {
      ++*blocked;
      while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  // A plain value, written before ran is set and read only after ran was seen true. That order is
  // what keeps the two threads from racing on it.
  auto ran_on = std::make_shared<std::thread::id>();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  runtime.spawn([ran_on, ran] {
    *ran_on = std::this_thread::get_id();
    *ran = true;
  });
  EXPECT_TRUE(wait_for([&] { return ran->load(); }));
  EXPECT_NE(*ran_on, std::this_thread::get_id());
  // release is still false here, so none of the eight can have finished: reaching 8 means that all
  // of them hold a thread at the same time.
  EXPECT_TRUE(wait_for([&] { return blocked->load() == 8; }));
  *release = true;
}

TEST(AppBuildDeathTest, NoDisplayIsFatalWithTheShellMessage) {
  // The environment is changed in the child process only, so other tests keep their display. The ^
  // ties the message to the start of the child's stderr, so any output before it fails the test.
  EXPECT_DEATH(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("GDK_BACKEND", "x11", 1);
        App::build(ShellOptions{});
      },
      "^error while running velmo desktop shell: ");
}

}  // namespace
}  // namespace velmo::shell
