#include "shell/serial_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <vector>

namespace ruvo {
namespace {

TEST(SerialWorker, RunsJobsOneAtATimeInPostingOrder) {
  SerialWorker worker;
  constexpr int kJobs = 50;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  // The first job holds the worker until every job is queued, so all of them wait together and
  // any overlap or reordering would show.
  std::latch all_posted(1);
  std::latch all_done(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    worker.post([&, i] {
      if (i == 0) all_posted.wait();
      if (running.fetch_add(1) != 0) overlapped = true;
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      running.fetch_sub(1);
      all_done.count_down();
    });
  }
  all_posted.count_down();
  all_done.wait();
  EXPECT_FALSE(overlapped);
  std::vector<int> expected(kJobs);
  for (int i = 0; i < kJobs; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  worker.wait_idle();
  EXPECT_TRUE(worker.shutdown());
}

TEST(SerialWorker, ShutdownDropsQueuedJobsAndLeavesARunningOneBehind) {
  // Shared with the job that is left running, which outlives the worker object.
  auto release = std::make_shared<std::latch>(1);
  auto started = std::make_shared<std::latch>(1);
  auto finished = std::make_shared<std::latch>(1);
  auto queued_ran = std::make_shared<std::atomic<bool>>(false);
  auto queued_token = std::make_shared<int>(0);
  auto late_token = std::make_shared<int>(0);
  const std::weak_ptr<int> queued_alive = queued_token;
  const std::weak_ptr<int> late_alive = late_token;
  {
    SerialWorker worker;
    worker.post([release, started, finished] {
      started->count_down();
      release->wait();
      finished->count_down();
    });
    worker.post([queued_ran, token = std::move(queued_token)] { *queued_ran = true; });
    started->wait();
    EXPECT_FALSE(worker.shutdown()) << "a job was still running";
    // The queued job was destroyed unrun by the shutdown itself, not left for the thread.
    EXPECT_TRUE(queued_alive.expired());
    // A job posted afterwards is destroyed at once, on the caller's thread.
    worker.post([token = std::move(late_token)] {});
    EXPECT_TRUE(late_alive.expired());
  }
  release->count_down();
  finished->wait();
  EXPECT_FALSE(*queued_ran);
}

TEST(SerialWorker, ShutdownOfAnIdleWorkerJoins) {
  SerialWorker worker;
  std::latch ran(1);
  worker.post([&] { ran.count_down(); });
  ran.wait();
  worker.wait_idle();
  EXPECT_TRUE(worker.shutdown());
  EXPECT_TRUE(worker.shutdown()) << "a second shutdown finds nothing to do";
  EXPECT_TRUE(SerialWorker().shutdown()) << "a worker that never had a job";
}

}  // namespace
}  // namespace ruvo
