#pragma once
// The sign-in state directory shared by the platform's desktop apps of one user:
// where it lies, its device lock ("device.lock") and its sign-out marker ("signed-out-at").
// Every operation here is a blocking file-system call and logs nothing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "velmo/result.h"

namespace velmo::signin {

// Milliseconds of the wall clock since the Unix epoch; 0 when the clock reads before it.
std::int64_t now_ms();

// The state directory: "VELMO_SIGNIN_DIR" when set and non-empty, else
// "velmo-signin-XXXXXXXX" (a hash of HOME) under XDG_RUNTIME_DIR or the temporary directory.
// Computed afresh on every call; touches no file.
std::filesystem::path signin_state_dir();

// The 32-bit hash of HOME's bytes that names the default state directory.
std::uint32_t home_hash(std::string_view home);

// A taken device lock. Move-only; the lock file is removed when the guard is released
// or destroyed, whichever comes first.
class DeviceLock;
struct LockError;
Result<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir, std::chrono::nanoseconds wait);

class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  const std::filesystem::path& lock_path() const { return lock_path_; }
  bool held() const { return held_; }

 private:
  // Only a successful acquire makes a guard that holds the lock file.
  explicit DeviceLock(std::filesystem::path lock_path);
  friend Result<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                           std::chrono::nanoseconds wait);
  friend void release_device_lock(DeviceLock& lock);
  std::filesystem::path lock_path_;
  bool held_ = false;
};

// Why the lock was not taken.
struct LockError {
  enum class Kind { Io, Timeout };
  Kind kind;
  std::string text;  // the operating system's error text for Io; empty for Timeout
};

// Takes the lock of `dir`, creating the directory (mode 0700) when needed. Polls every 40 ms
// until `wait` has passed; a lock file older than 20 seconds is stale and replaced at once.
Result<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                  std::chrono::nanoseconds wait);

// Removes the lock file when the guard still holds it; otherwise does nothing.
void release_device_lock(DeviceLock& lock);

// The sign-out marker's value; 0 when the file is absent or holds no valid number.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// Stores max(now, previous + 1) in the marker. Failures are ignored.
void write_signed_out_at(const std::filesystem::path& dir);

}  // namespace velmo::signin
