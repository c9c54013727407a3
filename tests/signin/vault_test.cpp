// The shared record in a real Secret Service (a private gnome-keyring on a private bus), and
// the sign-in operations that go through it: sign-out everywhere and the three jobs.
// Run through tests/support/with-session.sh; never against the user's own keyring.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <thread>

#include "local_platform.h"
#include "shared_signin/jobs.h"
#include "record_printer.h"
#include "shared_signin/record.h"
#include "shared_signin/state.h"
#include "test_support.h"

using namespace velmo::signin;
using signin_test::ThreadPool;
using signin_test::EnvGuard;
using signin_test::LocalPlatform;
using signin_test::ScriptedReply;
using signin_test::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// The two refresh tokens differ so that a test can tell the record stored beforehand from the one
// a job wrote. Both are longer than the ten-byte token that JobFailure expects to be turned down.
const std::string kToken = "rt_0123456789abcdef";
const std::string kNewToken = "rt_fedcba9876543210";
const std::string kTicket = "tk_0123456789abcdef";
// The three attribute names, each followed by its value, in the form the secret-tool command line
// takes. Store, lookup and search share this string, so they all address the same item.
const std::string kLookup = "service ir.velmo.desktop.signin username shared target default";

// Gives an empty string unless the private session flag is exactly "1" and a kind is set. An empty
// kind matches neither fixture below, so a run outside the wrapper stops in SetUp.
std::string session_kind() {
  const char* wrapped = std::getenv("VELMO_IN_PRIVATE_SESSION");
  const char* kind = std::getenv("VELMO_SESSION_KIND");
  if (wrapped == nullptr || std::string(wrapped) != "1" || kind == nullptr) return {};
  return kind;
}

// Runs a shell command of the test's own making; its standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A pipe that can't be opened gives empty text, the same as a command that prints nothing.
  if (pipe == nullptr) return out;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// What another of the platform's apps would do: store with the three attributes alone.
void store_like_another_app(const std::string& secret_printf_format) {
  // The text is the format argument of the shell's printf inside single quotes, so backslash
  // escapes are expanded, and a percent sign or a single quote in it would change the command. The
  // status checked is that of secret-tool, the last command of the pipe.
  ASSERT_EQ(std::system(("printf '" + secret_printf_format + "' | secret-tool store --label=other " + kLookup).c_str()),
            0);
}

// Callers compare the result byte for byte or test it for emptiness, so error messages are kept
// out of it.
std::string lookup_like_another_app() { return run("secret-tool lookup " + kLookup + " 2>/dev/null"); }

int items_with_three_attributes() {
  const std::string out = run("secret-tool search --all " + kLookup + " 2>/dev/null");
  int count = 0;
  // Counts items by their label lines. The step by one after a hit makes the next search start
  // behind it; without that, find would return the same position again and the loop would not end.
  for (std::size_t pos = 0; (pos = out.find("label = ", pos)) != std::string::npos; ++pos) ++count;
  return count;
}

// The fixed 77 ends up in updated_at. A loaded record that equals SharedRecord{1, id, token, 77}
// therefore shows that the time went through the store unchanged as well.
std::string record_text(const std::string& token, const std::string& id = "user_42") {
  return SharedRecord{1, id, token, 77}.to_json();
}

class KeyringTest : public ::testing::Test {
 protected:
  // The kind is checked before the delete, because a failed ASSERT leaves SetUp at once. In the
  // other order the delete would reach whatever secret store the current session offers.
  void SetUp() override {
    ASSERT_EQ(session_kind(), "keyring") << "run through tests/support/with-session.sh";
    ASSERT_TRUE(delete_shared_record(ids_).ok());
    // Most calls below get state_dir_ as an argument, but signin_forget_async gets no folder. Its
    // test still looks for the marker in state_dir_, so the job has to find the folder through
    // this variable.
    env_.set("VELMO_SIGNIN_DIR", state_dir_.native());
    env_.unset("VELMO_SHARED_SIGNIN");
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after SetUp has failed, so the kind is checked again before
    // anything is deleted.
    if (session_kind() == "keyring") delete_shared_record(ids_);
  }

  // There are two layers: whether the load worked, and whether it found a record. A failed load
  // also returns nullopt, but it records a test failure first, so it can't pass for an empty
  // store.
  std::optional<SharedRecord> stored() {
    auto loaded = load_shared_record(ids_);
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? *loaded : std::nullopt;
  }
  // The lock is a file that exists while somebody holds it, so its absence is the whole check.
  void expect_lock_released() { EXPECT_FALSE(std::filesystem::exists(state_dir_ / "device.lock")); }

