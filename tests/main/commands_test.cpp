// The dispatcher's pure rules: name matching, argument reading and its texts, the trusted caller,
// the app-instance address check and the main window's permission decision.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/commands.h"
#include "test_env.h"
#include "velmo/platform.h"

namespace velmo::app {
namespace {

using nlohmann::json;
using testing::platform_host;
using testing::upper;

TEST(FindCommand, MatchesWholeNamesExactly) {
  std::set<std::string_view> names;
  for (const CommandEntry& entry : COMMAND_TABLE) {
    // Each entry is looked up by its own name and must come back with its own id. If two entries
    // shared a name but not an id, one of them would fail here.
    const CommandEntry* found = find_command(entry.name);
    ASSERT_NE(found, nullptr) << entry.name;
    EXPECT_EQ(found->id, entry.id) << entry.name;
    names.insert(entry.name);
  }
  // The set drops duplicates, so equal sizes prove that the names are unique, even where two
  // entries have the same id.
  EXPECT_EQ(names.size(), COMMAND_TABLE.size()) << "every name appears once";

  // Near misses of real names: other case, a blank before or after, a name cut short such as
  // "velmo_gate", and one with an extra character. A lookup by prefix, or one that trims or
  // ignores case, would accept some of them.
  for (std::string_view name : {"Tts_stop", "tts_stop ", " tts_stop", "velmo_gate", "velmo_gate_open_",
                                "VELMO_APP_READY", "zilvo_devtools", "zilvo_private_window", "zilvo_set_options",
                                ""}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
  // The length of 9 takes in the NUL after the eight letters. A comparison that stops at the NUL
  // would wrongly find tts_stop.
  EXPECT_EQ(find_command(std::string_view("tts_stop\0", 9)), nullptr);
}

TEST(FindCommand, WhereEachCommandRuns) {
  // The names are written out, not read from the table, so moving a command between Runs::Task and
  // Runs::Inline fails until these lists are changed too. A new command is covered only once it is
  // added to one of them.
  for (std::string_view name : {"velmo_window_ctl", "velmo_open_window", "velmo_signin_mint", "velmo_signin_share",
                                "velmo_signin_forget", "velmo_signin_forget_here"}) {
    // The next line dereferences the result, and find_command answers null for an unknown name.
    ASSERT_NE(find_command(name), nullptr) << name;
    EXPECT_EQ(find_command(name)->runs, Runs::Task) << name;
  }
  for (std::string_view name : {"tts_stop", "tts_speak", "tts_available", "velmo_gate_open", "velmo_gate_show",
                                "velmo_app_ready", "velmo_open_app_window", "velmo_update_begin",
                                "velmo_update_chunk", "velmo_update_install", "velmo_signin_state"}) {
    ASSERT_NE(find_command(name), nullptr) << name;
    EXPECT_EQ(find_command(name)->runs, Runs::Inline) << name;
  }
}

TEST(ArgReader, MissingRequiredKey) {
  const json empty = json::object();
  const Result<std::string> text = ArgReader("tts_speak", &empty, false).required_text("text");
  ASSERT_FALSE(text.ok());
  // The full text is compared because it is fixed wording: the key in backticks, the command in
  // backticks, then the reason, which names both again.
  EXPECT_EQ(text.error(), "invalid args `text` for command `tts_speak`: command tts_speak missing required key text");
  // No argument object at all reads as an empty one.
  EXPECT_EQ(ArgReader("tts_speak", nullptr, false).required_text("text").error(), text.error());
}

TEST(ArgReader, BytesPayloadFailsEveryKey) {
  const std::string expected =
      "invalid args `url` for command `velmo_open_app_window`: command velmo_open_app_window expected a value for "
      "key url but the IPC call used a bytes payload";
  // The third argument marks a bytes payload. With it set, the null pointer no longer reads as an
  // empty object, and even the optional readers fail where they would otherwise report an absent
  // value.
  const ArgReader reader("velmo_open_app_window", nullptr, true);
  EXPECT_EQ(reader.required_text("url").error(), expected);
  EXPECT_EQ(reader.optional_text("url").error(), expected);
  EXPECT_EQ(reader.optional_number("url").error(), expected);
  EXPECT_EQ(reader.optional_unsigned("url").error(), expected);
}

TEST(ArgReader, TypeMismatchNamesFoundAndWanted) {
  struct Case {
    const char* name;
    json args;
    std::string expected;
  };
  const std::string prefix = "invalid args `text` for command `tts_speak`: ";
  // Integers, floats and booleans are quoted with their value, while null, arrays and objects are
  // named by type only. Null under a required key is a wrong type, not a missing key; the optional
  // readers treat it as absent.
  const std::vector<Case> cases = {
      {"number", {{"text", 5}}, prefix + "invalid type: integer `5`, expected a string"},
      {"null", {{"text", nullptr}}, prefix + "invalid type: null, expected a string"},
      {"boolean", {{"text", true}}, prefix + "invalid type: boolean `true`, expected a string"},
      {"array", {{"text", json::array({"a"})}}, prefix + "invalid type: array, expected a string"},
      {"object", {{"text", json::object()}}, prefix + "invalid type: object, expected a string"},
      {"float", {{"text", 1.5}}, prefix + "invalid type: floating point `1.5`, expected a string"},
  };
  for (const Case& c : cases) {
    // The reader is given a pointer to the arguments, so they have to outlive it; here they belong
    // to the case table.
    const Result<std::string> text = ArgReader("tts_speak", &c.args, false).required_text("text");
    ASSERT_FALSE(text.ok()) << c.name;
    EXPECT_EQ(text.error(), c.expected) << c.name;
  }
}

TEST(ArgReader, ReadsPresentValuesAndOptionalAbsence) {
  // The values cover the borders of "present": an empty string is a value, null is not, and the
  // integer 42 can be read both as a double and as an unsigned number.
  const json args = {{"text", "salam"}, {"lang", nullptr}, {"rate", 1.5}, {"total", 42}, {"empty", ""}};
  const ArgReader reader("tts_speak", &args, false);
  EXPECT_EQ(reader.required_text("text").value(), "salam");
  EXPECT_EQ(reader.required_text("empty").value(), "");
  // An optional read has three outcomes: an error, success without a value, and success with one.
  // The first value() opens the result, has_value() then asks whether the key held anything.
  EXPECT_FALSE(reader.optional_text("lang").value().has_value()) << "null is absent";
  EXPECT_FALSE(reader.optional_text("voice").value().has_value());
  EXPECT_EQ(reader.optional_text("text").value(), std::optional<std::string>("salam"));
  EXPECT_EQ(reader.optional_number("rate").value(), std::optional<double>(1.5));
  EXPECT_EQ(reader.optional_number("total").value(), std::optional<double>(42.0));
  EXPECT_FALSE(reader.optional_number("lang").value().has_value());
  EXPECT_EQ(reader.optional_unsigned("total").value(), std::optional<std::uint64_t>(42));
  EXPECT_FALSE(reader.optional_unsigned("missing").value().has_value());
}

TEST(ArgReader, OptionalValuesOfTheWrongType) {
  const json args = {{"lang", 3}, {"rate", "fast"}, {"total", -1}, {"half", 2.5}, {"flag", false}};
  const ArgReader reader("velmo_update_begin", &args, false);
  // The prefix starts with the backtick that closes the key name, so "invalid args `lang" followed
  // by it gives the complete opening of the message.
  const std::string prefix = "` for command `velmo_update_begin`: ";
  EXPECT_EQ(reader.optional_text("lang").error(),
            "invalid args `lang" + prefix + "invalid type: integer `3`, expected a string");
  EXPECT_EQ(reader.optional_number("rate").error(),
            "invalid args `rate" + prefix + "invalid type: string \"fast\", expected a number");
  // -1 is an integer but out of range, so the text says "invalid value". 2.5 and false are the
  // wrong kind altogether and get "invalid type"; 2.5 isn't rounded.
  EXPECT_EQ(reader.optional_unsigned("total").error(),
            "invalid args `total" + prefix + "invalid value: integer `-1`, expected a non-negative integer");
  EXPECT_EQ(reader.optional_unsigned("half").error(),
            "invalid args `half" + prefix + "invalid type: floating point `2.5`, expected a non-negative integer");
  EXPECT_EQ(reader.optional_unsigned("flag").error(),
            "invalid args `flag" + prefix + "invalid type: boolean `false`, expected a non-negative integer");
}

TEST(TrustedCaller, OnlyTheMainWindowOnHttpsOfThePlatformHost) {
  const std::string host = platform_host();
  struct Case {
    const char* name;
    std::string label;
    // An absent address and one that doesn't parse are separate cases, and both must be answered
    // with false.
    std::optional<std::string> address;
    bool trusted;
  };
  // Label and address must both fit. The label is compared exactly, so "MAIN" and "main-2" fail
  // even with the panel address. Of the address only scheme and host count: port 8443 and any path
  // pass, and a host in capitals passes because host names ignore case.
  const std::vector<Case> cases = {
      {"panel page", "main", std::string(PANEL_ADDRESS), true},
      {"other path", "main", "https://" + host + "/somewhere?x#y", true},
      {"non-default port", "main", "https://" + host + ":8443/app/trovella", true},
      {"upper-case host", "main", "https://" + upper(host) + "/", true},
      {"other host", "main", "https://example.com/app/trovella", false},
      {"sub-domain", "main", "https://x." + host + "/", false},
      {"http on the host", "main", "http://" + host + "/app/trovella", false},
      {"wss on the host", "main", "wss://" + host + "/", false},
      {"local app page", "main", "velmo://localhost/index.html", false},
      {"no address", "main", std::nullopt, false},
      {"unparsable address", "main", "not an address", false},
      {"private window", "private-1", std::string(PANEL_ADDRESS), false},
      {"further window", "velmo-game", std::string(PANEL_ADDRESS), false},
      {"label in capitals", "MAIN", std::string(PANEL_ADDRESS), false},
      {"label with more", "main-2", std::string(PANEL_ADDRESS), false},
      {"empty label", "", std::string(PANEL_ADDRESS), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_trusted_caller(c.label, c.address), c.trusted) << c.name;
}

TEST(AppWindowAddress, AcceptsThePlatformHostAndNormalises) {
  const std::string host = platform_host();
  struct Case {
    const char* name;
    std::string url;
    bool ok;
    std::string expected;  // the address, or the error text
  };
  // The two error texts mark two stages. An address that doesn't parse by itself, such as "/app/x"
  // or an empty one, is a "bad address". One that parses but isn't https on the platform host is a
  // "foreign host", which includes http on the right host and a mailto address with no host.
  const std::vector<Case> cases = {
      {"upper-case host and a space", "https://" + upper(host) + "/app/other page", true,
       "https://" + host + "/app/other%20page"},
      {"as sent", "https://" + host + "/app/x?y=1", true, "https://" + host + "/app/x?y=1"},
      {"default port dropped", "https://" + host + ":443/a", true, "https://" + host + "/a"},
      {"another port kept", "https://" + host + ":8443/a", true, "https://" + host + ":8443/a"},
      {"http", "http://" + host + "/app/x", false, "foreign host refused"},
      {"other host", "https://example.com/app/x", false, "foreign host refused"},
      {"sub-domain", "https://x." + host + "/", false, "foreign host refused"},
      {"no host", "mailto:someone@" + host, false, "foreign host refused"},
      {"plain words", "open this please", false, "bad address"},
      {"relative", "/app/x", false, "bad address"},
      {"empty", "", false, "bad address"},
  };
  for (const Case& c : cases) {
    const Result<std::string> address = app_window_address(c.url);
    // The next line picks value() or error() by the actual outcome. Stopping here on a mismatch
    // keeps it from comparing an address with an error text.
    ASSERT_EQ(address.ok(), c.ok) << c.name;
    // What is accepted comes back in normalised form, not as sent: the host in lower case, a space
    // as %20, and :443 dropped because it is the https default, while :8443 stays.
    EXPECT_EQ(address.ok() ? address.value() : address.error(), c.expected) << c.name;
  }
}

TEST(OpenWindowAddress, SameHostRuleWithItsOwnTexts) {
  const std::string host = platform_host();
  const std::string foreign = "velmo_open_window: foreign host refused";
  const std::string bad = "velmo_open_window: bad address";
  struct Case {
    const char* name;
    std::string url;
    bool ok;
    std::string expected;  // the parsed address, or the error text
  };
  // The host must be equal as a whole. A test for a matching ending would let "x." or "evil" in
  // front of the host through, and the second host and the bare domain are refused as well. User
  // and password aren't part of the host, so they neither help nor hinder and stay in the address.
  const std::vector<Case> cases = {
      {"panel host", "https://" + host + "/e2e/game?x=1#f", true, "https://" + host + "/e2e/game?x=1#f"},
      {"another port", "https://" + host + ":8443/g", true, "https://" + host + ":8443/g"},
      {"host in capitals, space in the path", "https://" + upper(host) + "/a b", true, "https://" + host + "/a%20b"},
      {"user and password are free", "https://u:p@" + host + "/", true, "https://u:p@" + host + "/"},
      {"http on the panel host", "http://" + host + "/g", false, foreign},
      {"second host of the domain", "https://" + std::string(PLATFORM_SECOND_HOST) + "/g", false, foreign},
      {"the bare domain", "https://" + std::string(PLATFORM_DOMAIN) + "/g", false, foreign},
      {"a sub-domain of the host", "https://x." + host + "/g", false, foreign},
      {"a host that only ends like it", "https://evil" + host + "/g", false, foreign},
      {"wss on the panel host", "wss://" + host + "/g", false, foreign},
      {"no host", "mailto:a@" + host, false, foreign},
      {"plain words", "open a game", false, bad},
      {"relative", "/e2e/game", false, bad},
      {"empty", "", false, bad},
  };
  for (const Case& c : cases) {
    const Result<weburl::Url> address = open_window_address(c.url);
    ASSERT_EQ(address.ok(), c.ok) << c.name;
    // Success gives a parsed address here, not text, so href() turns it back into a string for the
    // comparison.
    EXPECT_EQ(address.ok() ? address->href() : address.error(), c.expected) << c.name;
  }
}

TEST(PlatformAddress, EachRefusalGetsItsOwnText) {
  // Three different texts show which one is picked: the second answers an address that doesn't
  // parse, the third one that parses but has another host.
  const PlatformAddressTexts texts{"no panel", "bad", "foreign"};
  EXPECT_EQ(platform_address("nothing like an address", texts).error(), "bad");
  EXPECT_EQ(platform_address("https://example.com/", texts).error(), "foreign");
  EXPECT_EQ(platform_address("https://" + platform_host() + "/", texts)->href(), "https://" + platform_host() + "/");
}

TEST(PermissionPolicy, AllowedHostOfTheStartAddress) {
  // The result is the bare host in lower case, without the port, so that it can be compared with
  // the host of the current page.
  EXPECT_EQ(permission_allowed_host("https://" + upper(platform_host()) + ":8443/x"), platform_host());
  // An IPv6 host is brought to its shortest form and keeps its brackets: [0:0::1] becomes [::1].
  // Different spellings of one address therefore compare equal.
  EXPECT_EQ(permission_allowed_host("https://[0:0::1]/"), "[::1]");
  // The missing bracket makes the address unparsable, and mailto has no host. Neither gives a
  // host, and without one decide_permission answers Deny.
  EXPECT_FALSE(permission_allowed_host("http://[::1").has_value());
  EXPECT_FALSE(permission_allowed_host("mailto:x@y").has_value());
}

TEST(PermissionPolicy, LocationAndMediaOnlyOnTheAllowedHost) {
  const std::string host = platform_host();
  const std::optional<std::string> allowed = host;
  struct Case {
    const char* name;
    std::optional<std::string> allowed;
    std::optional<std::string> current;
    PermissionKind kind;
    PermissionAnswer answer;
  };
  using enum PermissionKind;
  const PermissionAnswer allow = PermissionAnswer::Allow;
  const PermissionAnswer deny = PermissionAnswer::Deny;
  // Only the host is compared, so port 8443 and plain http are allowed here, although
  // is_trusted_caller refuses http. The kind matters too: Other is denied even on the allowed
  // host. If either side is absent, doesn't parse or has no host, the answer is Deny.
  const std::vector<Case> cases = {
      {"location on the host", allowed, "https://" + host + "/app/trovella", Geolocation, allow},
      {"camera on the host", allowed, "https://" + host + "/", UserMedia, allow},
      {"notifications on the host", allowed, "https://" + host + "/", Other, deny},
      {"camera on a sub-domain", allowed, "https://x." + host + "/", UserMedia, deny},
      {"camera on the bare domain", allowed, "https://" + std::string(PLATFORM_DOMAIN) + "/", UserMedia, deny},
      {"camera on another host", allowed, "https://example.com/", UserMedia, deny},
      {"microphone on another port", allowed, "https://" + host + ":8443/", UserMedia, allow},
      {"microphone over http", allowed, "http://" + host + "/", UserMedia, allow},
      {"no allowed host", std::nullopt, "https://" + host + "/", Geolocation, deny},
      {"no current address", allowed, std::nullopt, Geolocation, deny},
      {"unparsable current address", allowed, "::::", Geolocation, deny},
      {"current address without host", allowed, "about:blank", Geolocation, deny},
  };
  for (const Case& c : cases) {
    // The view points into the string held by the case, which outlives the call. An absent address
    // stays absent and isn't turned into an empty string.
    std::optional<std::string_view> current;
    if (c.current) current = *c.current;
    EXPECT_EQ(decide_permission(c.allowed, current, c.kind), c.answer) << c.name;
  }
}

}  // namespace
}  // namespace velmo::app
