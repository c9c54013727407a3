// The parser on the addresses the program's host checks see: where the host really is, what its
// serialized form is, and that malformed hosts fail rather than parse as something else.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "weburl/url.h"

namespace {

struct HostCase {
  const char* input;
  const char* scheme;
  const char* host;  // the serialized host; nullptr for a failure
  const char* port;
};

TEST(UrlParser, HostIsWhereTheBrowserSeesIt) {
  const HostCase cases[] = {
      {"https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10", "https", "app.velmo.ir", ""},
      {"https://app.velmo.ir@evil.example/", "https", "evil.example", ""},  // credentials, then host
      {"https://app.velmo.ir:443@evil.example/", "https", "evil.example", ""},
      {"https://evil.example\\@app.velmo.ir/", "https", "evil.example", ""},  // '\' ends a special authority
      {"https://evil.example#@app.velmo.ir/", "https", "evil.example", ""},
      {"https://evil.example?@app.velmo.ir/", "https", "evil.example", ""},
      {"https://app.velmo.ir%2eevil.example/", "https", "app.velmo.ir.evil.example", ""},
      {"https://app.velmo.ir%2F.evil/", "https", nullptr, ""},  // a decoded '/' is forbidden
      {"https://ap\tp.velmo\n.ir/", "https", "app.velmo.ir", ""},  // tabs and newlines vanish
      {"  https://app.velmo.ir/  ", "https", "app.velmo.ir", ""},
      {"HTTPS://APP.Velmo.IR:443/", "https", "app.velmo.ir", ""},
      {"https://app.velmo.ir:0443/", "https", "app.velmo.ir", ""},  // still the default port
      {"https://app.velmo.ir:8443/", "https", "app.velmo.ir", "8443"},
      {"http://app.velmo.ir:80/", "http", "app.velmo.ir", ""},
      {"https:app.velmo.ir/x", "https", "app.velmo.ir", ""},  // special schemes need no slashes
      {"https:\\\\app.velmo.ir", "https", "app.velmo.ir", ""},
      {"https://\xef\xbd\x81pp.velmo.ir/", "https", "app.velmo.ir", ""},  // full-width 'a'
      {"https://app\xe3\x80\x82velmo\xe3\x80\x82ir/", "https", "app.velmo.ir", ""},  // ideographic full stops
      {"https://app.velmo.ir./", "https", "app.velmo.ir.", ""},  // a different host
      {"https://0x7f.1/", "https", "127.0.0.1", ""},
      {"https://2130706433/", "https", "127.0.0.1", ""},
      {"https://0177.0.0.01/", "https", "127.0.0.1", ""},
      {"https://[0:0::1]/", "https", "[::1]", ""},
      {"https://[::ffff:127.0.0.1]/", "https", "[::ffff:7f00:1]", ""},
      {"https://1.2.3.256/", "https", nullptr, ""},
      {"https://1.2.3.4.5/", "https", nullptr, ""},
      {"https://app.velmo.ir.1/", "https", nullptr, ""},  // ends in a number, not an address
      {"https://[::1/", "https", nullptr, ""},
      {"https://a b/", "https", nullptr, ""},
      {"https://exa%00mple/", "https", nullptr, ""},
      {"https://:443/", "https", nullptr, ""},
      {"https://user@/", "https", nullptr, ""},
      {"https://app.velmo.ir:65536/", "https", nullptr, ""},
      {"https://app.velmo.ir:-1/", "https", nullptr, ""},
      {"https://xn--a.\xc3\x9f/", "https", nullptr, ""},  // bad Punycode next to Unicode
      {"https://\xe2\x80\x8d.example/", "https", nullptr, ""},  // a joiner without context
      {"sc://Evil.Example/", "sc", "Evil.Example", ""},  // opaque hosts keep their case
      {"file://localhost/etc", "file", "", ""},
  };
  for (const auto& c : cases) {
    const auto url = weburl::parse(c.input);
    if (!c.host) {
      EXPECT_FALSE(url.ok()) << c.input << " parsed as " << (url.ok() ? url->href() : "");
      if (!url.ok()) {
        EXPECT_FALSE(url.error().empty()) << c.input;
      }
      continue;
    }
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->scheme(), c.scheme) << c.input;
    EXPECT_TRUE(url->has_host()) << c.input;
    EXPECT_EQ(url->hostname(), c.host) << c.input;
    EXPECT_EQ(url->port_text(), c.port) << c.input;
  }
}