  // Order matters below: state_dir_ is built from tmp_ and must follow it, and env_ comes last so
  // that the variables are restored before the folder is removed. The state folder is named here
  // but not created.
  SigninEntryIds ids_ = signin_entry_ids();
  TempDir tmp_;
  std::filesystem::path state_dir_ = tmp_ / "state";
  EnvGuard env_;
};

using Vault = KeyringTest;

TEST_F(Vault, StoreLoadOverwriteDeleteLoad) {
  EXPECT_EQ(stored(), std::nullopt);
  ASSERT_TRUE(store_shared_record(ids_, record_text(kToken)).ok());
  EXPECT_EQ(stored(), (SharedRecord{1, "user_42", kToken, 77}));
  // The user id is no part of the item's attributes, so another user's record replaces the first
  // one instead of standing beside it. The count of 1 below checks that.
  ASSERT_TRUE(store_shared_record(ids_, record_text(kNewToken, "other-user")).ok());
  EXPECT_EQ(stored(), (SharedRecord{1, "other-user", kNewToken, 77}));
  EXPECT_EQ(items_with_three_attributes(), 1);
  ASSERT_TRUE(delete_shared_record(ids_).ok());
  EXPECT_EQ(stored(), std::nullopt);
  // Deleting again, with nothing there, succeeds.
  EXPECT_TRUE(delete_shared_record(ids_).ok());
  EXPECT_EQ(items_with_three_attributes(), 0);
}

TEST_F(Vault, ContextLoadUsesItsEntryIds) {
  ASSERT_TRUE(store_shared_record(ids_, record_text(kToken)).ok());
  // Loading needs no network, so an origin that refuses connections will do.
  const SigninContext context = make_signin_context(state_dir_, signin_test::refused_origin());
  const auto loaded = load_shared_record(context);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, (SharedRecord{1, "user_42", kToken, 77}));
  // Same username, different service: the record stored above is still there, so an empty result
  // shows that the service takes part in the match.
  const SigninEntryIds elsewhere{"ir.velmo.desktop.other", "shared"};
  const auto other = load_shared_record(elsewhere);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(*other, std::nullopt);
}

TEST_F(Vault, ItemWrittenByAnotherAppIsReadAndReplacedInPlace) {
  store_like_another_app(R"({"v":1,"user_id":"u9","refresh_token":"rt_0123456789abcdef"})");
  // The other app's text has no time field, and the record then loads with 0 in its place.
  EXPECT_EQ(stored(), (SharedRecord{1, "u9", kToken, 0}));
  ASSERT_TRUE(store_shared_record(ids_, record_text(kNewToken)).ok());
  // The other app's lookup by the three attributes sees the new text, and only one item exists.
  EXPECT_EQ(lookup_like_another_app(), record_text(kNewToken));
  EXPECT_EQ(items_with_three_attributes(), 1);
}

TEST_F(Vault, ItemWrittenHereIsFoundByTheThreeAttributes) {
  ASSERT_TRUE(store_shared_record(ids_, record_text(kToken)).ok());
  EXPECT_EQ(lookup_like_another_app(), record_text(kToken));
  // stderr is merged in, so the attribute lines are found whichever stream they are printed on.
  const std::string attributes = run("secret-tool search --all " + kLookup + " 2>&1");
  EXPECT_NE(attributes.find("attribute.service = ir.velmo.desktop.signin"), std::string::npos);
  EXPECT_NE(attributes.find("attribute.username = shared"), std::string::npos);
  EXPECT_NE(attributes.find("attribute.target = default"), std::string::npos);
  // The expected label stops at the opening bracket, which leaves the text inside the brackets
  // open.
  EXPECT_NE(attributes.find("label = shared@ir.velmo.desktop.signin:default ("), std::string::npos);
}

TEST_F(Vault, TextThatIsNoRecordLoadsAsNone) {
  // The four texts fail in different ways: no JSON, a version other than 1, an array instead of an
  // object, and nothing at all. All must load as success without a record. Each store replaces the
  // item of the round before, since the attributes are the same.
  for (const char* text : {"not json", R"({"v":2,"user_id":"u","refresh_token":"rt_0123456789abcdef"})",
                           R"([1,"u"])", ""}) {
    store_like_another_app(text);
    const auto loaded = load_shared_record(ids_);
    ASSERT_TRUE(loaded.ok()) << text;
    EXPECT_EQ(*loaded, std::nullopt) << text;
  }
}

