// The label matcher and the origin matcher on the cases the capability depends on.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "urlpattern/urlpattern.h"
#include "weburl/url.h"
#include "wildcard/wildcard.h"

namespace {

wildcard::WildcardPattern label_pattern(const std::string& text) {
  auto compiled = wildcard::wildcard_pattern_new(text);
  if (auto* err = std::get_if<std::string>(&compiled)) ADD_FAILURE() << text << ": " << *err;
  return std::get<wildcard::WildcardPattern>(compiled);
}

bool label_matches(const std::string& pattern, const std::string& label) {
  return wildcard::wildcard_pattern_match(label_pattern(pattern), label);
}

// The capability's three window patterns against labels a window can carry.
TEST(LabelPattern, CapabilityWindowPatterns) {
  struct Case {
    const char* label;
    bool main, skarn, priv;
  };
  const Case cases[] = {
      {"main", true, false, false},
      {"Main", false, false, false},             // case-sensitive
      {"MAIN", false, false, false},
      {"main2", false, false, false},            // whole label, not a prefix
      {"xmain", false, false, false},
      {"", false, false, false},
      {"velmo-skarn-", false, true, false},      // the bare prefix
      {"velmo-skarn-7", false, true, false},
      {"velmo-skarn", false, false, false},      // no hyphen
      {"Velmo-skarn-1", false, false, false},
      {"private-", false, false, true},
      {"private-a/b", false, false, true},       // '*' runs across '/'
      {"private-a.b c", false, false, true},
      {"private", false, false, false},
      {"xprivate-a", false, false, false},
      {"velmo-game", false, false, false},       // the default label of further windows
      {".main", false, false, false},            // a leading '.' is an ordinary character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_matches("main", c.label), c.main) << "main vs " << c.label;
    EXPECT_EQ(label_matches("velmo-skarn-*", c.label), c.skarn) << "velmo-skarn-* vs " << c.label;
    EXPECT_EQ(label_matches("private-*", c.label), c.priv) << "private-* vs " << c.label;
  }
}

TEST(LabelPattern, GlobSyntax) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"*", "", true},
      {"*", "a/b/c", true},
      {"a*b*c", "aXbYbZc", true},     // needs backtracking over the first run
      {"a*b*c", "aXbYbZ", false},
      {"**", "x", true},
      {"?", "", false},
      {"?", "é", true},               // one character, not one byte
      {"??", "é", false},
      {"w-?", "w-1", true},
      {"w-?", "w-12", false},
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[!abc]x", "dx", true},
      {"[!abc]x", "ax", false},
      {"[a-c]", "b", true},
      {"[a-c]", "B", false},          // classes are case-sensitive too
      {"[a-]", "-", true},            // a trailing '-' is a member
      {"[]]", "]", true},             // a leading ']' is a member
      {"[!]]", "a", true},
      {".*", ".hidden", true},
      {".*", "hidden", false},
      {"a.c", "abc", false},          // '.' is literal
      {"a\\b", "a\\b", true},         // no escapes: '\' is an ordinary character
      {"[^a]", "^", true},            // '^' does not negate
      {"[^a]", "b", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " vs " << c.label;
  }
}

TEST(LabelPattern, MalformedPatternsFailToCompile) {
  for (const char* text : {"[abc", "private-[", "[!", "[z-a]"}) {
    auto compiled = wildcard::wildcard_pattern_new(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(compiled)) << text;
    EXPECT_FALSE(std::get<std::string>(compiled).empty()) << text;
  }
}

urlpattern::RemoteAddressPattern origin_pattern(const std::string& text) {
  auto compiled = urlpattern::url_pattern_parse(text);
  if (auto* err = std::get_if<std::string>(&compiled)) ADD_FAILURE() << text << ": " << *err;
  return std::get<urlpattern::RemoteAddressPattern>(compiled);
}

bool origin_matches(const urlpattern::RemoteAddressPattern& pattern, const std::string& address) {
  auto url = weburl::parse(address);
  if (!url.ok()) {
    ADD_FAILURE() << address << " does not parse: " << url.error();
    return false;
  }
  return urlpattern::url_pattern_test(pattern, url.value());
}

