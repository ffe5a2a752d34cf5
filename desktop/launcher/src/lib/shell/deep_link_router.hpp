#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/url/url.hpp"
#include "shell/shell_commands.hpp"

namespace ruvo {

// Takes deep-link deliveries (the addresses of one launch, in order) where the shell receives
// them and queues their handling. Deliveries arrive on the UI thread; handling runs wherever
// `queue` puts it (a worker of its own, so a wait for the stack never holds the window or a
// command). The links of every delivery join one line, taken from the front in arrival order: a
// handling that waits for the stack can take the next link meanwhile, so that a newer sign-in is
// asked about while an older one still waits, and yet no link overtakes another.
//
// Until the listener is subscribed, a delivery is only remembered: the setup step subscribes and
// then takes the remembered one as the launch addresses, so a link that opened the application is
// handled exactly once, whichever of the two paths it came through.
class DeepLinkRouter {
 public:
  using Job = std::function<void()>;

  // The line of links not yet taken. Shared with the queued handlings, which may outlive the
  // router.
  class Feed {
   public:
    // The earliest link not yet taken; nothing when none is left, or once ended.
    std::optional<Url> next_link();
    // Whether the application is ending: whatever is in hand gives up.
    bool ended() const;

   private:
    friend class DeepLinkRouter;
    void add(std::vector<Url> links);
    void end();

    mutable std::mutex mutex_;
    std::deque<Url> links_;
    bool ended_ = false;
  };

  // Handles the links it takes from `feed` until none is left; run on the queue.
  using Handler = std::function<void(Feed& feed)>;

  DeepLinkRouter(DeepLinkDeliveries& deliveries, std::function<void(Job)> queue, Handler handle);

  // One delivery. When one of its addresses is not a URL the whole delivery is dropped, silently
  // (it is not even remembered as the latest). Otherwise it becomes the latest delivery and, once
  // subscribed, its links join the line and a handling is queued.
  void deliver(const std::vector<std::string>& addresses);

  // The setup step's part: subscribe the listener, then read the launch addresses once and queue
  // their handling. Later calls do nothing.
  void subscribe_and_take_launch_links();

  bool subscribed() const { return subscribed_; }

  // The application ends: links not yet taken are dropped, and the handling in hand gives up.
  void end();

 private:
  void queue_handling(std::vector<Url> links);

  DeepLinkDeliveries& deliveries_;
  std::function<void(Job)> queue_;
  Handler handle_;
  bool subscribed_ = false;
  std::shared_ptr<Feed> feed_ = std::make_shared<Feed>();
};

}  // namespace ruvo
