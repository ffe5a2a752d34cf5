#include "shell/deep_link_router.hpp"

#include <utility>

#include "core/deep_links.hpp"
#include "shell/thread_role.hpp"

namespace ruvo {

DeepLinkRouter::DeepLinkRouter(DeepLinkDeliveries& deliveries, std::function<void(Job)> queue,
                               Handler handle)
    : deliveries_(deliveries), queue_(std::move(queue)), handle_(std::move(handle)) {}

void DeepLinkRouter::deliver(const std::vector<std::string>& addresses) {
  RUVO_ASSERT_THREAD(kUi);
  auto links = parse_deep_link_delivery(addresses);
  if (!links) return;
  deliveries_.record(addresses);
  if (subscribed_) queue_handling(std::move(*links));
}

void DeepLinkRouter::subscribe_and_take_launch_links() {
  if (subscribed_) return;
  subscribed_ = true;
  // Only deliveries that parsed were recorded, so this cannot fail.
  if (auto launch = deliveries_.latest()) {
    if (auto links = parse_deep_link_delivery(*launch)) queue_handling(std::move(*links));
  }
}

void DeepLinkRouter::supersede_all() {
  ++*deliveries_queued_;
}

void DeepLinkRouter::queue_handling(std::vector<Url> links) {
  const std::uint64_t number = ++*deliveries_queued_;
  queue_([handle = handle_, links = std::move(links), counter = deliveries_queued_, number] {
    handle(links, [counter, number] { return counter->load() != number; });
  });
}

}  // namespace ruvo
