#pragma once
// The async task runtime: worker threads for command tasks and a separate pool for
// blocking work. Created by App::runtime() on first use; lives until the process ends.
#include <functional>
#include <memory>

namespace velmo::shell {

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on one of the worker threads (fixed pool, one per CPU, at least 2).
  void spawn(std::function<void()> task);
  // Runs `task` on the blocking pool, which grows as needed so blocking work never
  // holds up the workers (threads left idle for ten seconds end).
  void spawn_blocking(std::function<void()> task);

 private:
  struct Pools;
  std::shared_ptr<Pools> pools_;
};

}  // namespace velmo::shell
