// The four platform requests against a loopback server of the tests' own: what is sent,
// and how every kind of reply is read.
#include <gtest/gtest.h>

#include <chrono>

#include "local_platform.h"
#include "shared_signin/http.h"
#include "shared_signin/jobs.h"

using namespace velmo::signin;
using signin_test::LocalPlatform;
using signin_test::ScriptedReply;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kTicket = "tk_0123456789abcdef";

TEST(SigninClient, SettingsAndFallback) {
  const auto s = signin_client_settings();
  EXPECT_EQ(s.connect_timeout, std::chrono::seconds(4));
  EXPECT_EQ(s.request_timeout, std::chrono::seconds(8));
  EXPECT_EQ(s.user_agent, "VelmoDesktop-Signin/0.1.0");
  EXPECT_EQ(signin_origin(), "https://app.velmo.ir");

  // Settings that can't be built give the fallback client: 30 s, no limit, no user agent.
  HttpClientSettings broken = s;
  broken.user_agent = "bad\nagent";
  HttpClient client = http_client_with_fallback("http://127.0.0.1:1", broken);
  EXPECT_EQ(client.settings().request_timeout, std::chrono::seconds(30));
  EXPECT_FALSE(client.settings().connect_timeout.has_value());
  EXPECT_FALSE(client.settings().user_agent.has_value());
}

TEST(Requests, MintSendsBearerTokenAndPanelBody) {
  LocalPlatform platform;
  platform.on("/api/sso/ticket", ScriptedReply::json(200, R"({"ticket":")" + kTicket + R"(","other":1})"));
  HttpClient client = signin_http_client(platform.origin());
  // The token goes out exactly as given, spaces included.
  const auto ticket = mint_ticket(client, " acc-ess.tok ");
  ASSERT_TRUE(ticket.ok());
  EXPECT_EQ(*ticket, kTicket);

  const auto requests = platform.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/sso/ticket");
  EXPECT_EQ(r.body, R"({"panel":"zilvo-desktop"})");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("User-Agent"), "VelmoDesktop-Signin/0.1.0");
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header("Authorization"), "Bearer  acc-ess.tok ");
  EXPECT_FALSE(r.has_header("Expect"));
}

TEST(Requests, ClientSessionRefreshAndLogoutBodies) {
  LocalPlatform platform;
  platform.on("/api/sso/client-session",
              ScriptedReply::json(200, R"({"user":{"id":"u1","name":"x"},"token":"at","refreshToken":"rt"})"));
  platform.on("/api/auth/refresh", ScriptedReply::json(200, R"({"token":"","refreshToken":""})"));
  platform.on("/api/auth/logout", ScriptedReply::json(200, "{}"));
  HttpClient client = signin_http_client(platform.origin());

  const auto session = exchange_client_session(client, "t\"ick\\et");
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->user_id, "u1");
  EXPECT_EQ(session->token, "at");
  EXPECT_EQ(session->refresh_token, "rt");

  const auto refreshed = refresh_session(client, "old-refresh-token");
  ASSERT_TRUE(refreshed.ok());
  EXPECT_EQ(refreshed->token, "");
  EXPECT_EQ(refreshed->refresh_token, "");

  logout_everywhere(client, "old-refresh-token");

  const auto requests = platform.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/api/sso/client-session");
  EXPECT_EQ(requests[0].body, R"({"ticket":"t\"ick\\et"})");
  EXPECT_EQ(requests[1].path, "/api/auth/refresh");
  EXPECT_EQ(requests[1].body, R"({"refreshToken":"old-refresh-token"})");
  EXPECT_EQ(requests[2].path, "/api/auth/logout");
  EXPECT_EQ(requests[2].body, R"({"everywhere":true,"refreshToken":"old-refresh-token"})");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "VelmoDesktop-Signin/0.1.0");
    EXPECT_FALSE(r.has_header("Authorization")) << r.path;
  }
  // Idle connections are kept between the requests of one client.
  EXPECT_EQ(platform.connections(), 1);
}