TEST_F(Vault, SecretThatIsNotUtf8IsAnErrorAndFailsTheSignOut) {
  // printf turns the two octal escapes into the bytes 0xFF and 0xFE, which never occur in valid
  // UTF-8. Unlike readable text that is no record, this has to be an error.
  store_like_another_app("\\377\\376{}");
  const auto loaded = load_shared_record(ids_);
  EXPECT_FALSE(loaded.ok());

  LocalPlatform platform;
  SigninContext context = make_signin_context(state_dir_, platform.origin());
  // The failed read has to end the sign-out before its other steps. The checks below show this: no
  // request was sent, no marker was written, the item is still stored and the lock is free again.
  const auto out = sign_out_everywhere(context);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), SigninError::no_vault());
  EXPECT_TRUE(platform.requests().empty());
  EXPECT_EQ(read_signed_out_at(state_dir_), 0);  // no marker: no other app reacts
  EXPECT_FALSE(lookup_like_another_app().empty());
  expect_lock_released();
}

// Sign-out everywhere, through the forget job.
class SignOut : public KeyringTest {
 protected:
  // Runs one sign-out and returns its result with the log lines of that same run. Capture starts
  // before the job and stops after it, and the prefix filter drops other output on stderr.
  std::pair<SigninJobResult, std::vector<std::string>> forget(const std::string& origin) {
    signin_test::StderrCapture capture;
    auto result = signin_forget_blocking(state_dir_, origin);
    return {result, signin_test::signin_log_lines(capture.stop())};
  }
};

TEST_F(SignOut, NoRecordSendsNothingAndStillRaisesTheMarker) {
  LocalPlatform platform;
  const auto [first, lines] = forget(platform.origin());
  ASSERT_TRUE(first.ok());
  // Success with the value false means that the sign-out went through but had no valid record to
  // remove. With a record the value is true, as SignOutPlatform expects.
  EXPECT_FALSE(first.value());
  EXPECT_EQ(lines, std::vector<std::string>{"forget: no record"});
  EXPECT_TRUE(platform.requests().empty());
  const std::int64_t marker = read_signed_out_at(state_dir_);
  EXPECT_GT(marker, 0);
  // A second sign-out in a row: again nothing sent, and the marker grows.
  const auto [second, again] = forget(platform.origin());
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second.value());
  // The comparison is strict. Two sign-outs may fall within the same millisecond, so writing the
  // bare clock value would not be enough to pass here.
  EXPECT_GT(read_signed_out_at(state_dir_), marker);
  EXPECT_TRUE(platform.requests().empty());
  expect_lock_released();
}

TEST_F(SignOut, InvalidItemIsDeletedWithoutRequest) {
  // This text loads as no record, so the log line and the false value are those of an empty store.
  // The item itself must still go, which the count of 0 checks.
  store_like_another_app("garbage");
  LocalPlatform platform;
  const auto [result, lines] = forget(platform.origin());
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value());
  EXPECT_EQ(lines, std::vector<std::string>{"forget: no record"});
  EXPECT_TRUE(platform.requests().empty());
  EXPECT_EQ(items_with_three_attributes(), 0);
  EXPECT_GT(read_signed_out_at(state_dir_), 0);
}

// One answer of the logout endpoint. The friend function leaves this an aggregate, so the cases
// can be written as LogoutReply{"Ok", ...}.
struct LogoutReply {
  const char* name;
  // Test names show the case's name, not its bytes.
  friend void PrintTo(const LogoutReply& c, std::ostream* os) { *os << c.name; }
  std::optional<ScriptedReply> reply;  // none: the platform is down
};

// Adds a parameter to SignOut, so forget() and the keyring setup serve all the logout answers.
class SignOutPlatform : public SignOut, public ::testing::WithParamInterface<LogoutReply> {};

