/*
 * Runs posted jobs one after another on a single thread, which shares its queue, flags and
 * condition variables with the owner through one state object. Posting and shutdown signal `wake`;
 * the thread signals `idle` once the queue has run out. Jobs run with the mutex released, so a job
 * may itself post another.
 */
#include "shell/serial_worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/thread_role.hpp"

namespace ruvo {

// Shared between the owner and the thread, so a detached thread never reads freed memory.
struct SerialWorker::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Job> queue;
  bool stopping = false;
  // True from the moment a job leaves the queue until it is destroyed, as an empty queue alone
  // does not mean the work is done.
  bool busy = false;
  std::thread thread;
};

SerialWorker::SerialWorker() : state_(std::make_shared<State>()) {
  state_->thread = std::thread([state = state_] { run_jobs(state); });
}

SerialWorker::~SerialWorker() {
  shutdown();
}

void SerialWorker::post(Job job) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopping) {
      state_->queue.push_back(std::move(job));
      state_->wake.notify_one();
      return;
    }
  }
  // Dropped: `job` is destroyed here, outside the lock.
}

void SerialWorker::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock,
                    [&] { return state_->stopping || (!state_->busy && state_->queue.empty()); });
}

bool SerialWorker::shutdown() {
  std::deque<Job> dropped;
  bool running = false;
  {
    std::lock_guard lock(state_->mutex);
    // The destructor after an explicit shutdown ends here, with no thread left to join.
    if (!state_->thread.joinable()) return true;
    state_->stopping = true;
    dropped.swap(state_->queue);
    running = state_->busy;
    state_->wake.notify_one();
  }
  // Destroying a job can run destructors of what it captured, so this happens after the lock is
  // released.
  dropped.clear();
  if (running) {
    state_->thread.detach();
    return false;
  }
  state_->thread.join();
  return true;
}

void SerialWorker::run_jobs(const std::shared_ptr<State>& state) {
  set_thread_role(ThreadRole::kWorker);
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
    if (state->stopping) return;
    Job job = std::move(state->queue.front());
    state->queue.pop_front();
    state->busy = true;
    lock.unlock();
    job();
    // Releases the job's captures before `busy` falls, so they are gone when wait_idle() returns.
    job = nullptr;
    lock.lock();
    state->busy = false;
    if (state->queue.empty()) state->idle.notify_all();
  }
}

}  // namespace ruvo