TEST(UrlParser, AccessorsOfTheStartAddress) {
  const auto url = weburl::parse("https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->href(), "https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10");
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->host(), "app.velmo.ir");
  EXPECT_FALSE(url->port().has_value());
  EXPECT_EQ(url->pathname(), "/app/trovella");
  EXPECT_EQ(url->query(), "standalone=1&sv=1.1.0.10");
  EXPECT_EQ(url->search(), "?standalone=1&sv=1.1.0.10");
  EXPECT_FALSE(url->fragment().has_value());
  EXPECT_EQ(url->hash(), "");
  EXPECT_EQ(url->origin(), "https://app.velmo.ir");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());
}

TEST(UrlParser, NullAndEmptyComponentsDiffer) {
  const auto empty = weburl::parse("https://h/p?#");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->query(), std::string());
  EXPECT_EQ(empty->fragment(), std::string());
  EXPECT_EQ(empty->search(), "");  // the getters hide an empty query and fragment
  EXPECT_EQ(empty->href(), "https://h/p?#");
  const auto opaque = weburl::parse("mailto:someone@example.com");
  ASSERT_TRUE(opaque.ok());
  EXPECT_FALSE(opaque->has_host());
  EXPECT_FALSE(opaque->host_or_null().has_value());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->pathname(), "someone@example.com");
  EXPECT_EQ(opaque->origin(), "null");
}

TEST(UrlParser, Origins) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://app.velmo.ir:8443/x", "https://app.velmo.ir:8443"},
      {"blob:https://app.velmo.ir/uuid", "https://app.velmo.ir"},
      {"blob:file:///x", "null"},
      {"file:///etc/passwd", "null"},
      {"velmo://localhost/index.html", "null"},
      {"ws://h:80/", "ws://h"},
  };
  for (const auto& [input, origin] : cases) {
    const auto url = weburl::parse(input);
    ASSERT_TRUE(url.ok()) << input;
    EXPECT_EQ(url->origin(), origin) << input;
  }
}

TEST(UrlParser, RelativeReferencesAgainstABase) {
  const auto base = weburl::parse("https://app.velmo.ir/app/trovella?standalone=1");
  ASSERT_TRUE(base.ok());
  const std::pair<const char*, const char*> cases[] = {
      {"", "https://app.velmo.ir/app/trovella?standalone=1"},
      {"#x", "https://app.velmo.ir/app/trovella?standalone=1#x"},
      {"?q", "https://app.velmo.ir/app/trovella?q"},
      {"other", "https://app.velmo.ir/app/other"},
      {"../../../x", "https://app.velmo.ir/x"},
      {"/%2e%2E/y", "https://app.velmo.ir/y"},
      {"//www.velmo.ir", "https://www.velmo.ir/"},
      {"\\\\evil.example/x", "https://evil.example/x"},
      {"http:x", "http://x/"},
  };
  for (const auto& [input, href] : cases) {
    const auto url = weburl::parse(input, &base.value());
    ASSERT_TRUE(url.ok()) << input;
    EXPECT_EQ(url->href(), href) << input;
  }
  EXPECT_FALSE(weburl::parse("x").ok()) << "no base, no scheme";
  const auto opaque_base = weburl::parse("about:blank");
  ASSERT_TRUE(opaque_base.ok());
  EXPECT_FALSE(weburl::parse("x", &opaque_base.value()).ok());
  const auto with_fragment = weburl::parse("#f", &opaque_base.value());
  ASSERT_TRUE(with_fragment.ok());
  EXPECT_EQ(with_fragment->href(), "about:blank#f");
}

TEST(DomainToAscii, MapsChecksAndRefuses) {
  const std::pair<const char*, const char*> cases[] = {
      {"app.velmo.ir", "app.velmo.ir"},
      {"APP.Velmo.IR", "app.velmo.ir"},
      {"B\xc3\xbc" "cher.de", "xn--bcher-kva.de"},
      {"fa\xc3\x9f.de", "xn--fa-hia.de"},  // non-transitional: sharp s stays
      {"\xe2\x98\x83.net", "xn--n3h.net"},  // symbols are valid
      {"a\xc2\xad" "b", "ab"},              // ignored code points vanish
      {"", nullptr},
      {"a b", nullptr},
      {"a%b", nullptr},
      {"\xef\xbf\xbd.com", nullptr},
      {"\xd9\x8a" "a", nullptr},  // mixed-direction label fails the bidi rule
      {"xn--a.\xc3\x9f", nullptr},
  };
  for (const auto& [input, output] : cases) {
    const auto result = weburl::domain_to_ascii(input);
    if (!output) {
      EXPECT_TRUE(std::holds_alternative<weburl::ParseError>(result)) << input;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::string>(result))
        << input << ": " << std::get<weburl::ParseError>(result).reason;
    EXPECT_EQ(std::get<std::string>(result), output) << input;
  }
}

}  // namespace