// The capability's three remote patterns against the addresses a page can have.
TEST(OriginPattern, CapabilityRemotePatterns) {
  const auto app = origin_pattern("https://app.velmo.ir");
  const auto www = origin_pattern("https://www.velmo.ir");
  const auto any = origin_pattern("https://*.velmo.ir");
  EXPECT_EQ(app.source, "https://app.velmo.ir");
  struct Case {
    const char* address;
    bool app, www, any;
  };
  const Case cases[] = {
      {"https://app.velmo.ir", true, false, true},
      {"https://app.velmo.ir/", true, false, true},
      {"https://app.velmo.ir:443/", true, false, true},  // the default port spelled out
      {"https://APP.Velmo.IR/", true, false, true},       // hosts compare parsed (lower case)
      {"https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10", true, false, true},
      {"https://app.velmo.ir/a/b?q=1#frag", true, false, true},
      {"https://app.velmo.ir/?#", true, false, true},
      {"https://user:secret@app.velmo.ir/", true, false, true},  // credentials match anything
      {"https://www.velmo.ir/x", false, true, true},
      {"https://a.b.velmo.ir/", false, false, true},      // two levels down
      {"https://x.y.z.velmo.ir/", false, false, true},
      {"https://xn--fa-hia.velmo.ir/", false, false, true},
      {"http://app.velmo.ir/", false, false, false},      // http never matches
      {"wss://app.velmo.ir/", false, false, false},
      {"https://app.velmo.ir:8443/", false, false, false},
      {"https://app.velmo.ir:80/", false, false, false},
      {"https://velmo.ir/", false, false, false},         // the bare domain
      {"https://evilvelmo.ir/", false, false, false},     // merely ends in the domain's text
      {"https://app-velmo.ir/", false, false, false},
      {"https://app.velmo.ir.evil.example/", false, false, false},
      {"https://app.velmo.ir./", false, false, false},    // a trailing dot is another host
      {"https://velmo.ir.app/", false, false, false},
      {"https://app.velmo.iran/", false, false, false},
      {"https://127.0.0.1/", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_matches(app, c.address), c.app) << "app vs " << c.address;
    EXPECT_EQ(origin_matches(www, c.address), c.www) << "www vs " << c.address;
    EXPECT_EQ(origin_matches(any, c.address), c.any) << "*. vs " << c.address;
  }
}

TEST(OriginPattern, ExplicitComponentsNarrowTheMatch) {
  struct Case {
    const char* pattern;
    const char* address;
    bool match;
  };
  const Case cases[] = {
      {"https://app.velmo.ir:8443", "https://app.velmo.ir:8443/", true},
      {"https://app.velmo.ir:8443", "https://app.velmo.ir/", false},
      {"https://app.velmo.ir:443", "https://app.velmo.ir/", true},  // default port is no port
      {"https://app.velmo.ir:*", "https://app.velmo.ir:9/", true},
      {"https://app.velmo.ir/", "https://app.velmo.ir/any/path", true},  // "/" is any path
      {"https://app.velmo.ir/app/*", "https://app.velmo.ir/app/trovella", true},
      {"https://app.velmo.ir/app/*", "https://app.velmo.ir/other", false},
      {"https://app.velmo.ir/app", "https://app.velmo.ir/app/", false},
      {"https://app.velmo.ir/?a=1", "https://app.velmo.ir/deep?a=1", true},  // "/" is any path
      {"https://app.velmo.ir/?a=1", "https://app.velmo.ir/?a=2", false},
      {"https://app.velmo.ir/x?a=1", "https://app.velmo.ir/x?a=1", true},
      {"https://app.velmo.ir/x?a=1", "https://app.velmo.ir/x?a=2", false},
      {"https://app.velmo.ir/x#top", "https://app.velmo.ir/x#top", true},
      {"https://app.velmo.ir/x#top", "https://app.velmo.ir/x#bottom", false},
      {"https://APP.velmo.IR", "https://app.velmo.ir/", true},
      {"HTTPS://app.velmo.ir", "https://app.velmo.ir/", true},
      {"https://bücher.example", "https://xn--bcher-kva.example/", true},
      {"*://app.velmo.ir", "http://app.velmo.ir/", true},
      {"https://*", "https://anything.example/", true},
      {"https://*.velmo.ir", "https://.velmo.ir/", true},  // "*" may be empty, as the standard has it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_matches(origin_pattern(c.pattern), c.address), c.match)
        << c.pattern << " vs " << c.address;
  }
}

