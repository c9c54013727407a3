// The start-time session against a real Secret Service (run through tests/support/with-session.sh)
// and a local server that plays the platform: one table of cases, each with what the store holds
// before, how the platform answers, and what the session leaves behind.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "local_platform.h"
#include "shared_signin/jobs.h"
#include "shared_signin/record.h"
#include "shared_signin/state.h"
#include "signin/session.h"
#include "signin/stamps.h"
#include "test_support.h"

namespace {

using namespace velmo::signin;
using signin_test::EnvGuard;
using signin_test::LocalPlatform;
using signin_test::ScriptedReply;
using signin_test::StderrCapture;
using signin_test::TempDir;

// stored() tells the two tokens apart to decide whether the record was rotated.
const std::string kOldToken = "rt_old_0123456789abcdef";
const std::string kNewToken = "rt_new_fedcba9876543210";
const std::string kAccess = "access-from-refresh";
const std::string kTicket = "tk_0123456789abcdefXYZ";
// Holds a path, a query with a space and a fragment, so the hand-off address has something to
// encode: /app/from-arg?q=a b#frag must arrive in `next` as %2Fapp%2Ffrom-arg%3Fq%3Da%20b%23frag.
const std::string kStart = "https://app.velmo.ir/app/from-arg?q=a b#frag";

// The refresh token is a parameter so that the table can also pass a short or an empty one, which
// has the right form as a reply but can't be stored.
ScriptedReply refreshed(const std::string& refresh_token) {
  return ScriptedReply::json(200, R"({"token":")" + kAccess + R"(","refreshToken":")" + refresh_token + R"("})");
}
ScriptedReply ticket_ok() { return ScriptedReply::json(200, R"({"ticket":")" + kTicket + R"("})"); }

enum class Stored { Nothing, Old, New };

struct Case {
  const char* name;
  bool record;                          // an old record is stored before the start
  std::optional<ScriptedReply> refresh;  // none: the server isn't there at all
  // Not scripted when empty, as in the case without a server.
  std::optional<ScriptedReply> ticket;
  const char* log;                      // the one log line
  bool handoff;                         // the page address is the hand-off address
  Stored after;
};

class StartTimeSession : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // An unset variable gives a null pointer, which ASSERT_STREQ takes as different from
    // "keyring". The failure leaves SetUp before the delete below.
    ASSERT_STREQ(std::getenv("VELMO_SESSION_KIND"), "keyring") << "run through tests/support/with-session.sh";
    env_.set("VELMO_SIGNIN_DIR", (dir_ / "state").string());
    std::filesystem::create_directories(dir_ / "state");
    env_.unset("VELMO_SHARED_SIGNIN");
    ASSERT_TRUE(delete_shared_record(signin_entry_ids()).ok());
  }
  void TearDown() override { (void)delete_shared_record(signin_entry_ids()); }

  static Stored stored() {
    const auto loaded = load_shared_record(signin_entry_ids());
    if (!loaded.ok() || !loaded->has_value()) return Stored::Nothing;
    // Any token other than kOldToken counts as New.
    return (*loaded)->refresh_token == kOldToken ? Stored::Old : Stored::New;
  }

  // Declared before env_, so the variables are restored before the folder they point to is
  // removed.
  TempDir dir_;
  EnvGuard env_;
};

TEST_P(StartTimeSession, LeavesTheStoreAndThePageAddressAsExpected) {
  const Case& c = GetParam();
  if (c.record) {
    ASSERT_TRUE(store_shared_record(signin_entry_ids(), SharedRecord{1, "user_7", kOldToken, 5}.to_json()).ok());
  }
  LocalPlatform platform;
  if (c.refresh) platform.on("/api/auth/refresh", *c.refresh);
  if (c.ticket) platform.on("/api/sso/ticket", *c.ticket);
  // Without a refresh reply the session gets an origin that refuses connections.
  const std::string origin = c.refresh ? platform.origin() : signin_test::refused_origin();

  StderrCapture err;
  const std::string page = start_shared_session(kStart, origin);
  // stop() comes right after the session, so the later store lookups can't add to the captured
  // lines.
  const std::vector<std::string> lines = signin_test::signin_log_lines(err.stop());

  EXPECT_EQ(lines, std::vector<std::string>{c.log});
  if (c.handoff) {
    // `next` is the start address's path, query and fragment.
    EXPECT_EQ(page, origin + "/api/sso/session?ticket=" + kTicket + "&next=%2Fapp%2Ffrom-arg%3Fq%3Da%20b%23frag");
  } else {
    EXPECT_EQ(page, kStart);
  }
  // Compared as numbers, so a failure message shows plain values.
  EXPECT_EQ(static_cast<int>(stored()), static_cast<int>(c.after));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "state" / "device.lock")) << "the lock is released";

  // The session never had the local server's address in this case, so there are no requests to
  // check.
  if (!c.refresh) return;
  // Only a stored record makes requests: the old refresh token to the refresh endpoint once, and
  // the access token of its reply to the ticket endpoint.
  const auto refreshes = platform.requests_to("/api/auth/refresh");
  ASSERT_EQ(refreshes.size(), c.record ? 1u : 0u);
  if (!c.record) return;
  EXPECT_EQ(refreshes[0].body, R"({"refreshToken":")" + kOldToken + R"("})");
  // A ticket is asked for only once the rotated record is stored.
  const auto tickets = platform.requests_to("/api/sso/ticket");
  // Relies on the case names: those starting with "Ticket" get past the refresh and fail at the
  // ticket endpoint. Ticket403 expects one ticket request, Refresh403 none. A new case that fails
  // at that step needs the same prefix.
  const bool rotated = c.handoff || std::string(c.name).rfind("Ticket", 0) == 0;
  ASSERT_EQ(tickets.size(), rotated ? 1u : 0u);
  if (rotated) {
    EXPECT_EQ(tickets[0].header("Authorization"), "Bearer " + kAccess);
  }
}

