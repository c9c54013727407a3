// The sign-out stamp shared by the watchers and forget-here: one marker value is claimed once,
// however many checks race for it, and never while a forget-here is between its job and its
// own exchange.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "signin/stamps.h"

namespace {

using namespace velmo::signin;

TEST(SignoutStamp, OnlyAGreaterValueIsClaimedAndOnlyOnce) {
  exchange_last_signed_out_at(100);
  EXPECT_FALSE(claim_signout(100));
  EXPECT_FALSE(claim_signout(99)) << "a marker that went down";
  EXPECT_FALSE(claim_signout(0)) << "a marker that was removed";
  EXPECT_TRUE(claim_signout(101));
  EXPECT_FALSE(claim_signout(101));
  EXPECT_EQ(last_signed_out_at(), 101);
  // The exchanges store any value, a smaller one included.
  EXPECT_EQ(exchange_last_signed_out_at(7), 101);
  EXPECT_TRUE(claim_signout(8));
}

TEST(SignoutStamp, RacingChecksClaimEachValueOnce) {
  exchange_last_signed_out_at(0);
  constexpr int kThreads = 8;
  constexpr int kValues = 2000;
  std::atomic<int> claims{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int v = 1; v <= kValues; ++v) {
        if (claim_signout(v)) claims.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Values may be skipped by a thread that saw a greater one, but none is claimed twice, and the
  // last one always is claimed by someone.
  EXPECT_LE(claims.load(), kValues);
  EXPECT_GE(claims.load(), 1);
  EXPECT_EQ(last_signed_out_at(), kValues);
}

TEST(SignoutStamp, NoClaimWhileAForgetHereIsInFlight) {
  exchange_last_signed_out_at(10);
  {
    const ForgetHereInFlight first;
    EXPECT_FALSE(claim_signout(20));
    {
      const ForgetHereInFlight second;
      EXPECT_FALSE(claim_signout(20));
    }
    EXPECT_FALSE(claim_signout(20)) << "one forget-here is still in flight";
    // The command adopts the marker its forget renewed.
    exchange_last_signed_out_at(20);
  }
  EXPECT_FALSE(claim_signout(20)) << "its own sign-out is never claimed afterwards";
  EXPECT_TRUE(claim_signout(21)) << "a later sign-out elsewhere still is";
}

}  // namespace
