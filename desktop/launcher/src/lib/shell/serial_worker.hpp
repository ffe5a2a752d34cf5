#pragma once

#include <functional>
#include <memory>

namespace ruvo {

// One worker thread with a FIFO queue: jobs run one at a time, in the order they were posted.
// Commands and deep-link handling run here so that the UI thread never waits on them, while
// still never overlapping one another.
class SerialWorker {
 public:
  using Job = std::function<void()>;

  SerialWorker();
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues a job. Jobs posted after shutdown are dropped (destroyed unrun, on the caller's thread).
  void post(Job job);

  // Blocks until every job posted so far has run and the worker waits for the next one. Not on
  // the worker itself.
  void wait_idle();

  // Stops the worker. Queued jobs that have not started are dropped. When no job is running, the
  // thread is joined and the result is true. When a job is still running (a child process can run
  // for minutes), the thread is detached and the result is false: the caller should then end the
  // process without running static destructors, since the job may still touch shared state.
  bool shutdown();

 private:
  struct State;
  static void run_jobs(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace ruvo
