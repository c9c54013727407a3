#include "app/threads.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace velmo::app {

namespace {

struct NamedWork {
  std::string name;  // at most 15 bytes, the system's limit
  const std::function<void()>* work;
};

void* run_work(void* arg) {
  const auto* named = static_cast<const NamedWork*>(arg);
  // Named from inside, so that the name is in place before any of the work runs.
  pthread_setname_np(pthread_self(), named->name.c_str());
  (*named->work)();
  return nullptr;
}

struct AttrGuard {
  pthread_attr_t* attr;
  ~AttrGuard() { pthread_attr_destroy(attr); }
};

std::string system_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

Result<Unit> run_on_thread_with_stack(std::size_t stack_size, std::string_view name,
                                      const std::function<void()>& work) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return Err{system_error_text(rc)};
  AttrGuard guard{&attr};
  if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) return Err{system_error_text(rc)};
  pthread_t thread;
  // The thread only reads `named`, which outlives it because it is joined right here.
  NamedWork named{std::string(name.substr(0, 15)), &work};
  if (int rc = pthread_create(&thread, &attr, run_work, &named); rc != 0) {
    return Err{system_error_text(rc)};
  }
  pthread_join(thread, nullptr);
  return Unit{};
}

Result<Unit> spawn_detached_thread(std::function<void()> work) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return Err{system_error_text(rc)};
  AttrGuard guard{&attr};
  if (int rc = pthread_attr_setstacksize(&attr, DETACHED_THREAD_STACK); rc != 0) return Err{system_error_text(rc)};
  if (int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED); rc != 0) return Err{system_error_text(rc)};
  // The thread owns the work from its start; it stays with the caller when no thread starts.
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  const auto run = [](void* arg) -> void* {
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
  };
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, run, owned.get()); rc != 0) return Err{system_error_text(rc)};
  owned.release();
  return Unit{};
}

}  // namespace velmo::app
