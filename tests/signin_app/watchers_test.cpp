// The sign-out watchers over a window handle whose window is gone (no app, no display): which
// events the focus listener acts on, when the thread's first check comes, and that the thread
// ends once its window is gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signin/stamps.h"
#include "signin/watchers.h"
#include "test_support.h"

namespace {

using namespace velmo::signin;
using signin_test::EnvGuard;
using signin_test::StderrCapture;
using signin_test::TempDir;

const char* const ELSEWHERE = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall";
const std::string kStart = "https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10";

class Watchers : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("VELMO_SIGNIN_DIR", dir_.path().string());
    exchange_last_signed_out_at(100);
  }
  void marker(const std::string& value) { signin_test::write_file(dir_ / "signed-out-at", value + "\n"); }

  TempDir dir_;
  EnvGuard env_;
  const velmo::shell::WindowHandle gone_{nullptr, "main"};
};

TEST_F(Watchers, TheFocusListenerChecksOnFocusGainsOnly) {
  marker("500");
  const velmo::shell::WindowEventListener listener = FocusSignoutListener{gone_, kStart};
  using Kind = velmo::shell::WindowEventKind;
  for (Kind kind : {Kind::Unfocused, Kind::Resized, Kind::Moved, Kind::CloseRequested, Kind::Destroyed}) {
    listener(velmo::shell::WindowEvent{kind});
    EXPECT_EQ(last_signed_out_at(), 100) << static_cast<int>(kind);
  }
  listener(velmo::shell::WindowEvent{Kind::Focused});
  EXPECT_EQ(last_signed_out_at(), 500);
}

TEST_F(Watchers, TheThreadChecksAfterItsIntervalActsOnceAndEndsWithItsWindow) {
  marker("900");
  StderrCapture err;
  const auto start = signin_test::Clock::now();
  poll_signed_out_elsewhere(gone_, kStart);
  const double took = signin_test::seconds_since(start);
  EXPECT_EQ(signin_test::signin_log_lines(err.stop()), std::vector<std::string>{ELSEWHERE});
  EXPECT_EQ(last_signed_out_at(), 900);
  // The first check comes one interval after the start; the window being gone ends the loop there.
  EXPECT_GE(took, 1.5);
  EXPECT_LT(took, 2.5);

  // Nothing new: no line, and the loop still ends at its first check.
  StderrCapture quiet;
  EXPECT_FALSE(check_signed_out_elsewhere(gone_, kStart));
  EXPECT_TRUE(signin_test::signin_log_lines(quiet.stop()).empty());
}

TEST_F(Watchers, ACheckStandsAsideWhileAForgetHereIsInFlight) {
  marker("700");
  StderrCapture err;
  {
    const ForgetHereInFlight forgetting;
    EXPECT_FALSE(check_signed_out_elsewhere(gone_, kStart));
  }
  EXPECT_TRUE(signin_test::signin_log_lines(err.stop()).empty());
  EXPECT_EQ(last_signed_out_at(), 100);
}

}  // namespace