TEST_P(SignOutPlatform, RecordIsRevokedThenDeletedWhateverThePlatformAnswers) {
  ASSERT_TRUE(store_shared_record(ids_, record_text(kToken)).ok());
  LocalPlatform platform;
  // The refusing origin stays in place for the case without a reply; the other cases replace it
  // with the local server's.
  std::string origin = signin_test::refused_origin();
  if (GetParam().reply) {
    platform.on("/api/auth/logout", *GetParam().reply);
    origin = platform.origin();
  }
  // Taken before the job, so that a marker at or above it must come from this run.
  const std::int64_t before = now_ms();
  const auto [result, lines] = forget(origin);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value());
  EXPECT_EQ(lines, std::vector<std::string>{"forget: record removed"});
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_GE(read_signed_out_at(state_dir_), before);
  // With the platform down the local server was never addressed, so there are no requests to look
  // at.
  if (GetParam().reply) {
    const auto requests = platform.requests();
    // Exactly one request, also after a 500: the logout is not tried again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/auth/logout");
    // The raw string ends with the quote that opens the token, and the last piece closes it:
    // {"everywhere":true,"refreshToken":"rt_0123456789abcdef"}.
    EXPECT_EQ(requests[0].body, R"({"everywhere":true,"refreshToken":")" + kToken + "\"}");
  }
  expect_lock_released();
}

// GoogleTest takes letters, digits and underscores in these names, hence Status401 and not "401
// status".
INSTANTIATE_TEST_SUITE_P(Cases, SignOutPlatform,
                         ::testing::Values(LogoutReply{"Ok", ScriptedReply::json(200, "{}")},
                                           LogoutReply{"Status401", ScriptedReply::json(401, "")},
                                           LogoutReply{"Status403", ScriptedReply::json(403, "")},
                                           LogoutReply{"Status500", ScriptedReply::json(500, "oops")},
                                           LogoutReply{"NotJson", ScriptedReply::json(200, "<html>")},
                                           LogoutReply{"PlatformDown", std::nullopt}),
                         [](const auto& named) { return std::string(named.param.name); });

// Waits out the logout's head timeout for real.
using SignOutSlow = SignOut;

TEST_F(SignOutSlow, LogoutThatNeverAnswersDelaysButDoesNotStopTheSignOut) {
  ASSERT_TRUE(store_shared_record(ids_, record_text(kToken)).ok());
  LocalPlatform platform;
  platform.on("/api/auth/logout", ScriptedReply::of(ScriptedReply::Mode::NeverAnswer));
  const auto start = Clock::now();
  const auto [result, lines] = forget(platform.origin());
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value());
  EXPECT_EQ(lines, std::vector<std::string>{"forget: record removed"});
  // The lower bound shows that the job really waited for the silent server, about eight seconds.
  // The upper bound leaves no room for a second attempt, which would bring the total to about
  // sixteen.
  EXPECT_GE(waited, 7.9);
  EXPECT_LT(waited, 9.5);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_GT(read_signed_out_at(state_dir_), 0);
  expect_lock_released();
}

// Holds the device lock from another process until the guard goes.
class LockHolderProcess {
 public:
  // Returns once the child has reported over the pipe, so the lock file is in place before the
  // test goes on. The path string is built before the fork, because the child must not allocate
  // memory.
  explicit LockHolderProcess(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "device.lock").native();
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls in the child.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      // O_EXCL makes the open fail if the file is already there. A leftover lock is therefore
      // reported as '0' and fails the check in the parent.
      char ok = fd >= 0 ? '1' : '0';
      [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
      ::pause();
      ::_exit(0);
    }
    // Starts as '0', so a failed read counts as a lock not taken.
    char ok = '0';
    [[maybe_unused]] ssize_t n = ::read(ready[0], &ok, 1);
    EXPECT_EQ(ok, '1');
    ::close(ready[0]);
    ::close(ready[1]);
    path_ = path;
  }
  ~LockHolderProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // The child dies from the signal without removing its file, so the parent does it, after
    // waitpid has confirmed that the child is gone.
    std::filesystem::remove(path_);
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path path_;
};

TEST_F(SignOut, LockHeldByAnotherProcessIsBusyAndTouchesNothing) {
  ASSERT_TRUE(store_shared_record(ids_, record_text(kToken)).ok());
  // The holder comes first because it creates the state folder, which write_file needs. The marker
  // is then set to 1000, a known value that shows later whether the job changed it.
  LockHolderProcess holder(state_dir_);
  signin_test::write_file(state_dir_ / "signed-out-at", "1000\n");
  LocalPlatform platform;
  const auto start = Clock::now();
  const auto [result, lines] = forget(platform.origin());
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "busy");
  EXPECT_EQ(lines, std::vector<std::string>{"forget: busy"});
  // The job keeps trying for about three seconds before it reports "busy". The upper bound checks
  // that it gives up soon after that.
  EXPECT_GE(waited, 3.0);
  EXPECT_LT(waited, 3.6);
  EXPECT_TRUE(platform.requests().empty());
  EXPECT_EQ(stored(), (SharedRecord{1, "user_42", kToken, 77}));
  EXPECT_EQ(read_signed_out_at(state_dir_), 1000);
  EXPECT_TRUE(std::filesystem::exists(state_dir_ / "device.lock"));  // still the holder's
}

