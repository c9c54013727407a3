#pragma once
// The process-wide record of the last sign-out this process has seen or caused, shared by the
// start-time session, the forget-here command and the two sign-out watchers. GTK-free.
#include <cstdint>

namespace velmo::signin {

// The current value of `last_signed_out_at` (0 when the process starts).
std::int64_t last_signed_out_at();

// Stores `stamp` unconditionally (atomic exchange); answers the previous value. The start-time
// session and forget-here use it, so smaller values may be stored too.
std::int64_t exchange_last_signed_out_at(std::int64_t stamp);

// The watchers' claim: when `stamp` is greater than the stored value, replaces it by
// compare-and-swap and answers true; the one call that makes the replacement acts on the
// sign-out. False when the stored value is already `stamp` or more, or while a forget-here of
// this process is between its sign-out and its own exchange (that command resets the page itself).
bool claim_signout(std::int64_t stamp);

// Held by forget-here from before its forget job until after its exchange: while one lives, no
// watcher claims, so the page is cleared and reloaded once, by the command.
class ForgetHereInFlight {
 public:
  ForgetHereInFlight();
  ~ForgetHereInFlight();
  ForgetHereInFlight(const ForgetHereInFlight&) = delete;
  ForgetHereInFlight& operator=(const ForgetHereInFlight&) = delete;
};

}  // namespace velmo::signin
