// The hand-off address, the next path and percent-encoding.
#include <gtest/gtest.h>

#include "shared_signin/handoff.h"

using namespace velmo::signin;

namespace {

struct NextCase {
  const char* name;
  // Test names show the case's name, not its bytes.
  friend void PrintTo(const NextCase& c, std::ostream* os) { *os << c.name; }
  std::string input;
  std::string next;
  std::string encoded;
};

class NextPathTest : public ::testing::TestWithParam<NextCase> {};

TEST_P(NextPathTest, NormalisesAndEncodes) {
  const auto& c = GetParam();
  const std::string next = normalize_next_path(c.input);
  EXPECT_EQ(next, c.next);
  EXPECT_EQ(pct_encode(next), c.encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NextPathTest,
    ::testing::Values(
        NextCase{"StartAddress", "https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10",
                 "/app/trovella?standalone=1&sv=1.1.0.10", "%2Fapp%2Ftrovella%3Fstandalone%3D1%26sv%3D1.1.0.10"},
        NextCase{"HostAlone", "https://app.velmo.ir", "/", "%2F"},
        NextCase{"HostThenQuery", "https://app.velmo.ir?x=1", "/?x=1", "%2F%3Fx%3D1"},
        NextCase{"HostThenFragment", "https://app.velmo.ir#f", "/#f", "%2F%23f"},
        NextCase{"PathWithSpaces", "  /a/b \t\n", "/a/b", "%2Fa%2Fb"},
        NextCase{"PathWithUnicodeSpaces", "\u3000/a/b\u00a0", "/a/b", "%2Fa%2Fb"},
        NextCase{"DoubleSlashHost", "//evil/x", "/evil/x", "%2Fevil%2Fx"},
        NextCase{"PathStartingWithDoubleSlash", "https://app.velmo.ir//x", "/x", "%2Fx"},
        NextCase{"RelativePath", "a/b", "/b", "%2Fb"},
        NextCase{"AddressInsideQuery", "/p?u=https://app.velmo.ir/y", "/y", "%2Fy"},
        NextCase{"Empty", "", "/", "%2F"},
        NextCase{"QueryAlone", "?q", "/?q", "%2F%3Fq"},
        NextCase{"OnlySlashes", "///", "/", "%2F"},
        NextCase{"UserPasswordPort", "https://u:p@evil.example:8443/in?a#b", "/in?a#b", "%2Fin%3Fa%23b"},
        NextCase{"SlashesAfterScheme", "https:////evil/x", "/evil/x", "%2Fevil%2Fx"},
        NextCase{"NoSeparator", "app.velmo.ir", "/", "%2F"}),
    [](const auto& named) { return std::string(named.param.name); });

TEST(PctEncode, EscapesEveryReservedByteInUpperCase) {
  EXPECT_EQ(pct_encode("a+b/c=d e~_.-"), "a%2Bb%2Fc%3Dd%20e~_.-");
  EXPECT_EQ(pct_encode("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(pct_encode(""), "");
  EXPECT_EQ(pct_encode("AZaz09"), "AZaz09");
  EXPECT_EQ(pct_encode(std::string("\0\xff", 2)), "%00%FF");
  EXPECT_EQ(pct_encode("%&#?"), "%25%26%23%3F");
}

TEST(HandoffUrl, JoinsOriginTicketAndNext) {
  EXPECT_EQ(session_handoff_url("https://app.velmo.ir", "TICKET-abc_123.x~", "/app/trovella?standalone=1&sv=1.1.0.10"),
            "https://app.velmo.ir/api/sso/session?ticket=TICKET-abc_123.x~"
            "&next=%2Fapp%2Ftrovella%3Fstandalone%3D1%26sv%3D1.1.0.10");
  // Reserved bytes of the ticket can't end the ticket or add parameters.
  EXPECT_EQ(session_handoff_url("http://127.0.0.1:9", "a&next=//evil", "/"),
            "http://127.0.0.1:9/api/sso/session?ticket=a%26next%3D%2F%2Fevil&next=%2F");
  // The next path is passed through as given (callers normalise it).
  EXPECT_EQ(session_handoff_url("https://o", "t", "//x"), "https://o/api/sso/session?ticket=t&next=%2F%2Fx");
}

}  // namespace