TEST_F(SignOut, ForgetAsyncRunsTheJobOnThePool) {
  ASSERT_TRUE(store_shared_record(ids_, record_text(kToken)).ok());
  LocalPlatform platform;
  platform.on("/api/auth/logout", ScriptedReply::json(200, "{}"));
  // Both variables are declared outside the block, because the callback writes them from another
  // thread and they have to outlive the pool.
  std::optional<SigninJobResult> answer;
  std::thread::id answered_on;
  {
    // The pool's destructor joins its threads at the end of this block. From there on the answer
    // is complete and can be read without a lock.
    ThreadPool pool;
    signin_forget_async(
        pool,
        [&](SigninJobResult r) {
          answered_on = std::this_thread::get_id();
          answer.emplace(std::move(r));
        },
        platform.origin());
  }
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->ok());
  EXPECT_TRUE(answer->value());
  // The callback ran on the pool's thread, not on the caller's.
  EXPECT_NE(answered_on, std::this_thread::get_id());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_GT(read_signed_out_at(state_dir_), 0);
  EXPECT_EQ(platform.requests_to("/api/auth/logout").size(), 1u);
}

// The mint and adopt jobs, end to end.
class Jobs : public KeyringTest {
 protected:
  // Scripts both steps of a working sign-in: the ticket reply feeds the client-session request,
  // and the refresh token of that reply is the one to be stored. Tests that need a failure call
  // this first and then script one path again, which replaces the reply given here.
  void script_success() {
    platform_.on("/api/sso/ticket", ScriptedReply::json(200, R"({"ticket":")" + kTicket + "\"}"));
    platform_.on("/api/sso/client-session",
                 ScriptedReply::json(200, R"({"user":{"id":"user_7"},"token":"at","refreshToken":")" + kNewToken +
                                              "\"}"));
  }
  // Mint starts from an access token and goes through both endpoints.
  std::pair<SigninJobResult, std::vector<std::string>> mint(const std::string& access) {
    signin_test::StderrCapture capture;
    auto result = signin_mint_blocking(state_dir_, access, platform_.origin());
    return {result, signin_test::signin_log_lines(capture.stop())};
  }
  // Adopt starts one step later than mint, with a ticket already in hand, so it needs the
  // client-session endpoint alone.
  std::pair<SigninJobResult, std::vector<std::string>> adopt(const std::string& ticket) {
    signin_test::StderrCapture capture;
    auto result = signin_adopt_blocking(state_dir_, ticket, platform_.origin());
    return {result, signin_test::signin_log_lines(capture.stop())};
  }
  // GoogleTest builds a new fixture object for each test, so the list of requests starts empty.
  LocalPlatform platform_;
};

TEST_F(Jobs, MintStoresTheRecordFromTheClientSession) {
  script_success();
  const std::int64_t before = now_ms();
  // The spaces around the token are there to show that it is passed on untrimmed. After "Bearer "
  // comes the token's own leading space, so the header checked below has two spaces in a row.
  const auto [result, lines] = mint(" page-access-token ");
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value());
  EXPECT_EQ(lines, std::vector<std::string>{"mint: shared record written"});
  const auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->v, 1);
  EXPECT_EQ(record->user_id, "user_7");
  EXPECT_EQ(record->refresh_token, kNewToken);
  // The job sets the time itself, on the same scale as now_ms().
  EXPECT_GE(record->updated_at, before);

  const auto requests = platform_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/sso/ticket");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer  page-access-token ");
  EXPECT_EQ(requests[1].path, "/api/sso/client-session");
  EXPECT_EQ(requests[1].body, R"({"ticket":")" + kTicket + "\"}");
  // The second step is authorised by the ticket in its body; the access token must not go along.
  EXPECT_FALSE(requests[1].has_header("Authorization"));
  expect_lock_released();
}