const ScriptedReply kUnauthorized = ScriptedReply::json(401, "{}");
const ScriptedReply kForbidden = ScriptedReply::json(403, "{}");
const ScriptedReply kServerError = ScriptedReply::json(500, "{}");

// "refused" removes the record at either step, even the new one just stored, so Ticket403 leaves
// nothing. "offline" keeps what is there: the old record if the refresh failed, the new one if the
// ticket did. A reply without a refresh token counts as offline, but one with a short or empty
// token is "no-vault", since storing it fails; the old record stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartTimeSession,
    ::testing::Values(
        Case{"Rotated", true, refreshed(kNewToken), ticket_ok(), "start: shared session \u2192 ticket hand-off", true,
             Stored::New},
        Case{"NoRecord", false, refreshed(kNewToken), ticket_ok(), "start: own sign-in (no-record)", false,
             Stored::Nothing},
        Case{"Refresh401", true, kUnauthorized, ticket_ok(), "start: own sign-in (refused)", false, Stored::Nothing},
        Case{"Refresh403", true, kForbidden, ticket_ok(), "start: own sign-in (refused)", false, Stored::Nothing},
        Case{"Refresh500", true, kServerError, ticket_ok(), "start: own sign-in (offline)", false, Stored::Old},
        Case{"RefreshGarbage", true, ScriptedReply::json(200, "<html>"), ticket_ok(), "start: own sign-in (offline)",
             false, Stored::Old},
        Case{"RefreshWithoutRefreshToken", true, ScriptedReply::json(200, R"({"token":"a"})"), ticket_ok(),
             "start: own sign-in (offline)", false, Stored::Old},
        Case{"NoServer", true, std::nullopt, std::nullopt, "start: own sign-in (offline)", false, Stored::Old},
        Case{"ShortRefreshToken", true, refreshed("short"), ticket_ok(), "start: own sign-in (no-vault)", false,
             Stored::Old},
        Case{"EmptyRefreshToken", true, refreshed(""), ticket_ok(), "start: own sign-in (no-vault)", false,
             Stored::Old},
        Case{"Ticket403", true, refreshed(kNewToken), kForbidden, "start: own sign-in (refused)", false,
             Stored::Nothing},
        Case{"Ticket500", true, refreshed(kNewToken), kServerError, "start: own sign-in (offline)", false,
             Stored::New}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The marker is adopted before the lock, whatever follows; with the switch off nothing is read.
class StartTimeMarker : public StartTimeSession {};

// TEST_F on a fixture with a parameter: the body runs once and must not call GetParam().
TEST_F(StartTimeMarker, AdoptedWhenOnEvenWithoutARecordAndLeftAloneWhenOff) {
  signin_test::write_file(dir_ / "state" / "signed-out-at", "1700000000123\n");
  // The last seen marker is kept outside the fixture, so it is set to a known value that differs
  // from the file's.
  exchange_last_signed_out_at(5);
  // The space and the newline around the 0 don't matter: the switch still reads as off, and the
  // value 5 has to survive.
  env_.set("VELMO_SHARED_SIGNIN", " 0\n");
  StderrCapture off;
  EXPECT_EQ(start_shared_session(kStart, signin_test::refused_origin()), kStart);
  EXPECT_EQ(signin_test::signin_log_lines(off.stop()), std::vector<std::string>{"start: off"});
  EXPECT_EQ(last_signed_out_at(), 5);

  // The word "false" does not turn the switch off. The session runs, finds no record and adopts
  // the marker from the file on the way.
  env_.set("VELMO_SHARED_SIGNIN", "false");
  StderrCapture on;
  EXPECT_EQ(start_shared_session(kStart, signin_test::refused_origin()), kStart);
  EXPECT_EQ(signin_test::signin_log_lines(on.stop()), std::vector<std::string>{"start: own sign-in (no-record)"});
  EXPECT_EQ(last_signed_out_at(), 1700000000123);
}

TEST_F(StartTimeMarker, ALiveLockMakesItBusyAfterTheWaitWithoutReadingTheRecord) {
  ASSERT_TRUE(store_shared_record(signin_entry_ids(), SharedRecord{1, "user_7", kOldToken, 5}.to_json()).ok());
  signin_test::write_file(dir_ / "state" / "signed-out-at", "42\n");
  // A file of this name is enough to hold the lock; no process has to stand behind it.
  signin_test::write_file(dir_ / "state" / "device.lock", "1\n");
  // Nothing is scripted on this server; it is there to show that no request arrives although a
  // usable record is stored.
  LocalPlatform platform;
  StderrCapture err;
  const auto start = signin_test::Clock::now();
  EXPECT_EQ(start_shared_session(kStart, platform.origin()), kStart);
  const double took = signin_test::seconds_since(start);
  EXPECT_EQ(signin_test::signin_log_lines(err.stop()), std::vector<std::string>{"start: own sign-in (busy)"});
  // The session waits about three seconds for the lock before it goes on with the plain start
  // address.
  EXPECT_GE(took, 2.9);
  EXPECT_LT(took, 6.0);
  EXPECT_TRUE(platform.requests().empty());
  EXPECT_EQ(static_cast<int>(stored()), static_cast<int>(Stored::Old));
  EXPECT_EQ(last_signed_out_at(), 42) << "adopted before the lock";
  EXPECT_TRUE(std::filesystem::exists(dir_ / "state" / "device.lock")) << "someone else's lock stays";
}

}  // namespace
