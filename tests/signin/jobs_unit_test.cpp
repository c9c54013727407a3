// The sign-in switch, the outcome texts, the pool hand-off and the job steps that need no
// secret store.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "local_platform.h"
#include "shared_signin/jobs.h"
#include "shared_signin/state.h"
#include "test_support.h"

using namespace velmo::signin;
using signin_test::ThreadPool;
using signin_test::EnvGuard;
using signin_test::LocalPlatform;
using signin_test::TempDir;

namespace {

struct SwitchCase {
  const char* name;
  // Test names show the case's name, not its bytes.
  friend void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }
  std::optional<std::string> value;
  bool enabled;
};

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, ReadsEnvironmentAfresh) {
  EnvGuard env;
  GetParam().value ? env.set("VELMO_SHARED_SIGNIN", *GetParam().value) : env.unset("VELMO_SHARED_SIGNIN");
  EXPECT_EQ(shared_signin_enabled(), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(Cases, SwitchTest,
                         ::testing::Values(SwitchCase{"Unset", {}, true}, SwitchCase{"Empty", "", true},
                                           SwitchCase{"DoubleZero", "00", true}, SwitchCase{"False", "false", true},
                                           SwitchCase{"Off", "off", true}, SwitchCase{"No", "no", true},
                                           SwitchCase{"One", "1", true}, SwitchCase{"NotUtf8", "\xff", true},
                                           SwitchCase{"ZeroAndLetter", "0a", true}, SwitchCase{"Zero", "0", false},
                                           SwitchCase{"SpaceZero", " 0", false},
                                           SwitchCase{"ZeroLineFeed", "0\n", false},
                                           SwitchCase{"UnicodeSpacesAroundZero", "\u20000\u3000", false}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST(SwitchTest, FollowsChangesWithoutCaching) {
  EnvGuard env;
  env.set("VELMO_SHARED_SIGNIN", "0");
  EXPECT_FALSE(shared_signin_enabled());
  env.set("VELMO_SHARED_SIGNIN", "1");
  EXPECT_TRUE(shared_signin_enabled());
}

TEST(Outcomes, TextsAndKindMapping) {
  using D = SigninError::Detail;
  EXPECT_EQ(SigninError::busy().text(), "busy");
  EXPECT_EQ(SigninError::refused().text(), "refused");
  EXPECT_EQ(SigninError::no_vault().text(), "no-vault");
  EXPECT_EQ(SigninError::other(D::BadToken).text(), "bad-token");
  EXPECT_EQ(SigninError::other(D::BadTicket).text(), "bad-ticket");
  EXPECT_EQ(SigninError::other(D::Unavailable).text(), "unavailable");
  EXPECT_EQ(SigninError::other(D::BadReply).text(), "bad-reply");
  EXPECT_EQ(signin_error_from(NetErrorKind::Unauthorized), SigninError::refused());
  EXPECT_EQ(signin_error_from(NetErrorKind::Transport), SigninError::other(D::Unavailable));
  EXPECT_EQ(signin_error_from(NetErrorKind::BadResponse), SigninError::other(D::BadReply));
  EXPECT_EQ(static_cast<int>(NetErrorKind::Unauthorized), 0);
  EXPECT_EQ(static_cast<int>(NetErrorKind::Transport), 1);
  EXPECT_EQ(static_cast<int>(NetErrorKind::BadResponse), 2);
}

TEST(SigninLog, OneLineWithPrefix) {
  signin_test::StderrCapture capture;
  signin_log("mint: busy");
  EXPECT_EQ(capture.stop(), "[velmo-signin] mint: busy\n");
}

// A pool that is shutting down: it drops every job unrun.
class ClosedPool final : public BlockingPool {
 public:
  void spawn_blocking(std::function<void()> job) override { job = nullptr; }
};

// Collects one answer of a job.
struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<SigninJobResult> result;
  std::thread::id thread;
  int calls = 0;
  std::function<void(SigninJobResult)> sink() {
    return [this](SigninJobResult r) {
      std::lock_guard lock(mutex);
      ++calls;
      thread = std::this_thread::get_id();
      result.emplace(std::move(r));
      cv.notify_all();
    };
  }
  SigninJobResult wait() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return result.has_value(); });
    return *result;
  }
};

TEST(Pool, JobRunsOnPoolThreadAndAnswersOnce) {
  Answer answer;
  {
    ThreadPool pool;
    run_signin_job(pool, [] { return SigninJobResult(true); }, answer.sink());
  }
  ASSERT_TRUE(answer.result.has_value());
  EXPECT_TRUE(answer.result->ok());
  EXPECT_NE(answer.thread, std::this_thread::get_id());
  EXPECT_EQ(answer.calls, 1);
}

TEST(Pool, JobDroppedUnrunAnswersWorker) {
  Answer answer;
  bool ran = false;
  ClosedPool pool;
  run_signin_job(pool, [&] { ran = true; return SigninJobResult(true); }, answer.sink());
  ASSERT_TRUE(answer.result.has_value());
  EXPECT_FALSE(ran);
  ASSERT_FALSE(answer.result->ok());
  EXPECT_EQ(answer.result->error(), "worker");
  EXPECT_EQ(answer.calls, 1);
}

