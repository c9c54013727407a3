#pragma once
// The process entry: the command-line path or the windowed path.

namespace velmo::app {

// Never returns on the windowed path; answers the exit code of the command-line path.
int run_program(int argc, char** argv);

}  // namespace velmo::app
