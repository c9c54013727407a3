#include "app/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <glib.h>

extern char** environ;

namespace velmo::app {

namespace {

// The spawn attributes and file actions of one start, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_rc_ = ::posix_spawnattr_init(&attr_);
    actions_rc_ = ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    if (attr_rc_ == 0) ::posix_spawnattr_destroy(&attr_);
    if (actions_rc_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The first error of the set-up, 0 when all of it went well.
  int prepare(ChildOutput output) {
    if (attr_rc_ != 0) return attr_rc_;
    if (actions_rc_ != 0) return actions_rc_;
    // The child starts with no signal blocked, whatever the calling thread has blocked.
    sigset_t empty;
    sigemptyset(&empty);
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &empty); rc != 0) return rc;
    if (int rc = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK); rc != 0) return rc;
    if (output == ChildOutput::Discard) {
      if (int rc = ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0); rc != 0) {
        return rc;
      }
      if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO); rc != 0) return rc;
    }
    return 0;
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  int attr_rc_ = 0;
  int actions_rc_ = 0;
};

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

std::string system_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Result<pid_t> start_child(const std::string& program, const std::vector<std::string>& args, ChildOutput output) {
  if (holds_nul(program) || std::any_of(args.begin(), args.end(), holds_nul)) return Err{system_error_text(EINVAL)};
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (int rc = setup.prepare(output); rc != 0) return Err{system_error_text(rc)};
  pid_t pid = 0;
  // posix_spawnp looks a bare name up on the PATH and runs a name holding "/" as it is.
  const int rc = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return Err{system_error_text(rc)};
  return pid;
}

std::optional<int> wait_for_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

void reap_when_done(pid_t pid) {
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

}  // namespace velmo::app
