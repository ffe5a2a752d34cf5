/*
 * Keeps one role per thread in thread-local storage, so setting and reading it need no lock and a
 * check sees only the calling thread's own value.
 */
#include "shell/thread_role.hpp"

#include <cstdio>
#include <cstdlib>

namespace ruvo {
namespace {

thread_local ThreadRole current_role = ThreadRole::kNone;

const char* name_of(ThreadRole role) {
  switch (role) {
    case ThreadRole::kUi:
      return "the UI thread";
    case ThreadRole::kWorker:
      return "a worker thread";
    case ThreadRole::kNone:
      break;
  }
  return "a thread without a role";
}

}  // namespace

void set_thread_role(ThreadRole role) {
  current_role = role;
}

ThreadRole thread_role() {
  return current_role;
}

void check_thread_role(ThreadRole expected, std::source_location where) {
  // A thread that never set a role holds kNone, so it fails here unless kNone is expected.
  if (current_role == expected) return;
  std::fprintf(stderr, "[ruvo thread] %s (%s:%u) must run on %s, but ran on %s\n",
               where.function_name(), where.file_name(), static_cast<unsigned>(where.line()),
               name_of(expected), name_of(current_role));
  // abort need not flush streams, so the line is pushed out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace ruvo
