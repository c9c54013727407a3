#include "fatal.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmo::config::detail {

void fatal(std::string_view message, std::source_location where) {
  // One report naming the thread and the place of the failure, then the message itself.
  char thread[16] = "?";
  pthread_getname_np(pthread_self(), thread, sizeof thread);
  std::fprintf(stderr, "velmo-trovella: application context failed in thread '%s' at %s:%u:\n%.*s\n", thread,
               where.file_name(), static_cast<unsigned>(where.line()), static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace velmo::config::detail
