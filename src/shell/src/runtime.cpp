#include <algorithm>
#include <chrono>
#include <optional>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <shell/app.h>
#include <shell/runtime.h>

namespace velmo::shell {

namespace {

// Blocking threads left idle this long end; the pool grows again when work comes.
constexpr std::chrono::seconds BLOCKING_IDLE_LIMIT{10};

// A queue served by threads that outlive the Runtime object: they hold the queue by
// shared pointer, so a Runtime destroyed while tasks run leaves them nothing dangling.
struct TaskQueue {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

// Serves `queue` until it stops; a thread of a pool with an idle limit also ends after
// waiting that long for work.
void serve(const std::shared_ptr<TaskQueue>& queue, std::optional<std::chrono::seconds> idle_limit) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock guard(queue->lock);
      ++queue->idle;
      const auto ready = [&] { return queue->stopping || !queue->tasks.empty(); };
      if (idle_limit) {
        queue->wake.wait_for(guard, *idle_limit, ready);
      } else {
        queue->wake.wait(guard, ready);
      }
      --queue->idle;
      if (queue->tasks.empty()) {
        --queue->threads;
        return;
      }
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
    }
    task();
  }
}

bool start_thread(const std::shared_ptr<TaskQueue>& queue, std::optional<std::chrono::seconds> idle_limit) {
  try {
    std::thread([queue, idle_limit] { serve(queue, idle_limit); }).detach();
    return true;
  } catch (const std::system_error& error) {
    fatal(std::string("failed to spawn thread: ") + error.what());
  }
}

}  // namespace

struct Runtime::Pools {
  std::shared_ptr<TaskQueue> workers = std::make_shared<TaskQueue>();
  std::shared_ptr<TaskQueue> blocking = std::make_shared<TaskQueue>();
};

Runtime::Runtime() : pools_(std::make_shared<Pools>()) {
  const std::size_t count = std::max(2u, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < count; ++i) {
    {
      std::lock_guard guard(pools_->workers->lock);
      ++pools_->workers->threads;
    }
    start_thread(pools_->workers, std::nullopt);
  }
}

Runtime::~Runtime() {
  for (auto* queue : {pools_->workers.get(), pools_->blocking.get()}) {
    std::lock_guard guard(queue->lock);
    queue->stopping = true;
    queue->wake.notify_all();
  }
}

void Runtime::spawn(std::function<void()> task) {
  auto& queue = *pools_->workers;
  std::lock_guard guard(queue.lock);
  queue.tasks.push_back(std::move(task));
  queue.wake.notify_one();
}

void Runtime::spawn_blocking(std::function<void()> task) {
  const auto& queue = pools_->blocking;
  bool grow = false;
  {
    std::lock_guard guard(queue->lock);
    queue->tasks.push_back(std::move(task));
    // A new thread whenever no idle one is left to take the task.
    if (queue->idle < queue->tasks.size()) {
      ++queue->threads;
      grow = true;
    }
    queue->wake.notify_one();
  }
  if (grow) start_thread(queue, BLOCKING_IDLE_LIMIT);
}

}  // namespace velmo::shell