TEST(Requests, BodyMembersGoOutInByteOrder) {
  EXPECT_EQ(compact_json({{"refreshToken", "r"}, {"everywhere", true}, {"Z", 1}, {"a", nullptr}}),
            R"({"Z":1,"a":null,"everywhere":true,"refreshToken":"r"})");
}

TEST(Requests, TokenThatCannotBeAHeaderIsNeverSent) {
  LocalPlatform platform;
  platform.on("/api/sso/ticket", ScriptedReply::json(200, R"({"ticket":")" + kTicket + "\"}"));
  HttpClient client = signin_http_client(platform.origin());
  for (const std::string& bad : std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3), "a\x7f", "a\x01"}) {
    const auto ticket = mint_ticket(client, bad);
    ASSERT_FALSE(ticket.ok());
    EXPECT_EQ(ticket.error(), NetErrorKind::Transport);
  }
  EXPECT_TRUE(platform.requests().empty());
  // A tab is a valid header byte.
  EXPECT_TRUE(mint_ticket(client, "a\tb").ok());
}

TEST(Requests, TextThatIsNotUtf8CannotBeSent) {
  LocalPlatform platform;
  HttpClient client = signin_http_client(platform.origin());
  const auto session = exchange_client_session(client, "\xff\xfe");
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error(), NetErrorKind::Transport);
  EXPECT_TRUE(platform.requests().empty());
}

// One reply of the platform to the ticket request and the kind it must give.
struct ReplyCase {
  const char* name;
  // Test names show the case's name, not its bytes.
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
  ScriptedReply reply;
  std::optional<NetErrorKind> kind;  // none: success
  const char* mint_outcome;          // what the mint job reports for it
};

class TicketReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(TicketReplyTest, MapsToKind) {
  const auto& c = GetParam();
  LocalPlatform platform;
  platform.on("/api/sso/ticket", c.reply);
  HttpClient client = signin_http_client(platform.origin());
  const auto ticket = mint_ticket(client, "access");
  if (!c.kind) {
    EXPECT_TRUE(ticket.ok());
    return;
  }
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), *c.kind);
  EXPECT_EQ(signin_error_from(ticket.error()).text(), c.mint_outcome);
}

using Mode = ScriptedReply::Mode;
const std::string kSixteen = "0123456789abcdef";

