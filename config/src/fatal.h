#pragma once
// Failures of construction from compiled-in data: they end the process at once.
#include <source_location>
#include <string_view>

#include "velmo/result.h"

namespace velmo::config::detail {

// Prints the failure with the thread and the place where it happened and aborts; nothing is
// unwound.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

// The value of `result`, or a fatal "called `Result::unwrap()` on an `Err` value: {error}".
template <typename T>
T unwrap(Result<T> result, std::source_location where = std::source_location::current()) {
  if (!result.ok()) fatal("called `Result::unwrap()` on an `Err` value: " + result.error(), where);
  return std::move(result).value();
}

}  // namespace velmo::config::detail