// An escaped delimiter ends its component as the plain one does; elsewhere an escape is the
// character itself.
TEST(OriginPattern, EscapedDelimitersEndTheirComponent) {
  struct Case {
    const char* pattern;
    const char* address;
    bool match;
  };
  const Case cases[] = {
      {"https://example.com/*\\?foo", "https://example.com/x?foo", true},
      {"https://example.com/*\\?foo", "https://example.com/x%3Ffoo", false},
      {"https://example.com/*\\?foo", "https://example.com/x?bar", false},
      {"https://foo\\:bar@example.com", "https://foo:bar@example.com/", true},
      {"https://foo\\:bar@example.com", "https://foo%3Abar@example.com/", false},
      {"https://foo\\@example.com", "https://foo@example.com/", true},
      {"https://example.com\\/x", "https://example.com/x", true},
      {"https://example.com\\/x", "https://example.com/", false},
      {"https://example.com/x\\#top", "https://example.com/x#top", true},
      {"https://example.com/x\\#top", "https://example.com/x%23top", false},
      {"https\\:\\/\\/example.com", "https://example.com/", true},
      {"https://example.com\\:8443", "https://example.com:8443/", true},
      {"data\\:foobar", "data:foobar", true},
      {"data\\:foobar", "data:foobarx", false},
      {"https://example.com/a\\:b", "https://example.com/a:b", true},  // no delimiter in a path
      {"https://example.com/?a\\?b", "https://example.com/?a?b", true},  // nor a second '?' in a query
      {"https://example.com/a\\*", "https://example.com/a*", true},
      {"https://example.com/a\\*", "https://example.com/ab", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_matches(origin_pattern(c.pattern), c.address), c.match)
        << c.pattern << " vs " << c.address;
  }
}

