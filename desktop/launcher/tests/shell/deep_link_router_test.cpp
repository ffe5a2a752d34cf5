#include "shell/deep_link_router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core/window_fakes.hpp"
#include "core/deep_links.hpp"
#include "shell/thread_role.hpp"

namespace ruvo {
namespace {

using Delivery = std::vector<std::string>;

// Queued jobs are held until the test runs them, as the worker would, one after the other.
struct RouterFixture {
  // Deliveries come on the UI thread, which the test's thread plays.
  ScopedThreadRole ui_role{ThreadRole::kUi};
  DeepLinkDeliveries deliveries;
  std::vector<DeepLinkRouter::Job> queued;
  std::vector<Delivery> handled;
  std::vector<bool> superseded_when_run;
  DeepLinkRouter::Superseded last_superseded;
  DeepLinkRouter router{
      deliveries, [this](DeepLinkRouter::Job job) { queued.push_back(std::move(job)); },
      [this](const std::vector<Url>& links, const DeepLinkRouter::Superseded& superseded) {
        Delivery hrefs;
        for (const auto& link : links) hrefs.push_back(link.href());
        handled.push_back(hrefs);
        superseded_when_run.push_back(superseded());
        last_superseded = superseded;
      }};

  void run_queued() {
    auto jobs = std::move(queued);
    queued.clear();
    for (auto& job : jobs) job();
  }
};

TEST(DeepLinkRouter, LaunchAddressesAreHandledOnceBySetupAndLaterDeliveriesByTheListener) {
  RouterFixture f;
  f.router.deliver({"ruvo://local-callback?exchange_token=launch"});
  f.run_queued();
  EXPECT_TRUE(f.handled.empty()) << "nothing is handled before the listener is subscribed";

  f.router.subscribe_and_take_launch_links();
  f.router.subscribe_and_take_launch_links();
  f.run_queued();
  ASSERT_EQ(f.handled, std::vector<Delivery>{{"ruvo://local-callback?exchange_token=launch"}});

  const Delivery two{"ruvo://local-callback?exchange_token=1", "ruvo://x/local-callback?y=2"};
  f.router.deliver(two);
  f.router.deliver({"ruvo://local-callback?exchange_token=3"});
  f.run_queued();
  EXPECT_EQ(f.handled, (std::vector<Delivery>{{"ruvo://local-callback?exchange_token=launch"},
                                              two,
                                              {"ruvo://local-callback?exchange_token=3"}}));
  EXPECT_EQ(f.deliveries.latest(), Delivery{"ruvo://local-callback?exchange_token=3"});
}

// Only the latest sign-in can still succeed: each handling learns whether a newer delivery has
// come since its own, and at the end all of them give way.
TEST(DeepLinkRouter, EveryDeliveryButTheLatestIsSuperseded) {
  RouterFixture f;
  f.router.subscribe_and_take_launch_links();
  f.router.deliver({"ruvo://local-callback?exchange_token=1"});
  f.router.deliver({"ruvo://local-callback?exchange_token=2"});
  f.router.deliver({"ruvo://local-callback?exchange_token=3"});
  f.run_queued();
  EXPECT_EQ(f.superseded_when_run, (std::vector<bool>{true, true, false}));
  ASSERT_TRUE(f.last_superseded);
  f.router.supersede_all();
  EXPECT_TRUE(f.last_superseded());
}

TEST(DeepLinkRouter, StartedWithoutAddressesSetupHandlesNothing) {
  RouterFixture f;
  f.router.subscribe_and_take_launch_links();
  EXPECT_TRUE(f.queued.empty());
  EXPECT_FALSE(f.deliveries.latest());
}

// One address that is not a URL spoils its delivery: not handled, not remembered, no line. The
// handling is the real one, so a line would show on standard error.
TEST(DeepLinkRouter, DeliveryWithOneBadAddressIsDroppedWithoutALine) {
  ScopedThreadRole ui_role(ThreadRole::kUi);
  window_testing::RecordingApp app;
  DeepLinkDeliveries deliveries;
  std::vector<DeepLinkRouter::Job> queued;
  DeepLinkRouter router(
      deliveries, [&](DeepLinkRouter::Job job) { queued.push_back(std::move(job)); },
      [&](const std::vector<Url>& links, const DeepLinkRouter::Superseded&) {
        handle_auth_deep_links(app, links);
      });
  router.deliver({"ruvo://local-callback?exchange_token=kept"});
  router.subscribe_and_take_launch_links();
  queued.clear();  // the launch delivery is not what this test is about

  for (const Delivery& bad : {Delivery{"ruvo://local-callback?exchange_token=t", "not a url"},
                              Delivery{"", "ruvo://local-callback?exchange_token=t"},
                              Delivery{"ruvo://local-callback?exchange_token=t", "http://[::1"}}) {
    testing::internal::CaptureStderr();
    router.deliver(bad);
    for (auto& job : queued) job();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << bad[1];
    EXPECT_TRUE(queued.empty()) << bad[1];
  }
  EXPECT_TRUE(app.main->requests.empty());
  EXPECT_EQ(deliveries.latest(), Delivery{"ruvo://local-callback?exchange_token=kept"});
}

}  // namespace
}  // namespace ruvo
