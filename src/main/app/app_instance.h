#pragma once
// Starting a further, independent instance of this program.
#include <string>

#include "velmo/result.h"

namespace velmo::app {

// Starts the running program again with `address` as its one argument, inheriting standard
// streams, environment and working directory, without waiting for it. The error is the system's.
velmo::Result<velmo::Unit> start_app_instance(const std::string& address);

}  // namespace velmo::app
