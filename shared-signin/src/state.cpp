// State directory, device lock and sign-out marker.
#include "shared_signin/state.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "text.h"

namespace velmo::signin {
namespace {

constexpr std::string_view kLockFile = "device.lock";
constexpr std::string_view kMarkerFile = "signed-out-at";
constexpr std::chrono::milliseconds kPollInterval{40};
constexpr std::int64_t kStaleAfterNs = 20'000'000'000;
constexpr std::size_t kMaxMarkerBytes = 64 * 1024;

// An environment variable's raw bytes; empty when unset.
std::string env_bytes(const char* name, bool* is_set = nullptr) {
  const char* value = std::getenv(name);
  if (is_set != nullptr) *is_set = value != nullptr;
  return value != nullptr ? std::string(value) : std::string();
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Creates `dir` and its missing parents; an existing directory is fine.
std::error_code create_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec && std::filesystem::is_directory(dir)) ec.clear();
  return ec;
}

std::int64_t timespec_ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Whether the lock file exists with a modification time more than 20 s in the past.
// Unreadable status and future times are never stale.
bool lock_is_stale(const std::filesystem::path& lock_path) {
  struct stat st {};
  if (::stat(lock_path.c_str(), &st) != 0) return false;
  if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return false;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t mtime = timespec_ns(st.st_mtim);
  const std::int64_t current = timespec_ns(now);
  if (current < mtime) return false;
  return current - mtime > kStaleAfterNs;
}

// A signed decimal: an optional sign, then digits only.
std::int64_t parse_marker(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  // Parse with the sign so that the most negative value stays in range.
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

}  // namespace

std::int64_t now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::uint32_t home_hash(std::string_view home) {
  std::uint32_t h = 0x84222325u;
  for (unsigned char b : home) h = (h ^ b) * 0x1B3u;
  return h;
}

std::filesystem::path signin_state_dir() {
  if (std::string dir = env_bytes("VELMO_SIGNIN_DIR"); !dir.empty()) return dir;

  std::string base = env_bytes("XDG_RUNTIME_DIR");
  if (base.empty()) {
    bool tmpdir_set = false;
    base = env_bytes("TMPDIR", &tmpdir_set);
    if (!tmpdir_set) base = "/tmp";
  }

  std::string home = env_bytes("HOME");
  if (!detail::is_valid_utf8(home)) home.clear();

  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "velmo-signin-";
  const std::uint32_t h = home_hash(home);
  for (int shift = 28; shift >= 0; shift -= 4) name.push_back(kHex[(h >> shift) & 0xF]);

  if (!base.empty() && base.back() != '/') base.push_back('/');
  return base + name;
}

DeviceLock::DeviceLock(std::filesystem::path lock_path) : lock_path_(std::move(lock_path)), held_(true) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : lock_path_(std::move(other.lock_path_)), held_(std::exchange(other.held_, false)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock(*this);
    lock_path_ = std::move(other.lock_path_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

void release_device_lock(DeviceLock& lock) {
  if (!lock.held_) return;
  ::unlink(lock.lock_path_.c_str());
  lock.held_ = false;
}

Result<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                  std::chrono::nanoseconds wait) {
  if (std::error_code ec = create_dirs(dir)) return Err{LockError{LockError::Kind::Io, ec.message()}};
  ::chmod(dir.c_str(), 0700);

  const std::filesystem::path lock_path = dir / kLockFile;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      const std::string pid_line = std::to_string(::getpid()) + "\n";
      [[maybe_unused]] const ssize_t written = ::write(fd, pid_line.data(), pid_line.size());
      ::close(fd);
      return DeviceLock(lock_path);
    }
    const int err = errno;
    if (err != EEXIST) return Err{LockError{LockError::Kind::Io, errno_text(err)}};

    if (lock_is_stale(lock_path)) {
      // Retry at once after removing a stale file. When it can't be removed, the next attempt
      // would meet the same file again: count it as a live lock so that the wait still ends.
      if (::unlink(lock_path.c_str()) == 0 || errno == ENOENT) continue;
    }

    if (std::chrono::steady_clock::now() - start >= wait) return Err{LockError{LockError::Kind::Timeout, {}}};
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  const std::filesystem::path marker = dir / kMarkerFile;
  const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string text;
  char chunk[512];
  bool failed = false;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;  // e.g. a folder in the file's place
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    // A marker is one number; a file this large is not one.
    if (text.size() > kMaxMarkerBytes) {
      failed = true;
      break;
    }
  }
  ::close(fd);
  if (failed || !detail::is_valid_utf8(text)) return 0;
  return parse_marker(detail::trim_unicode_space(text));
}

void write_signed_out_at(const std::filesystem::path& dir) {
  create_dirs(dir);
  const std::int64_t previous = read_signed_out_at(dir);
  const std::int64_t next =
      previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
  const std::int64_t stamp = std::max(now_ms(), next);
  const std::string line = std::to_string(stamp) + "\n";

  const std::filesystem::path marker = dir / kMarkerFile;
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace velmo::signin
