#include "signin/stamps.h"

#include <atomic>

namespace velmo::signin {

namespace {

std::atomic<std::int64_t> g_last_signed_out_at{0};
// How many forget-here commands are between their forget job and their exchange.
std::atomic<int> g_forget_here_in_flight{0};

}  // namespace

std::int64_t last_signed_out_at() { return g_last_signed_out_at.load(); }

std::int64_t exchange_last_signed_out_at(std::int64_t stamp) { return g_last_signed_out_at.exchange(stamp); }

bool claim_signout(std::int64_t stamp) {
  // The marker was read before this test: a forget-here that started before the read and wrote the
  // marker is still counted here, so its own sign-out is never claimed by a watcher.
  if (g_forget_here_in_flight.load() > 0) return false;
  std::int64_t seen = g_last_signed_out_at.load();
  while (stamp > seen) {
    if (g_last_signed_out_at.compare_exchange_weak(seen, stamp)) return true;
  }
  return false;
}

ForgetHereInFlight::ForgetHereInFlight() { g_forget_here_in_flight.fetch_add(1); }
ForgetHereInFlight::~ForgetHereInFlight() { g_forget_here_in_flight.fetch_sub(1); }

}  // namespace velmo::signin
