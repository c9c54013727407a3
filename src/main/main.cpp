// The velmo-trovella program: decides between the command-line and the windowed path.
#include "app/program.h"

int main(int argc, char** argv) { return velmo::app::run_program(argc, argv); }
