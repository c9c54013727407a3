#pragma once
// The start-time session: turns the shared record that this or another of the platform's desktop
// apps stored into the hand-off address the main window opens first. GTK-free; blocks its caller.
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/http.h"

namespace velmo::signin {

// Why the page signs in by its own means.
enum class OwnSigninReason { NoRecord, Refused, Offline, Busy, NoVault };

// "no-record", "refused", "offline", "busy", "no-vault".
std::string_view own_signin_text(OwnSigninReason reason);

// The main window's page address: the hand-off address when the stored session could be rotated
// and turned into a ticket, else a copy of `start_address`. With the switch on it first adopts
// the current sign-out marker into `last_signed_out_at`. Writes exactly one sign-in log line
// ("start: off", "start: shared session → ticket hand-off" or "start: own sign-in (<reason>)").
// Never fails; requests go to `origin`.
std::string start_shared_session(const std::string& start_address, std::string origin = signin_origin());

}  // namespace velmo::signin
