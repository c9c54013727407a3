#pragma once
// Threads the program starts itself: the context thread with a large stack, waited for at once,
// and detached background threads.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "velmo/result.h"

namespace velmo::app {

inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
// The stack of every other thread the program starts: the platform's usual 2 MiB, not the size
// the process's stack limit would give.
inline constexpr std::size_t DETACHED_THREAD_STACK = 2 * 1024 * 1024;
// The context thread's name, which a failure report made on it shows.
inline constexpr std::string_view CONTEXT_THREAD_NAME = "velmo-context";

// Starts a thread named `name` (its first 15 bytes) with a `stack_size`-byte stack running
// `work` and joins it before returning. The error is the system's text when the thread can't
// be started.
Result<Unit> run_on_thread_with_stack(std::size_t stack_size, std::string_view name,
                                      const std::function<void()>& work);

// Starts a detached thread with a DETACHED_THREAD_STACK-byte stack running `work`; nothing waits
// for it. The error is the system's text when the thread can't be started.
Result<Unit> spawn_detached_thread(std::function<void()> work);

}  // namespace velmo::app
