/*
 * Output lines are queued under a mutex and handed on in batches by a delayed flush, so a fast
 * writer fills a bounded queue instead of flooding the page. `push` schedules a flush when none is
 * outstanding, and `flush` reschedules itself until the queue is empty. The two free functions
 * turn a batch into its JSON event and decide by origin whether a page may have it.
 */
#include "shell/live_output.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include "core/assets.hpp"
#include "core/url/url.hpp"
#include "shell/thread_role.hpp"

namespace ruvo {

// Tasks hold this through weak pointers, so a pending timer does not keep a destroyed channel
// alive. The mutex guards `pending` and `flush_scheduled`; the rest is set in the constructor and
// only read afterwards.
struct LiveOutputChannel::State {
  Schedule schedule;
  Deliver deliver;
  LiveOutputLimits limits;
  std::mutex mutex;
  std::deque<LiveLine> pending;
  bool flush_scheduled = false;
};

LiveOutputChannel::LiveOutputChannel(Schedule schedule, Deliver deliver, LiveOutputLimits limits)
    : state_(std::make_shared<State>()) {
  state_->schedule = std::move(schedule);
  state_->deliver = std::move(deliver);
  state_->limits = limits;
}

LiveOutputChannel::~LiveOutputChannel() {
  // A flush already scheduled finds the state gone and does nothing.
  std::lock_guard lock(state_->mutex);
  // A flush already running holds the state itself and can outlive the channel; if it has not
  // taken its batch yet, it now finds nothing to deliver.
  state_->pending.clear();
}

void LiveOutputChannel::push(std::string_view command, OutputStream stream, std::string text) {
  bool schedule = false;
  {
    std::lock_guard lock(state_->mutex);
    auto& pending = state_->pending;
    if (pending.size() >= state_->limits.pending_lines) {
      // What does not fit is counted in one marker where the lines went missing; only markers
      // ever go past the bound, and only one at a time.
      if (!pending.empty() && pending.back().skipped != 0) {
        // With the default bound of 200, the 201st waiting line becomes a marker with `skipped` 1
        // and the 202nd raises it to 2. The marker keeps the command of the first line dropped.
        ++pending.back().skipped;
      } else {
        pending.push_back(LiveLine{std::string(command), stream, {}, 1});
      }
    } else {
      pending.push_back(LiveLine{std::string(command), stream, std::move(text), 0});
    }
    if (!state_->flush_scheduled) {
      state_->flush_scheduled = true;
      schedule = true;
    }
  }
  // Called after the lock is released, because the mutex is not recursive and `flush` takes it
  // too.
  if (schedule) {
    state_->schedule(state_->limits.interval, [weak = std::weak_ptr<State>(state_)] {
      if (auto state = weak.lock()) flush(state);
    });
  }
}

void LiveOutputChannel::flush(const std::shared_ptr<State>& state) {
  RUVO_ASSERT_THREAD(kUi);
  std::vector<LiveLine> batch;
  bool more = false;
  {
    std::lock_guard lock(state->mutex);
    const std::size_t count = std::min(state->pending.size(), state->limits.lines_per_batch);
    batch.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      batch.push_back(std::move(state->pending.front()));
      state->pending.pop_front();
    }
    more = !state->pending.empty();
    // Stays set while lines remain, since this call schedules the next flush itself and a `push`
    // in between must not start a second chain.
    state->flush_scheduled = more;
  }
  if (!batch.empty()) state->deliver(batch);
  if (more) {
    state->schedule(state->limits.interval, [weak = std::weak_ptr<State>(state)] {
      if (auto alive = weak.lock()) flush(alive);
    });
  }
}

nlohmann::json live_output_event(const std::vector<LiveLine>& batch) {
  nlohmann::json lines = nlohmann::json::array();
  for (const LiveLine& line : batch) {
    if (line.skipped != 0) {
      lines.push_back({{"command", line.command}, {"skipped", line.skipped}});
    } else {
      lines.push_back({{"command", line.command},
                       {"stream", line.stream == OutputStream::kErr ? "err" : "out"},
                       {"text", line.text}});
    }
  }
  return {{"lines", std::move(lines)}};
}

bool may_receive_live_output(std::string_view page_address) {
  auto url = Url::parse(page_address);
  if (!url) return false;
  // The whole origin is compared, not a prefix, so an address that merely begins like the asset
  // origin is refused.
  const std::string origin = url->scheme() + "://" + url->host().value_or("") +
                             (url->port() ? ":" + std::to_string(*url->port()) : std::string());
  return origin == kAssetOrigin;
}

}  // namespace ruvo