INSTANTIATE_TEST_SUITE_P(
    Cases, TicketReplyTest,
    ::testing::Values(
        ReplyCase{"TicketOf16Bytes", ScriptedReply::json(200, R"({"ticket":")" + kSixteen + "\"}"), {}, ""},
        ReplyCase{"OtherSuccessStatus", ScriptedReply::json(201, R"({"ticket":")" + kSixteen + "\"}"), {}, ""},
        ReplyCase{"TicketOf15Bytes", ScriptedReply::json(200, R"({"ticket":"0123456789abcde"})"),
                  NetErrorKind::BadResponse, "bad-reply"},
        ReplyCase{"TicketAsNumber", ScriptedReply::json(200, R"({"ticket":1234567890123456789})"),
                  NetErrorKind::BadResponse, "bad-reply"},
        ReplyCase{"TicketMissing", ScriptedReply::json(200, R"({"tickets":"0123456789abcdef"})"),
                  NetErrorKind::BadResponse, "bad-reply"},
        ReplyCase{"Status401", ScriptedReply::json(401, R"({"ticket":")" + kSixteen + "\"}"),
                  NetErrorKind::Unauthorized, "refused"},
        ReplyCase{"Status403WithAnyBody", ScriptedReply::json(403, "not json at all"), NetErrorKind::Unauthorized,
                  "refused"},
        ReplyCase{"Status404", ScriptedReply::json(404, R"({"ticket":")" + kSixteen + "\"}"), NetErrorKind::Transport,
                  "unavailable"},
        ReplyCase{"Status500", ScriptedReply::json(500, "{}"), NetErrorKind::Transport, "unavailable"},
        ReplyCase{"RedirectWithoutLocation", ScriptedReply::json(302, "{}"), NetErrorKind::Transport, "unavailable"},
        ReplyCase{"RedirectLoop", ScriptedReply::of(Mode::RedirectLoop), NetErrorKind::Transport, "unavailable"},
        ReplyCase{"NotJson", ScriptedReply::json(200, "<html>hello</html>"), NetErrorKind::BadResponse, "bad-reply"},
        ReplyCase{"JsonThenText", ScriptedReply::json(200, R"({"ticket":")" + kSixteen + "\"} tail"),
                  NetErrorKind::BadResponse, "bad-reply"},
        ReplyCase{"LeadingByteOrderMark", ScriptedReply::json(200, "\xEF\xBB\xBF{\"ticket\":\"" + kSixteen + "\"}"),
                  NetErrorKind::BadResponse, "bad-reply"},
        ReplyCase{"JsonThenWhiteSpace", ScriptedReply::json(200, R"({"ticket":")" + kSixteen + "\"} \r\n\t"), {}, ""},
        ReplyCase{"JsonArray", ScriptedReply::json(200, R"([{"ticket":")" + kSixteen + "\"}]"),
                  NetErrorKind::BadResponse, "bad-reply"},
        ReplyCase{"BodyCutShort", ScriptedReply::of(Mode::CutBody), NetErrorKind::BadResponse, "bad-reply"},
        ReplyCase{"EmptyBody", ScriptedReply::json(200, ""), NetErrorKind::BadResponse, "bad-reply"},
        ReplyCase{"Nested128Deep",
                  ScriptedReply::json(200, R"({"ticket":")" + kSixteen + R"(","n":)" + std::string(127, '[') +
                                               std::string(127, ']') + "}"),
                  {}, ""},
        ReplyCase{"Nested129Deep",
                  ScriptedReply::json(200, R"({"ticket":")" + kSixteen + R"(","n":)" + std::string(128, '[') +
                                               std::string(128, ']') + "}"),
                  NetErrorKind::BadResponse, "bad-reply"},
        ReplyCase{"BracketsInsideStringsDontNest",
                  ScriptedReply::json(200, R"({"ticket":")" + kSixteen + R"(","s":")" + std::string(300, '[') +
                                               R"(\"["})"),
                  {}, ""}),
    [](const auto& named) { return std::string(named.param.name); });

TEST(Replies, RedirectIsFollowedWithinLimit) {
  LocalPlatform platform;
  platform.on("/api/sso/ticket",
              ScriptedReply{Mode::Answer, 307, "", {{"Location", "/moved"}}, 0});
  platform.on("/moved", ScriptedReply::json(200, R"({"ticket":")" + kSixteen + "\"}"));
  HttpClient client = signin_http_client(platform.origin());
  const auto ticket = mint_ticket(client, "access");
  ASSERT_TRUE(ticket.ok());
  const auto moved = platform.requests_to("/moved");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].body, R"({"panel":"zilvo-desktop"})");
}

TEST(Replies, RedirectLoopStopsAfterTenFollows) {
  LocalPlatform platform;
  platform.on("/api/sso/ticket", ScriptedReply::of(Mode::RedirectLoop));
  HttpClient client = signin_http_client(platform.origin());
  EXPECT_FALSE(mint_ticket(client, "access").ok());
  EXPECT_EQ(platform.requests().size(), 11u);  // the request and ten redirects
}

struct SessionCase {
  const char* name;
  // Test names show the case's name, not its bytes.
  friend void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }
  std::string body;
  bool ok;
};

class SessionReplyTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionReplyTest, RequiresMembers) {
  LocalPlatform platform;
  platform.on("/api/sso/client-session", ScriptedReply::json(200, GetParam().body));
  HttpClient client = signin_http_client(platform.origin());
  const auto session = exchange_client_session(client, kTicket);
  EXPECT_EQ(session.ok(), GetParam().ok);
  if (!session.ok()) {
    EXPECT_EQ(session.error(), NetErrorKind::BadResponse);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionReplyTest,
    ::testing::Values(SessionCase{"Complete", R"({"user":{"id":"u"},"token":"t","refreshToken":"r"})", true},
                      SessionCase{"EmptyRefreshTokenPasses", R"({"user":{"id":"u"},"token":"t","refreshToken":""})",
                                  true},
                      SessionCase{"EmptyUserId", R"({"user":{"id":""},"token":"t","refreshToken":"r"})", false},
                      SessionCase{"UserIdNumber", R"({"user":{"id":7},"token":"t","refreshToken":"r"})", false},
                      SessionCase{"UserNotObject", R"({"user":"u","token":"t","refreshToken":"r"})", false},
                      SessionCase{"NoUser", R"({"token":"t","refreshToken":"r"})", false},
                      SessionCase{"NoToken", R"({"user":{"id":"u"},"refreshToken":"r"})", false},
                      SessionCase{"TokenNull", R"({"user":{"id":"u"},"token":null,"refreshToken":"r"})", false},
                      SessionCase{"NoRefreshToken", R"({"user":{"id":"u"},"token":"t"})", false}),
    [](const auto& named) { return std::string(named.param.name); });

TEST(Replies, RefreshRequiresBothStrings) {
  LocalPlatform platform;
  HttpClient client = signin_http_client(platform.origin());
  platform.on("/api/auth/refresh", ScriptedReply::json(200, R"({"token":"t"})"));
  auto missing = refresh_session(client, "r");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), NetErrorKind::BadResponse);
  platform.on("/api/auth/refresh", ScriptedReply::json(200, R"({"token":"t","refreshToken":5})"));
  auto number = refresh_session(client, "r");
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error(), NetErrorKind::BadResponse);
  platform.on("/api/auth/refresh", ScriptedReply::json(403, R"({"token":"t","refreshToken":"r"})"));
  auto refused = refresh_session(client, "r");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), NetErrorKind::Unauthorized);
}

TEST(Replies, RefusedConnectionIsTransportAtOnce) {
  HttpClient client = signin_http_client(signin_test::refused_origin());
  const auto start = Clock::now();
  const auto ticket = mint_ticket(client, "access");
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), NetErrorKind::Transport);
  EXPECT_EQ(signin_error_from(ticket.error()).text(), "unavailable");
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
  // The logout to an unreachable platform returns too.
  logout_everywhere(client, "r");
}

TEST(Replies, LogoutDoesNotWaitForItsBody) {
  LocalPlatform platform;
  platform.on("/api/auth/logout", ScriptedReply::of(Mode::StallBody));
  HttpClient client = signin_http_client(platform.origin());
  const auto start = Clock::now();
  logout_everywhere(client, "r");
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
  EXPECT_EQ(platform.requests_to("/api/auth/logout").size(), 1u);
}

TEST(Replies, ReadJsonResponseStatusRules) {
  auto read = [](long status, HttpResponse::Body state, std::string body) {
    return read_json_response(HttpResponse{status, state, std::move(body)});
  };
  EXPECT_EQ(read(401, HttpResponse::Body::NotRead, "").error(), NetErrorKind::Unauthorized);
  EXPECT_EQ(read(403, HttpResponse::Body::Complete, "{}").error(), NetErrorKind::Unauthorized);
  EXPECT_EQ(read(199, HttpResponse::Body::Complete, "{}").error(), NetErrorKind::Transport);
  EXPECT_EQ(read(300, HttpResponse::Body::Complete, "{}").error(), NetErrorKind::Transport);
  EXPECT_EQ(read(200, HttpResponse::Body::Failed, "{}").error(), NetErrorKind::BadResponse);
  EXPECT_EQ(read(299, HttpResponse::Body::Complete, "[1]").value(), nlohmann::json::array({1}));
  EXPECT_EQ(read(200, HttpResponse::Body::Complete, "\"\xff\"").error(), NetErrorKind::BadResponse);
}

}  // namespace
