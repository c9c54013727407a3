// The device lock's waits and its behaviour under contention of many processes. Slow by
// nature: each case waits out real seconds.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shared_signin/state.h"
#include "test_support.h"

using namespace velmo::signin;
using signin_test::Clock;
using signin_test::seconds_since;
using signin_test::TempDir;

namespace {


// Checks acquire_device_lock against real time and real contention. The waiting cases place an
// entry at device.lock, set its modification time and measure how long a call takes to get the
// lock or give up; together they put the stale age near 20 seconds. The contention cases count
// holders right after taking the lock and just before giving it up, so an overlap leaves a trace.
// Processes share those counters through a mapping made before the fork, threads through captured
// atomics.
TEST(LockWait, LiveLockTenSecondsOldTimesOutAfterTheWait) {
  TempDir tmp;
  signin_test::write_file(tmp / "device.lock", "1\n");
  // Even after the 3 second wait the file is only 13 seconds old, too young to be taken over.
  signin_test::set_mtime_from_now(tmp / "device.lock", -10);
  const auto start = Clock::now();
  auto lock = acquire_device_lock(tmp.path(), std::chrono::seconds(3));
  const double waited = seconds_since(start);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().kind, LockError::Kind::Timeout);
  EXPECT_GE(waited, 3.0);
  EXPECT_LT(waited, 3.5);
  EXPECT_EQ(signin_test::read_file(tmp / "device.lock"), "1\n");  // the holder's file is untouched
}

TEST(LockWait, LockNineteenSecondsOldIsTakenOnceItTurnsStale) {
  TempDir tmp;
  signin_test::write_file(tmp / "device.lock", "1\n");
  // One second of waiting brings the age from 19 to about 20 seconds, where the lock counts as
  // abandoned; the bounds leave room for rounding and polling.
  signin_test::set_mtime_from_now(tmp / "device.lock", -19);
  const auto start = Clock::now();
  auto lock = acquire_device_lock(tmp.path(), std::chrono::seconds(3));
  const double waited = seconds_since(start);
  ASSERT_TRUE(lock.ok());
  EXPECT_GE(waited, 0.95);
  EXPECT_LT(waited, 1.5);
}

TEST(LockWait, FutureModificationTimeIsNeverStale) {
  TempDir tmp;
  signin_test::write_file(tmp / "device.lock", "1\n");
  // The age comes out negative here. An absolute or unsigned difference would read it as very old
  // and take the lock at once.
  signin_test::set_mtime_from_now(tmp / "device.lock", 3600);
  const auto start = Clock::now();
  auto lock = acquire_device_lock(tmp.path(), std::chrono::milliseconds(500));
  const double waited = seconds_since(start);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().kind, LockError::Kind::Timeout);
  EXPECT_GE(waited, 0.5);
  EXPECT_LT(waited, 1.0);
}

TEST(LockWait, StaleLockThatCannotBeRemovedStillEndsTheWait) {
  TempDir tmp;
  // A non-empty folder in the lock file's place: it exists, it is old, and unlink fails on it.
  std::filesystem::create_directories(tmp / "device.lock" / "inner");
  // Set last, because creating the inner folder updates the modification time of its parent.
  signin_test::set_mtime_from_now(tmp / "device.lock", -60);
  const auto start = Clock::now();
  auto lock = acquire_device_lock(tmp.path(), std::chrono::milliseconds(500));
  const double waited = seconds_since(start);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().kind, LockError::Kind::Timeout);
  EXPECT_LT(waited, 1.0);
}

// Counters shared by the contending processes.
struct Shared {
  // Raised after taking the lock and lowered before releasing it, so a value other than zero found
  // on entry means two holders.
  std::atomic<int> holders;
  std::atomic<int> overlaps;
  std::atomic<int> foreign_content;
  std::atomic<int> acquisitions;
  std::atomic<int> failures;
};

TEST(LockContention, SixteenProcessesNeverHoldTheLockTogether) {
  constexpr int kProcesses = 16;
  constexpr int kRounds = 125;  // 2,000 acquisitions in all
  TempDir tmp;
  const auto dir = tmp / "state";

  // MAP_SHARED keeps one copy across fork; with a private mapping the parent would read zero
  // acquisitions.
  void* mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* shared = new (mem) Shared{};

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string own = std::to_string(::getpid()) + "\n";
      for (int i = 0; i < kRounds; ++i) {
        auto lock = acquire_device_lock(dir, std::chrono::seconds(60));
        if (!lock.ok()) {
          shared->failures.fetch_add(1);
          continue;
        }
        // Inside the critical section: nobody else may hold the lock now.
        if (shared->holders.fetch_add(1) != 0) shared->overlaps.fetch_add(1);
        if (signin_test::read_file(dir / "device.lock") != own) shared->foreign_content.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Must come before the release: otherwise the next process could enter first and count an
        // overlap that never happened.
        shared->holders.fetch_sub(1);
        shared->acquisitions.fetch_add(1);
        release_device_lock(*lock);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(shared->overlaps.load(), 0);
  EXPECT_EQ(shared->foreign_content.load(), 0);
  EXPECT_EQ(shared->failures.load(), 0);
  EXPECT_EQ(shared->acquisitions.load(), kProcesses * kRounds);
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
  ::munmap(mem, sizeof(Shared));
}

// Threads share one pid, so the file's content can't tell them apart and only the counters can. A
// failed attempt shows as a total below 8 * 25 = 200.
TEST(LockContention, ThreadsOfOneProcessWaitForEachOther) {
  TempDir tmp;
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto lock = acquire_device_lock(tmp.path(), std::chrono::seconds(60));
        if (!lock.ok()) continue;
        if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The lock is released when it goes out of scope at the end of the round, after this
        // decrement.
        holders.fetch_sub(1);
        taken.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(taken.load(), 200);
}

}  // namespace
