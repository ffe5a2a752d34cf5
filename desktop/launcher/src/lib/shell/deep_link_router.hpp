#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/url/url.hpp"
#include "shell/shell_commands.hpp"

namespace ruvo {

// Takes deep-link deliveries (the addresses of one launch, in order) where the shell receives
// them and queues their handling. Deliveries arrive on the UI thread; handling runs wherever
// `queue` puts it (a worker of its own, so a wait for the stack never holds the window or a
// command). Each handling learns whether a newer delivery has come since its own: only the latest
// sign-in can still succeed, so a burst of links costs one wait.
//
// Until the listener is subscribed, a delivery is only remembered: the setup step subscribes and
// then takes the remembered one as the launch addresses, so a link that opened the application is
// handled exactly once, whichever of the two paths it came through.
class DeepLinkRouter {
 public:
  using Job = std::function<void()>;
  // Handles the links of one delivery, in order; run on the queue. `superseded` may be asked from
  // there at any time.
  using Superseded = std::function<bool()>;
  using Handler = std::function<void(const std::vector<Url>& links, const Superseded& superseded)>;

  DeepLinkRouter(DeepLinkDeliveries& deliveries, std::function<void(Job)> queue, Handler handle);

  // One delivery. When one of its addresses is not a URL the whole delivery is dropped, silently
  // (it is not even remembered as the latest). Otherwise it becomes the latest delivery and, once
  // subscribed, its handling is queued.
  void deliver(const std::vector<std::string>& addresses);

  // The setup step's part: subscribe the listener, then read the launch addresses once and queue
  // their handling. Later calls do nothing.
  void subscribe_and_take_launch_links();

  bool subscribed() const { return subscribed_; }

  // Every handling queued or running gives way, as to a newer delivery (the application ends).
  void supersede_all();

 private:
  void queue_handling(std::vector<Url> links);

  DeepLinkDeliveries& deliveries_;
  std::function<void(Job)> queue_;
  Handler handle_;
  bool subscribed_ = false;
  // Counts the deliveries queued; shared with their handlings, which may outlive the router.
  std::shared_ptr<std::atomic<std::uint64_t>> deliveries_queued_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace ruvo
