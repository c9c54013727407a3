/*
 * Gives the sign-in tests disposable folders, environment changes that undo themselves, a way to
 * read back what went to stderr, and small file helpers. StderrCapture points descriptor 2 at a
 * file in its own TempDir, and stop() puts the descriptor back and reads that file. EnvGuard works
 * on process-wide state, so its values come back when the guard goes.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sstream>

namespace signin_test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp overwrites the six X in place, so the pattern is a writable string and afterwards
  // holds the real path. An empty TMPDIR counts as unset.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velmo-signin-test.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have made a folder read-only; give write access back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void EnvGuard::remember(const std::string& name) {
  // The first call for a name wins: after set("A", "1") and set("A", "2") the saved value is still
  // the one from before both.
  if (saved_.count(name) != 0) return;
  const char* value = std::getenv(name.c_str());
  saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void EnvGuard::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvGuard::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  saved_fd_ = ::dup(STDERR_FILENO);
  const int fd = ::open((dir_.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

std::string StderrCapture::stop() {
  if (saved_fd_ >= 0) {
    std::fflush(stderr);
    ::dup2(saved_fd_, STDERR_FILENO);
    ::close(saved_fd_);
    // Marks the capture as stopped, so a second call, or the destructor, returns the text already
    // read.
    saved_fd_ = -1;
    text_ = read_file(dir_.path() / "stderr");
  }
  return text_;
}

StderrCapture::~StderrCapture() { stop(); }

std::vector<std::string> signin_log_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  const std::string prefix = "[velmo-signin] ";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void set_mtime_from_now(const std::filesystem::path& path, double seconds) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Going through whole nanoseconds keeps tv_nsec in range for negative offsets: 100.2 s minus 0.5
  // s is 99,700,000,000 ns, split into 99 and 700,000,000.
  const long long total_ns = static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec +
                             static_cast<long long>(seconds * 1e9);
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(total_ns / 1'000'000'000LL);
  times[0].tv_nsec = static_cast<long>(total_ns % 1'000'000'000LL);
  times[1] = times[0];
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace signin_test
