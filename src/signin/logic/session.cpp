#include "signin/session.h"

#include "shared_signin/handoff.h"
#include "shared_signin/jobs.h"
#include "shared_signin/record.h"
#include "shared_signin/state.h"
#include "signin/stamps.h"

namespace velmo::signin {

namespace {

// The session's steps from the lock on; the lock guard releases "device.lock" when this returns,
// so the lock is gone before the caller writes the log line.
Result<std::string, OwnSigninReason> rotate_and_hand_off(SigninContext& context, const std::string& start_address) {
  auto lock = acquire_device_lock(context.state_dir, context.lock_timeout);
  if (!lock) return Err{OwnSigninReason::Busy};
  const DeviceLock held = std::move(lock).value();

  auto loaded = load_shared_record(context);
  if (!loaded) return Err{OwnSigninReason::NoVault};
  if (!loaded->has_value()) return Err{OwnSigninReason::NoRecord};
  const SharedRecord record = std::move(**loaded);

  // The stored refresh token is sent once; a refusal ends the stored session.
  auto refreshed = refresh_session(context.http_client, record.refresh_token);
  if (!refreshed) {
    if (refreshed.error() != NetErrorKind::Unauthorized) return Err{OwnSigninReason::Offline};
    (void)delete_shared_record(context.entry_ids);
    return Err{OwnSigninReason::Refused};
  }

  // The rotated refresh token replaces the old one before the ticket is asked for.
  const auto rotated = make_shared_record(record.user_id, refreshed->refresh_token);
  if (!rotated) return Err{OwnSigninReason::NoVault};
  if (!store_shared_record(context.entry_ids, rotated->to_json())) return Err{OwnSigninReason::NoVault};

  auto ticket = mint_ticket(context.http_client, refreshed->token);
  if (!ticket) {
    if (ticket.error() != NetErrorKind::Unauthorized) return Err{OwnSigninReason::Offline};
    (void)delete_shared_record(context.entry_ids);
    return Err{OwnSigninReason::Refused};
  }
  return session_handoff_url(context.http_client.origin(), *ticket, normalize_next_path(start_address));
}

}  // namespace

std::string_view own_signin_text(OwnSigninReason reason) {
  switch (reason) {
    case OwnSigninReason::NoRecord: return "no-record";
    case OwnSigninReason::Refused: return "refused";
    case OwnSigninReason::Offline: return "offline";
    case OwnSigninReason::Busy: return "busy";
    case OwnSigninReason::NoVault: return "no-vault";
  }
  return "offline";
}

std::string start_shared_session(const std::string& start_address, std::string origin) {
  if (!shared_signin_enabled()) {
    signin_log("start: off");
    return start_address;
  }
  SigninContext context = make_signin_context(signin_state_dir(), std::move(origin));
  // Sign-outs made before this start are not this process's business: adopt the marker first,
  // whatever the rest of the session does.
  exchange_last_signed_out_at(read_signed_out_at(context.state_dir));

  Result<std::string, OwnSigninReason> handoff = rotate_and_hand_off(context, start_address);
  if (!handoff) {
    signin_log("start: own sign-in (" + std::string(own_signin_text(handoff.error())) + ")");
    return start_address;
  }
  signin_log("start: shared session \u2192 ticket hand-off");
  return std::move(handoff).value();
}

}  // namespace velmo::signin