TEST(Pool, JobThatThrowsAnswersWorker) {
  Answer answer;
  {
    ThreadPool pool;
    run_signin_job(pool, []() -> SigninJobResult { throw std::runtime_error("no memory"); }, answer.sink());
  }
  ASSERT_TRUE(answer.result.has_value());
  ASSERT_FALSE(answer.result->ok());
  EXPECT_EQ(answer.result->error(), "worker");
  EXPECT_EQ(answer.calls, 1);
}

TEST(Pool, ForgetWithSwitchOffAnswersFalseAndTouchesNothing) {
  TempDir tmp;
  EnvGuard env;
  env.set("VELMO_SHARED_SIGNIN", "0");
  env.set("VELMO_SIGNIN_DIR", (tmp / "state").native());
  signin_test::StderrCapture capture;
  Answer answer;
  ClosedPool pool;  // a job on it would answer "worker"
  signin_forget_async(pool, answer.sink(), signin_test::refused_origin());
  ASSERT_TRUE(answer.result.has_value());
  ASSERT_TRUE(answer.result->ok());
  EXPECT_FALSE(answer.result->value());
  EXPECT_EQ(capture.stop(), "");
  EXPECT_FALSE(std::filesystem::exists(tmp / "state"));
}

TEST(Pool, ForgetOnClosedPoolAnswersWorker) {
  TempDir tmp;
  EnvGuard env;
  env.unset("VELMO_SHARED_SIGNIN");
  env.set("VELMO_SIGNIN_DIR", (tmp / "state").native());
  Answer answer;
  ClosedPool pool;
  signin_forget_async(pool, answer.sink(), signin_test::refused_origin());
  ASSERT_TRUE(answer.result.has_value());
  ASSERT_FALSE(answer.result->ok());
  EXPECT_EQ(answer.result->error(), "worker");
  EXPECT_FALSE(std::filesystem::exists(tmp / "state"));
}

struct BlankCase {
  const char* name;
  // Test names show the case's name, not its bytes.
  friend void PrintTo(const BlankCase& c, std::ostream* os) { *os << c.name; }
  std::string input;
};

class BlankInputTest : public ::testing::TestWithParam<BlankCase> {};

TEST_P(BlankInputTest, RefusedBeforeLockOrRequest) {
  TempDir tmp;
  LocalPlatform platform;
  const auto dir = tmp / "state";
  signin_test::StderrCapture capture;
  const auto mint = signin_mint_blocking(dir, GetParam().input, platform.origin());
  const auto adopt = signin_adopt_blocking(dir, GetParam().input, platform.origin());
  const auto lines = signin_test::signin_log_lines(capture.stop());
  ASSERT_FALSE(mint.ok());
  EXPECT_EQ(mint.error(), "bad-token");
  ASSERT_FALSE(adopt.ok());
  EXPECT_EQ(adopt.error(), "bad-ticket");
  EXPECT_EQ(lines, (std::vector<std::string>{"mint: bad-token", "adopt: bad-ticket"}));
  EXPECT_FALSE(std::filesystem::exists(dir));  // no lock was taken
  EXPECT_TRUE(platform.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BlankInputTest,
                         ::testing::Values(BlankCase{"Empty", ""}, BlankCase{"Spaces", "    "},
                                           BlankCase{"Mixed", " \t\n\r "}, BlankCase{"Unicode", "\u00a0\u3000"}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST(JobLock, MintWhileAnotherHolderKeepsTheLockIsBusy) {
  TempDir tmp;
  LocalPlatform platform;
  const auto dir = tmp / "state";
  auto held = acquire_device_lock(dir, std::chrono::seconds(0));
  ASSERT_TRUE(held.ok());
  signin_test::StderrCapture capture;
  const auto start = std::chrono::steady_clock::now();
  const auto mint = signin_mint_blocking(dir, "access", platform.origin());
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto lines = signin_test::signin_log_lines(capture.stop());
  ASSERT_FALSE(mint.ok());
  EXPECT_EQ(mint.error(), "busy");
  EXPECT_EQ(lines, std::vector<std::string>{"mint: busy"});
  EXPECT_GE(waited, 3.0);
  EXPECT_LT(waited, 3.5);
  EXPECT_TRUE(platform.requests().empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "device.lock"));  // still the other holder's
}

TEST(JobLock, StateDirectoryThatCannotBeCreatedIsBusy) {
  TempDir tmp;
  signin_test::write_file(tmp / "file", "x");
  signin_test::StderrCapture capture;
  const auto adopt = signin_adopt_blocking(tmp / "file" / "state", "ticket", signin_test::refused_origin());
  capture.stop();
  ASSERT_FALSE(adopt.ok());
  EXPECT_EQ(adopt.error(), "busy");
}

}  // namespace
