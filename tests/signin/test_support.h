#pragma once
// Helpers shared by the sign-in tests: temporary folders, environment guards, stderr capture,
// a thread pool for the background jobs and a stopwatch.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared_signin/jobs.h"

namespace signin_test {

// A fresh folder under the temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets or unsets environment variables for one scope and restores them afterwards.
class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// Collects what is written to file descriptor 2 while it lives (or until `stop`).
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string stop();

 private:
  int saved_fd_ = -1;
  TempDir dir_;
  std::string text_;
};

// The lines of `text` that begin with "[velmo-signin] ", without that prefix.
std::vector<std::string> signin_log_lines(const std::string& text);

// Writes `bytes` to `path`, replacing the file.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Sets a file's modification time to `seconds` from now (negative: in the past).
void set_mtime_from_now(const std::filesystem::path& path, double seconds);

// Runs each job on a thread of its own, joined when the pool goes.
class ThreadPool final : public velmo::signin::BlockingPool {
 public:
  ThreadPool() = default;
  ~ThreadPool() override {
    for (auto& t : threads_) t.join();
  }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  void spawn_blocking(std::function<void()> job) override { threads_.emplace_back(std::move(job)); }

 private:
  std::vector<std::thread> threads_;
};

using Clock = std::chrono::steady_clock;

// Seconds passed since `start` on the monotonic clock.
inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace signin_test
