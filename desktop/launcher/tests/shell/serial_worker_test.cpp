#include "shell/serial_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace ruvo {
namespace {

using namespace std::chrono_literals;

TEST(SerialWorker, RunsJobsOneAtATimeInPostingOrder) {
  SerialWorker worker;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> all_done;
  constexpr int kJobs = 50;
  for (int i = 0; i < kJobs; ++i) {
    worker.post([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      std::this_thread::sleep_for(100us);
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      running.fetch_sub(1);
      if (i == kJobs - 1) all_done.set_value();
    });
  }
  ASSERT_EQ(all_done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  std::vector<int> expected(kJobs);
  for (int i = 0; i < kJobs; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(worker.shutdown());
}

TEST(SerialWorker, ShutdownDropsQueuedJobsAndLeavesARunningOneBehind) {
  auto release = std::make_shared<std::promise<void>>();
  auto started = std::make_shared<std::promise<void>>();
  auto later_ran = std::make_shared<std::atomic<bool>>(false);
  {
    SerialWorker worker;
    worker.post([release_future = release->get_future().share(), started] {
      started->set_value();
      release_future.wait();
    });
    worker.post([later_ran] { *later_ran = true; });
    started->get_future().wait();
    EXPECT_FALSE(worker.shutdown()) << "a job was still running";
    worker.post([later_ran] { *later_ran = true; });
  }
  release->set_value();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(*later_ran);
}

TEST(SerialWorker, ShutdownOfAnIdleWorkerJoins) {
  SerialWorker worker;
  std::promise<void> ran;
  worker.post([&] { ran.set_value(); });
  ran.get_future().wait();
  std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(worker.shutdown());
  EXPECT_TRUE(worker.shutdown());
}

}  // namespace
}  // namespace ruvo
