// The request timeouts, each waited out for real against a loopback server that stalls.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "local_platform.h"
#include "shared_signin/http.h"
#include "shared_signin/jobs.h"
#include "test_support.h"

using namespace velmo::signin;
using signin_test::Clock;
using signin_test::LocalPlatform;
using signin_test::ScriptedReply;
using signin_test::seconds_since;

namespace {

struct TimedTicket {
  velmo::Result<std::string, NetErrorKind> ticket;
  double waited;
};

// Asks `origin` for a ticket and times how long the client takes to give its answer.
TimedTicket mint_ticket_timed(const std::string& origin) {
  HttpClient client = signin_http_client(origin);
  const auto start = Clock::now();
  auto ticket = mint_ticket(client, "access");
  return {std::move(ticket), seconds_since(start)};
}

// A loopback platform whose ticket endpoint answers in `mode`.
std::unique_ptr<LocalPlatform> ticket_platform(ScriptedReply::Mode mode, int delay_ms = 0) {
  auto platform = std::make_unique<LocalPlatform>();
  platform->on("/api/sso/ticket", ScriptedReply::of(mode, delay_ms));
  return platform;
}

TEST(Deadline, ServerThatNeverAnswersIsTransportAfterEightSeconds) {
  const auto platform = ticket_platform(ScriptedReply::Mode::NeverAnswer);
  const auto [ticket, waited] = mint_ticket_timed(platform->origin());
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), NetErrorKind::Transport);
  EXPECT_EQ(signin_error_from(ticket.error()).text(), "unavailable");
  EXPECT_GE(waited, 7.9);
  EXPECT_LT(waited, 9.0);
}

TEST(Deadline, BodyThatStallsIsBadResponseEightSecondsIntoTheRead) {
  const auto platform = ticket_platform(ScriptedReply::Mode::StallBody);
  const auto [ticket, waited] = mint_ticket_timed(platform->origin());
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), NetErrorKind::BadResponse);
  EXPECT_EQ(signin_error_from(ticket.error()).text(), "bad-reply");
  EXPECT_GE(waited, 7.9);
  EXPECT_LT(waited, 9.0);
}

TEST(Deadline, BodyGetsItsOwnEightSecondsAfterALateHead) {
  // The head comes after 5 s, within its limit; the body then has 8 s of its own.
  const auto platform = ticket_platform(ScriptedReply::Mode::LateHeadThenStallBody, 5000);
  const auto [ticket, waited] = mint_ticket_timed(platform->origin());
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
  const double waited = seconds_since(start);
  EXPECT_GE(waited, 7.9);
  EXPECT_LT(waited, 9.0);
}

TEST(Deadline, HttpsOriginOnPlainServerFailsWithinTheSetUpLimit) {
  // The server reads the TLS greeting as a request head that never ends: nothing is answered,
  // and no request in plain text ever reaches it.
  LocalPlatform platform;
  const std::string https_origin = "https" + platform.origin().substr(4);
  const auto [ticket, waited] = mint_ticket_timed(https_origin);
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), NetErrorKind::Transport);
  EXPECT_GE(waited, 3.9);
  EXPECT_LT(waited, 5.0);
  EXPECT_TRUE(platform.requests().empty());
}

}  // namespace
