#pragma once
// The shared sign-in switch, the sign-in outcomes, sign-out everywhere and the blocking jobs
// behind the page's sign-in commands.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shared_signin/record.h"
#include "velmo/result.h"

namespace velmo::signin {

// "VELMO_SHARED_SIGNIN": off only when it is "0" after trimming white space. Read afresh.
bool shared_signin_enabled();

// Writes "[velmo-signin] <line>\n" to standard error in one write.
void signin_log(std::string_view line);

// The failure of a sign-in operation; `text()` is its outcome text.
class SigninError {
 public:
  enum class Kind { Busy, Refused, NoVault, Other };
  enum class Detail { None, BadToken, BadTicket, Unavailable, BadReply };

  static SigninError busy() { return SigninError(Kind::Busy, Detail::None); }
  static SigninError refused() { return SigninError(Kind::Refused, Detail::None); }
  static SigninError no_vault() { return SigninError(Kind::NoVault, Detail::None); }
  static SigninError other(Detail detail) { return SigninError(Kind::Other, detail); }

  Kind kind() const { return kind_; }
  Detail detail() const { return detail_; }
  // "busy", "refused", "no-vault", or the fixed text of Other.
  std::string_view text() const;
  bool operator==(const SigninError&) const = default;

 private:
  SigninError(Kind kind, Detail detail) : kind_(kind), detail_(detail) {}
  Kind kind_;
  Detail detail_;
};

// How the mint and adopt jobs report a failed request.
SigninError signin_error_from(NetErrorKind kind);

// Under the device lock: revoke the stored refresh token with the platform, delete the record,
// then raise the sign-out marker. True when a record was found. Fails only with Busy or NoVault.
Result<bool, SigninError> sign_out_everywhere(SigninContext& context);

// A job's answer: true (or whether a record existed) or an outcome text.
using SigninJobResult = Result<bool, std::string>;

// The blocking jobs. Each builds its own context with a new client for `origin` and writes
// one sign-in log line.
SigninJobResult signin_mint_blocking(const std::filesystem::path& state_dir, std::string_view access,
                                     std::string origin = signin_origin());
SigninJobResult signin_adopt_blocking(const std::filesystem::path& state_dir, std::string_view ticket,
                                      std::string origin = signin_origin());
SigninJobResult signin_forget_blocking(const std::filesystem::path& state_dir,
                                       std::string origin = signin_origin());

// The jobs' inputs, as the commands hand them to the blocking pool.
struct SigninMintJob {
  std::filesystem::path state_dir;
  std::string access;
};
struct SigninAdoptJob {
  std::filesystem::path state_dir;
  std::string ticket;
};
struct SigninForgetJob {
  std::filesystem::path state_dir;
};

// The shell's pool for blocking work. A job handed over runs once on a pool thread, or is
// destroyed without running when the pool shuts down.
class BlockingPool {
 public:
  virtual ~BlockingPool() = default;
  virtual void spawn_blocking(std::function<void()> job) = 0;
};

// Runs `job` on `pool` and hands its result to `done`, on the pool's thread. When the pool
// destroys the job without running it, `done` gets the text "worker" instead.
void run_signin_job(BlockingPool& pool, std::function<SigninJobResult()> job,
                    std::function<void(SigninJobResult)> done);

// The step both forget commands share: false at once with the switch off; otherwise the
// forget job for `signin_state_dir()` on the pool, its result (or "worker") going to `done`.
void signin_forget_async(BlockingPool& pool, std::function<void(SigninJobResult)> done,
                         std::string origin = signin_origin());

}  // namespace velmo::signin