TEST_F(Jobs, AdoptExchangesTheTicketUnchanged) {
  script_success();
  // A ticket handed in by the caller is sent as it is, spaces included, and its four bytes are
  // accepted. The platform's own ticket reply is treated differently: JobFailure expects "short"
  // to be a bad reply.
  const auto [result, lines] = adopt(" tk ");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(lines, std::vector<std::string>{"adopt: shared record written"});
  const auto requests = platform_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/sso/client-session");
  EXPECT_EQ(requests[0].body, R"({"ticket":" tk "})");
  EXPECT_EQ(stored()->refresh_token, kNewToken);
  expect_lock_released();
}

// A failing platform reply, the job's outcome, and the record left as it was.
struct FailureCase {
  const char* name;
  // Test names show the case's name, not its bytes.
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
  const char* path;
  ScriptedReply reply;
  // Serves twice: as the job's error text and as the part of the log line after "mint: " or
  // "adopt: ".
  const char* outcome;
};

class JobFailure : public Jobs, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(JobFailure, ReportsOutcomeAndKeepsTheStoredRecord) {
  const auto& c = GetParam();
  // The record in the store carries kToken, while the scripted success would bring kNewToken, so
  // an unwanted overwrite shows up in the comparison at the end.
  ASSERT_TRUE(store_shared_record(ids_, record_text(kToken)).ok());
  script_success();
  platform_.on(c.path, c.reply);
  // The failing path decides which job runs: Ticket401 fails at the ticket endpoint, which mint
  // calls, while Session403 fails at the exchange and is run through adopt.
  const bool ticket_step = std::string(c.path) == "/api/sso/ticket";
  const auto [result, lines] = ticket_step ? mint("access") : adopt(kTicket);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), c.outcome);
  EXPECT_EQ(lines, std::vector<std::string>{std::string(ticket_step ? "mint: " : "adopt: ") + c.outcome});
  EXPECT_EQ(stored(), (SharedRecord{1, "user_42", kToken, 77}));
  expect_lock_released();
}

// The outcomes fall into four groups. 401 and 403 are "refused"; other error statuses and a
// redirect loop are "unavailable"; a 200 whose body lacks what the step needs is "bad-reply". The
// last two cases are complete replies whose values can't make a valid record, a ten-byte refresh
// token and a user id with a space, and these come out as "no-vault".
INSTANTIATE_TEST_SUITE_P(
    Cases, JobFailure,
    ::testing::Values(
        FailureCase{"Ticket401", "/api/sso/ticket", ScriptedReply::json(401, ""), "refused"},
        FailureCase{"Ticket403", "/api/sso/ticket", ScriptedReply::json(403, "{}"), "refused"},
        FailureCase{"Ticket500", "/api/sso/ticket", ScriptedReply::json(500, ""), "unavailable"},
        FailureCase{"Ticket404", "/api/sso/ticket", ScriptedReply::json(404, ""), "unavailable"},
        FailureCase{"TicketNotJson", "/api/sso/ticket", ScriptedReply::json(200, "ticket"), "bad-reply"},
        FailureCase{"TicketShort", "/api/sso/ticket", ScriptedReply::json(200, R"({"ticket":"short"})"), "bad-reply"},
        FailureCase{"Session403", "/api/sso/client-session", ScriptedReply::json(403, ""), "refused"},
        FailureCase{"SessionRedirectLoop", "/api/sso/client-session",
                    ScriptedReply::of(ScriptedReply::Mode::RedirectLoop), "unavailable"},
        FailureCase{"SessionWithoutRefreshToken", "/api/sso/client-session",
                    ScriptedReply::json(200, R"({"user":{"id":"u"},"token":"t"})"), "bad-reply"},
        FailureCase{"SessionArray", "/api/sso/client-session", ScriptedReply::json(200, "[]"), "bad-reply"},
        FailureCase{"SessionRefreshTokenOf10Bytes", "/api/sso/client-session",
                    ScriptedReply::json(200, R"({"user":{"id":"u"},"token":"t","refreshToken":"0123456789"})"),
                    "no-vault"},
        FailureCase{"SessionUserIdBreaksRule", "/api/sso/client-session",
                    ScriptedReply::json(200, R"({"user":{"id":"a b"},"token":"t","refreshToken":")" + kNewToken + "\"}"),
                    "no-vault"}),
    [](const auto& named) { return std::string(named.param.name); });

