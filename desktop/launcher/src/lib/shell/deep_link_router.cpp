/*
 * Passes parsed deep links from the UI thread to queued handlers through a mutex-guarded feed.
 * Deliveries are recorded first; their links enter the feed only after subscribing, and each batch
 * queues one handler run. Ending the feed empties it for good.
 */
#include "shell/deep_link_router.hpp"

#include <utility>

#include "core/deep_links.hpp"
#include "shell/thread_role.hpp"

namespace ruvo {

std::optional<Url> DeepLinkRouter::Feed::next_link() {
  std::lock_guard lock(mutex_);
  if (ended_ || links_.empty()) return std::nullopt;
  Url link = std::move(links_.front());
  links_.pop_front();
  return link;
}

bool DeepLinkRouter::Feed::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void DeepLinkRouter::Feed::add(std::vector<Url> links) {
  std::lock_guard lock(mutex_);
  // A delivery arriving after end() must not refill the line.
  if (ended_) return;
  for (auto& link : links) links_.push_back(std::move(link));
}

void DeepLinkRouter::Feed::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  links_.clear();
}

DeepLinkRouter::DeepLinkRouter(DeepLinkDeliveries& deliveries, std::function<void(Job)> queue,
                               Handler handle)
    : deliveries_(deliveries), queue_(std::move(queue)), handle_(std::move(handle)) {}

void DeepLinkRouter::deliver(const std::vector<std::string>& addresses) {
  RUVO_ASSERT_THREAD(kUi);
  auto links = parse_deep_link_delivery(addresses);
  if (!links) return;
  // Recorded even before subscribing, because subscribe_and_take_launch_links reads the launch
  // links back from here.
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

void DeepLinkRouter::end() {
  feed_->end();
}

// Links are added before the job is queued, so a job that starts at once finds them. The job
// copies the handler and the feed pointer, not `this`.
void DeepLinkRouter::queue_handling(std::vector<Url> links) {
  feed_->add(std::move(links));
  // A handling already under way may take these links first; this one then finds none left.
  queue_([handle = handle_, feed = feed_] { handle(*feed); });
}

}  // namespace ruvo
