#include "fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmo::config::detail {

void fatal(std::string_view message, std::source_location where) {
  // One report naming the place of the failure, then the message itself.
  std::fprintf(stderr, "velmo-trovella: application context failed at %s:%u:\n%.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace velmo::config::detail
