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

// Queued jobs are held until the test runs them, as the worker would, one after the other. A
// handling takes one link, then as many more as `take_more` says (as one waiting for the stack
// does), or all that are left when it is negative.
struct RouterFixture {
  // Deliveries come on the UI thread, which the test's thread plays.
  ScopedThreadRole ui_role{ThreadRole::kUi};
  DeepLinkDeliveries deliveries;
  std::vector<DeepLinkRouter::Job> queued;
  // The links each handling took.
  std::vector<Delivery> handled;
  int take_more = -1;
  DeepLinkRouter router{deliveries,
                        [this](DeepLinkRouter::Job job) { queued.push_back(std::move(job)); },
                        [this](DeepLinkRouter::Feed& feed) {
                          Delivery hrefs;
                          for (int taken = 0; take_more < 0 || taken <= take_more; ++taken) {
                            auto link = feed.next_link();
                            if (!link) break;
                            hrefs.push_back(link->href());
                          }
                          handled.push_back(hrefs);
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
  f.run_queued();
  f.router.deliver({"ruvo://local-callback?exchange_token=3"});
  f.run_queued();
  EXPECT_EQ(f.handled, (std::vector<Delivery>{{"ruvo://local-callback?exchange_token=launch"},
                                              two,
                                              {"ruvo://local-callback?exchange_token=3"}}));
  EXPECT_EQ(f.deliveries.latest(), Delivery{"ruvo://local-callback?exchange_token=3"});
}

// A handling may take links of later deliveries (a newer sign-in while one waits): they are
// then taken in arrival order, never twice, and the later deliveries' own handlings find none.
// Once the application ends, nothing more is taken.
TEST(DeepLinkRouter, LinksAreTakenOnceInArrivalOrderUntilTheEnd) {
  RouterFixture f;
  f.router.subscribe_and_take_launch_links();
  f.router.deliver({"ruvo://a", "ruvo://b"});
  f.router.deliver({"ruvo://c"});
  f.router.deliver({"ruvo://d"});
  f.take_more = 2;
  f.run_queued();
  EXPECT_EQ(f.handled,
            (std::vector<Delivery>{{"ruvo://a", "ruvo://b", "ruvo://c"}, {"ruvo://d"}, {}}));

  f.router.deliver({"ruvo://e"});
  f.router.end();
  f.router.deliver({"ruvo://f"});
  f.run_queued();
  EXPECT_EQ(f.handled.size(), 5u);
  EXPECT_EQ(f.handled[3], Delivery{});
  EXPECT_EQ(f.handled[4], Delivery{});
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
      [&](DeepLinkRouter::Feed& feed) {
        DeepLinkEnvironment env = DeepLinkEnvironment::real();
        env.next_link = [&feed] { return feed.next_link(); };
        handle_auth_deep_links(app, {}, env);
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
