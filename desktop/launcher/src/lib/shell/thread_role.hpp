#pragma once

#include <source_location>

namespace ruvo {

// What a thread of the launcher is for. The backend's `run` makes its thread the UI thread, and
// each SerialWorker thread says it is a worker; every other thread (the process's own before
// `run`, a test's, a library's) has no role.
enum class ThreadRole { kNone, kUi, kWorker };

// The calling thread's role, until it says another.
void set_thread_role(ThreadRole role);
ThreadRole thread_role();

// Takes a role for the life of the object, then gives the previous one back: for tests that call
// UI-thread functions themselves, and for a loop that runs the UI thread's tasks by hand.
class ScopedThreadRole {
 public:
  explicit ScopedThreadRole(ThreadRole role) : previous_(thread_role()) { set_thread_role(role); }
  ~ScopedThreadRole() { set_thread_role(previous_); }
  ScopedThreadRole(const ScopedThreadRole&) = delete;
  ScopedThreadRole& operator=(const ScopedThreadRole&) = delete;

 private:
  ThreadRole previous_;
};

// Ends the process with a line naming the caller (`where`) when the calling thread's role is not
// `expected`. A function that touches the UI's state from a worker (or blocks the UI on a child
// process) fails here at once, rather than as a rare crash or a frozen window.
void check_thread_role(ThreadRole expected,
                       std::source_location where = std::source_location::current());

}  // namespace ruvo

// Debug builds check the role at functions whose contract names their thread; release builds
// compile the check away.
#ifdef NDEBUG
#define RUVO_ASSERT_THREAD(role) static_cast<void>(0)
#else
#define RUVO_ASSERT_THREAD(role) ::ruvo::check_thread_role(::ruvo::ThreadRole::role)
#endif