TEST_F(Jobs, PlatformDownIsUnavailable) {
  signin_test::StderrCapture capture;
  // Called directly, since mint() would use the address of the running local server.
  const auto result = signin_mint_blocking(state_dir_, "access", signin_test::refused_origin());
  const auto lines = signin_test::signin_log_lines(capture.stop());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "unavailable");
  EXPECT_EQ(lines, std::vector<std::string>{"mint: unavailable"});
  expect_lock_released();
}

TEST_F(Jobs, NoTokenEverReachesTheLog) {
  script_success();
  // The ticket step still works, so mint already holds kTicket when the exchange fails. That puts
  // three values to look for into play: the access token, the adopted ticket and the ticket just
  // received.
  platform_.on("/api/sso/client-session", ScriptedReply::json(500, ""));
  signin_test::StderrCapture capture;
  signin_mint_blocking(state_dir_, "secret-access-value", platform_.origin());
  signin_adopt_blocking(state_dir_, "secret-ticket-value", platform_.origin());
  // The whole captured text is searched, not just the lines with the log prefix.
  const std::string text = capture.stop();
  EXPECT_EQ(text.find("secret-access-value"), std::string::npos);
  EXPECT_EQ(text.find("secret-ticket-value"), std::string::npos);
  EXPECT_EQ(text.find(kTicket), std::string::npos);
}

// No Secret Service at all: every store operation fails quickly with an error text, and the
// sign-in operations report "no-vault" without touching anything else.
class NoSecretService : public ::testing::Test {
 protected:
  // Accepts both ways of having no store: a bus without the service, or no bus. The fixture does
  // not build on KeyringTest, whose SetUp insists on a working keyring.
  void SetUp() override {
    const std::string kind = session_kind();
    ASSERT_TRUE(kind == "no-secrets" || kind == "no-bus") << "run through with-session.sh --no-secrets or --no-bus";
  }
  TempDir tmp_;
  std::filesystem::path state_dir_ = tmp_ / "state";
};

TEST_F(NoSecretService, StoreOperationsFailQuicklyWithText) {
  const auto ids = signin_entry_ids();
  const auto start = Clock::now();
  const auto loaded = load_shared_record(ids);
  const auto stored = store_shared_record(ids, record_text(kToken));
  const auto deleted = delete_shared_record(ids);
  // The limit covers all three calls together, so none of them may sit out a long bus timeout.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
  ASSERT_FALSE(loaded.ok());
  EXPECT_FALSE(loaded.error().empty());
  ASSERT_FALSE(stored.ok());
  EXPECT_FALSE(stored.error().empty());
  ASSERT_FALSE(deleted.ok());
  EXPECT_FALSE(deleted.error().empty());
}

TEST_F(NoSecretService, SignOutIsNoVaultBeforeAnyRequest) {
  LocalPlatform platform;
  signin_test::StderrCapture capture;
  const auto result = signin_forget_blocking(state_dir_, platform.origin());
  const auto lines = signin_test::signin_log_lines(capture.stop());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no-vault");
  EXPECT_EQ(lines, std::vector<std::string>{"forget: no-vault"});
  // The store is tried before the platform is called and before the marker is written, so neither
  // has happened when the job gives up. The lock is free again too.
  EXPECT_TRUE(platform.requests().empty());
  EXPECT_EQ(read_signed_out_at(state_dir_), 0);
  EXPECT_FALSE(std::filesystem::exists(state_dir_ / "device.lock"));
}

// Both platform steps succeed here, which leaves storing the record as the one step that can fail.
// The lock must be released on this path as well.
TEST_F(NoSecretService, MintThatCannotStoreIsNoVault) {
  LocalPlatform platform;
  platform.on("/api/sso/ticket", ScriptedReply::json(200, R"({"ticket":")" + kTicket + "\"}"));
  platform.on("/api/sso/client-session",
              ScriptedReply::json(200, R"({"user":{"id":"u"},"token":"t","refreshToken":")" + kNewToken + "\"}"));
  signin_test::StderrCapture capture;
  const auto result = signin_mint_blocking(state_dir_, "access", platform.origin());
  const auto lines = signin_test::signin_log_lines(capture.stop());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no-vault");
  EXPECT_EQ(lines, std::vector<std::string>{"mint: no-vault"});
  EXPECT_FALSE(std::filesystem::exists(state_dir_ / "device.lock"));
}

}  // namespace
