#pragma once
// Child processes of the program, started without a shell: the program by name on the PATH (or
// by a path), its arguments passed one by one.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "velmo/result.h"

namespace velmo::app {

// Where a child's standard output and error go; its standard input is always inherited.
enum class ChildOutput { Inherit, Discard };

// Starts `program` with `args` (after the program name) and no signal blocked. Answers its
// process id, or the system's error text; an argument holding a NUL can't be passed and fails
// with the system's text for an invalid argument.
Result<pid_t> start_child(const std::string& program, const std::vector<std::string>& args, ChildOutput output);

// Waits for the child to end: its exit status, or nothing when a signal ended it.
std::optional<int> wait_for_child(pid_t pid);

// Collects the child once it has ended, from the main loop, so that it leaves no zombie behind;
// nothing here waits for it. Only this one process id is waited for, so the program's own
// waits for other children are not disturbed.
void reap_when_done(pid_t pid);

// The system's text for an error number, with the number: "No such file or directory (os error 2)".
std::string system_error_text(int code);

}  // namespace velmo::app
