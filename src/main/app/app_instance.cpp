#include "app/app_instance.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <glib.h>

extern char** environ;

namespace velmo::app {

namespace {

std::string system_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

velmo::Result<std::string> own_program_path() {
  std::vector<char> buffer(4096);
  while (true) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return velmo::Err{system_error_text(errno)};
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

// Reaps the child once it ends. GLib waits for this one process id only, so other waits of the
// program (the speech probes) are not disturbed.
void reap_when_done(pid_t pid) {
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

}  // namespace

velmo::Result<velmo::Unit> start_app_instance(const std::string& address) {
  velmo::Result<std::string> program = own_program_path();
  if (!program.ok()) return velmo::Err{program.error()};
  std::string argv0 = program.value();
  std::string argv1 = address;
  char* argv[] = {argv0.data(), argv1.data(), nullptr};
  // The new instance starts with no signal blocked, whatever this thread has blocked.
  posix_spawnattr_t attr;
  if (int rc = ::posix_spawnattr_init(&attr); rc != 0) return velmo::Err{system_error_text(rc)};
  sigset_t empty;
  sigemptyset(&empty);
  ::posix_spawnattr_setsigmask(&attr, &empty);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  // No shell: the program is started by its full path with one separate argument.
  const int rc = ::posix_spawn(&pid, program.value().c_str(), nullptr, &attr, argv, environ);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return velmo::Err{system_error_text(rc)};
  reap_when_done(pid);
  return velmo::Unit{};
}

}  // namespace velmo::app
