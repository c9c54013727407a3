// The request timeouts, each waited out for real against a loopback server that stalls.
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

TEST(Deadline, ServerThatNeverAnswersIsTransportAfterEightSeconds) {
  LocalPlatform platform;
  platform.on("/api/sso/ticket", ScriptedReply::of(ScriptedReply::Mode::NeverAnswer));
  HttpClient client = signin_http_client(platform.origin());
  const auto start = Clock::now();
  const auto ticket = mint_ticket(client, "access");
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), NetErrorKind::Transport);
  EXPECT_EQ(signin_error_from(ticket.error()).text(), "unavailable");
  EXPECT_GE(waited, 7.9);
  EXPECT_LT(waited, 9.0);
}

TEST(Deadline, BodyThatStallsIsBadResponseEightSecondsIntoTheRead) {
  LocalPlatform platform;
  platform.on("/api/sso/ticket", ScriptedReply::of(ScriptedReply::Mode::StallBody));
  HttpClient client = signin_http_client(platform.origin());
  const auto start = Clock::now();
  const auto ticket = mint_ticket(client, "access");
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), NetErrorKind::BadResponse);
  EXPECT_EQ(signin_error_from(ticket.error()).text(), "bad-reply");
  EXPECT_GE(waited, 7.9);
  EXPECT_LT(waited, 9.0);
}

TEST(Deadline, BodyGetsItsOwnEightSecondsAfterALateHead) {
  // The head comes after 5 s, within its limit; the body then has 8 s of its own.
  LocalPlatform platform;
  platform.on("/api/sso/ticket", ScriptedReply::of(ScriptedReply::Mode::LateHeadThenStallBody, 5000));
  HttpClient client = signin_http_client(platform.origin());
  const auto start = Clock::now();
  const auto ticket = mint_ticket(client, "access");
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), NetErrorKind::BadResponse);
  EXPECT_GE(waited, 12.9);
  EXPECT_LT(waited, 14.0);
}

TEST(Deadline, LogoutToServerThatNeverAnswersReturnsAfterTheHeadTimeout) {
  LocalPlatform platform;
  platform.on("/api/auth/logout", ScriptedReply::of(ScriptedReply::Mode::NeverAnswer));
  HttpClient client = signin_http_client(platform.origin());
  const auto start = Clock::now();
  logout_everywhere(client, "refresh-token-value");
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(waited, 7.9);
  EXPECT_LT(waited, 9.0);
}

TEST(Deadline, HttpsOriginOnPlainServerFailsWithinTheSetUpLimit) {
  // The server reads the TLS greeting as a request head that never ends: nothing is answered,
  // and no request in plain text ever reaches it.
  LocalPlatform platform;
  const std::string https_origin = "https" + platform.origin().substr(4);
  HttpClient client = signin_http_client(https_origin);
  const auto start = Clock::now();
  const auto ticket = mint_ticket(client, "access");
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), NetErrorKind::Transport);
  EXPECT_GE(waited, 3.9);
  EXPECT_LT(waited, 5.0);
  EXPECT_TRUE(platform.requests().empty());
}

}  // namespace
