/*
 * Starts another copy of the running executable: its path is read from /proc/self/exe and passed
 * with the address to start_child, and the child's id then goes to reap_when_done.
 */
#include "app/app_instance.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "app/child_process.h"

namespace velmo::app {

namespace {

velmo::Result<std::string> own_program_path() {
  std::vector<char> buffer(4096);
  while (true) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return velmo::Err{system_error_text(errno)};
    // readlink cuts a long path silently, so a length of exactly 4096 may be a cut path: the
    // buffer grows to 8192 and the link is read again.
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

velmo::Result<velmo::Unit> start_app_instance(const std::string& address) {
  velmo::Result<std::string> program = own_program_path();
  if (!program.ok()) return velmo::Err{program.error()};
  // No shell: the program is started by its full path with one separate argument.
  velmo::Result<pid_t> started = start_child(program.value(), {address}, ChildOutput::Inherit);
  if (!started.ok()) return velmo::Err{started.error()};
  reap_when_done(started.value());
  return velmo::Unit{};
}

}  // namespace velmo::app
