// The sign-in switch, outcomes, sign-out everywhere and the background jobs.
#include "shared_signin/jobs.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "shared_signin/state.h"
#include "text.h"

namespace velmo::signin {
namespace {

// Stores the record made from a client session; the caller holds the device lock.
Result<Unit, SigninError> store_session(const SigninContext& context, const ClientSession& session) {
  const auto record = make_shared_record(session.user_id, session.refresh_token);
  if (!record) return Err{SigninError::no_vault()};
  if (!store_shared_record(context.entry_ids, record->to_json())) return Err{SigninError::no_vault()};
  return Unit{};
}

SigninJobResult report(std::string_view job, const Result<bool, SigninError>& outcome, std::string_view success) {
  if (!outcome) {
    const std::string_view text = outcome.error().text();
    signin_log(std::string(job) + ": " + std::string(text));
    return Err{std::string(text)};
  }
  signin_log(std::string(job) + ": " + std::string(success));
  return outcome.value();
}

// Mint (with an access token) or adopt (with a ticket): one shared algorithm.
enum class Exchange { Mint, Adopt };

Result<bool, SigninError> sign_in_with(Exchange kind, const std::filesystem::path& state_dir, std::string_view input,
                                       std::string origin) {
  SigninContext context = make_signin_context(state_dir, std::move(origin));
  if (detail::trim_unicode_space(input).empty()) {
    return Err{SigninError::other(kind == Exchange::Mint ? SigninError::Detail::BadToken
                                                         : SigninError::Detail::BadTicket)};
  }
  auto lock = acquire_device_lock(context.state_dir, context.lock_timeout);
  if (!lock) return Err{SigninError::busy()};
  // The guard releases the lock on every path below.
  DeviceLock held = std::move(lock).value();

  std::string ticket;
  if (kind == Exchange::Mint) {
    auto minted = mint_ticket(context.http_client, input);
    if (!minted) return Err{signin_error_from(minted.error())};
    ticket = std::move(minted).value();
  } else {
    ticket = std::string(input);
  }
  auto session = exchange_client_session(context.http_client, ticket);
  if (!session) return Err{signin_error_from(session.error())};
  if (auto stored = store_session(context, *session); !stored) return Err{stored.error()};
  return true;
}

// The answer of a job that hands its result on once; a job destroyed without running
// answers "worker".
class PendingAnswer {
 public:
  explicit PendingAnswer(std::function<void(SigninJobResult)> done) : done_(std::move(done)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() {
    if (!answered_ && done_) done_(Err{std::string("worker")});
  }
  void answer(SigninJobResult result) {
    answered_ = true;
    done_(std::move(result));
  }

 private:
  std::function<void(SigninJobResult)> done_;
  bool answered_ = false;
};

}  // namespace

bool shared_signin_enabled() {
  const char* value = std::getenv("VELMO_SHARED_SIGNIN");
  if (value == nullptr) return true;
  const std::string_view text(value);
  if (!detail::is_valid_utf8(text)) return true;
  return detail::trim_unicode_space(text) != "0";
}

void signin_log(std::string_view line) {
  std::string out = "[velmo-signin] ";
  out += line;
  out += '\n';
  // One write, so that lines of concurrent jobs don't interleave.
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

std::string_view SigninError::text() const {
  switch (kind_) {
    case Kind::Busy: return "busy";
    case Kind::Refused: return "refused";
    case Kind::NoVault: return "no-vault";
    case Kind::Other: break;
  }
  switch (detail_) {
    case Detail::BadToken: return "bad-token";
    case Detail::BadTicket: return "bad-ticket";
    case Detail::Unavailable: return "unavailable";
    case Detail::BadReply: return "bad-reply";
    case Detail::None: break;
  }
  return "unavailable";
}

SigninError signin_error_from(NetErrorKind kind) {
  switch (kind) {
    case NetErrorKind::Unauthorized: return SigninError::refused();
    case NetErrorKind::Transport: return SigninError::other(SigninError::Detail::Unavailable);
    case NetErrorKind::BadResponse: return SigninError::other(SigninError::Detail::BadReply);
  }
  return SigninError::other(SigninError::Detail::Unavailable);
}

Result<bool, SigninError> sign_out_everywhere(SigninContext& context) {
  auto lock = acquire_device_lock(context.state_dir, context.lock_timeout);
  if (!lock) return Err{SigninError::busy()};
  DeviceLock held = std::move(lock).value();

  auto loaded = load_shared_record(context);
  if (!loaded) return Err{SigninError::no_vault()};
  const bool had_record = loaded->has_value();
  // The platform hears of the sign-out before the record goes; its answer is not looked at.
  if (had_record) logout_everywhere(context.http_client, (*loaded)->refresh_token);
  // Also without a valid record: an item whose text is no record is removed too.
  if (!delete_shared_record(context.entry_ids)) return Err{SigninError::no_vault()};
  // The marker changes only once the record is gone.
  write_signed_out_at(context.state_dir);
  return had_record;
}

SigninJobResult signin_mint_blocking(const std::filesystem::path& state_dir, std::string_view access,
                                     std::string origin) {
  return report("mint", sign_in_with(Exchange::Mint, state_dir, access, std::move(origin)), "shared record written");
}

SigninJobResult signin_adopt_blocking(const std::filesystem::path& state_dir, std::string_view ticket,
                                      std::string origin) {
  return report("adopt", sign_in_with(Exchange::Adopt, state_dir, ticket, std::move(origin)),
                "shared record written");
}

SigninJobResult signin_forget_blocking(const std::filesystem::path& state_dir, std::string origin) {
  Result<bool, SigninError> outcome = [&] {
    SigninContext context = make_signin_context(state_dir, std::move(origin));
    return sign_out_everywhere(context);
  }();
  const bool had_record = outcome.ok() && outcome.value();
  return report("forget", outcome, had_record ? "record removed" : "no record");
}

void run_signin_job(BlockingPool& pool, std::function<SigninJobResult()> job,
                    std::function<void(SigninJobResult)> done) {
  auto pending = std::make_shared<PendingAnswer>(std::move(done));
  pool.spawn_blocking([pending, job = std::move(job)] {
    try {
      SigninJobResult result = job();
      pending->answer(std::move(result));
    } catch (...) {
      // A job that ends without a result answers "worker" when its last copy goes.
    }
  });
}

void signin_forget_async(BlockingPool& pool, std::function<void(SigninJobResult)> done, std::string origin) {
  if (!shared_signin_enabled()) {
    done(false);
    return;
  }
  SigninForgetJob job{signin_state_dir()};
  run_signin_job(
      pool, [job = std::move(job), origin = std::move(origin)] { return signin_forget_blocking(job.state_dir, origin); },
      std::move(done));
}

}  // namespace velmo::signin