// Fixed text is canonicalised per component as the URL parser canonicalises that component of
// an address, so an address matches a pattern written as its own text (with the standard's
// escape where a ':' is followed by a name, as in "data:").
TEST(OriginPattern, AnAddressMatchesItsOwnText) {
  struct Case {
    const char* pattern;
    const char* address;
  };
  const Case cases[] = {
      {"https://a;b@example.com", "https://a;b@example.com"},         // user-info encode set
      {"https://a=b|c:1;q@example.com", "https://a=b|c:1;q@example.com"},
      {"https://u:1\\:q@example.com", "https://u:1:q@example.com"},  // a ':' within the password
      {"data\\:a b", "data:a b"},                                    // an opaque path as it is
      {"data\\:text/plain,a b^c", "data:text/plain,a b^c"},
      {"foo://h/?it's", "foo://h/?it's"},                             // the query set of other schemes
      {"https://h/?it's", "https://h/?it's"},                         // the special query set
      {"https://example.com/a/../b", "https://example.com/a/../b"},   // dot segments removed
      {"https://example.com/a/./b/..", "https://example.com/a/./b/.."},
      {"https://example.com/a b^c`d\\{e\\}", "https://example.com/a b^c`d{e}"},  // path encode set
      {"foo://h/a b", "foo://h/a b"},
      {"foo\\:/a b", "foo:/a b"},
      {"https://example.com/x#a b`c", "https://example.com/x#a b`c"},
      {"https://example.com/%7e", "https://example.com/%7e"},
      {"https://example.com/caf\u00e9?q=\u00e9#\u00e9", "https://example.com/caf\u00e9?q=\u00e9#\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(origin_matches(origin_pattern(c.pattern), c.address)) << c.pattern << " vs " << c.address;
  }
  // The canonical form narrows as the text does.
  EXPECT_FALSE(origin_matches(origin_pattern("https://example.com/a/../b"), "https://example.com/a/b"));
  EXPECT_FALSE(origin_matches(origin_pattern("https://a;b@example.com"), "https://a@example.com"));
  EXPECT_FALSE(origin_matches(origin_pattern("data\\:a b"), "data:a%20b"));
}

// Every absolute address of the URL conformance data, written as a pattern with the pattern
// syntax escaped, either is refused or matches that address.
TEST(OriginPattern, ConformanceAddressesMatchTheirOwnEscapedText) {
  std::ifstream in(std::string(VELMO_WPT_URL_DIR) + "/urltestdata.json");
  const auto cases = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(cases.is_array()) << "URL conformance data missing in " << VELMO_WPT_URL_DIR;
  int compiled = 0;
  for (const auto& c : cases) {
    if (!c.is_object() || (c.contains("base") && c["base"].is_string()) || !c["input"].is_string()) continue;
    const std::string address = c["input"].get<std::string>();
    const auto url = weburl::parse(address);
    if (!url.ok()) continue;
    std::string text;
    for (const char ch : address) {
      if (std::string_view("\\*+?(){}:").find(ch) != std::string_view::npos) text += '\\';
      text += ch;
    }
    const auto pattern = urlpattern::url_pattern_parse(text);
    if (!std::holds_alternative<urlpattern::RemoteAddressPattern>(pattern)) continue;
    ++compiled;
    EXPECT_TRUE(urlpattern::url_pattern_test(std::get<urlpattern::RemoteAddressPattern>(pattern), url.value()))
        << text << " vs " << url->href();
  }
  EXPECT_GT(compiled, 200);
}

TEST(OriginPattern, UnsupportedSyntaxFailsToCompileWithAReason) {
  struct Case {
    const char* pattern;
    const char* reason;  // a piece of the message
  };
  const Case cases[] = {
      {"https://:sub.velmo.ir", "named groups"},
      {"https://(app|www).velmo.ir", "regular expression"},
      {"https://{app,www}.velmo.ir", "groups"},
      {"https://app.velmo.ir/*?", "modifier"},
      {"https://app.velmo.ir/x+", "modifier"},
      {"app.velmo.ir", "scheme"},
      {"/app/*", "scheme"},
      {"https:/app.velmo.ir", "//"},
      {"https:app.velmo.ir", "named groups"},  // ":app" is a named group, so the text has no scheme
      {"data:foobar", "named groups"},
      {"data:a b", "named groups"},
      {"https://a\\@b@example.com", "host"},     // an escaped '@' still ends the user name
      {"https://app.velmo.ir/a*\\\\..", "dot segments"},  // "\\" is a "/" here, so ".." follows the wildcard
      {"https://", "no host"},
      {"https://app.velmo.ir:99999", "port"},
      {"https://app.velmo.ir:44a", "port"},
      {"https://app velmo.ir", "host"},
      {"ht tps://app.velmo.ir", "scheme"},
      {"https://[::1]", "IPv6"},
  };
  for (const auto& c : cases) {
    auto compiled = urlpattern::url_pattern_parse(c.pattern);
    ASSERT_TRUE(std::holds_alternative<std::string>(compiled)) << c.pattern << " compiled";
    const std::string& message = std::get<std::string>(compiled);
    EXPECT_NE(message.find(c.reason), std::string::npos) << c.pattern << ": " << message;
    EXPECT_NE(message.find(c.pattern), std::string::npos) << "message names the pattern: " << message;
  }
}

TEST(OriginPattern, EmptyPatternMatchesNothing) {
  const urlpattern::RemoteAddressPattern empty{};
  auto url = weburl::parse("https://app.velmo.ir/");
  ASSERT_TRUE(url.ok());
  EXPECT_FALSE(urlpattern::url_pattern_test(empty, url.value()));
}

}  // namespace
