#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"

namespace ruvo {

// One line of a control script's output on its way to the launcher page, or, when `skipped` is
// not zero, the number of lines left out at this point because they came faster than the page is
// sent them.
struct LiveLine {
  std::string command;  // the command whose run wrote it, e.g. "stack_start"
  OutputStream stream = OutputStream::kOut;
  std::string text;
  std::uint64_t skipped = 0;
};

// How much reaches the page: at most `lines_per_batch` lines every `interval`, with up to
// `pending_lines` waiting in between. Lines beyond that are counted, not kept. The defaults let
// 250 lines a second through, more than anyone reads, and keep a script that prints hundreds of
// megabytes from flooding the page.
struct LiveOutputLimits {
  std::chrono::milliseconds interval{100};
  std::size_t lines_per_batch = 25;
  std::size_t pending_lines = 200;
};

// Carries output lines from the worker to the launcher page in batches, bounded in rate. `push`
// may be called from any thread; `deliver` runs wherever `schedule` runs its tasks (the UI
// thread), one batch at a time, in order. Nothing here decides who receives a batch: that is
// `may_receive_live_output`, checked where the batch is delivered.
class LiveOutputChannel {
 public:
  // Runs `task` once, after `delay`, on the delivering thread.
  using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;
  using Deliver = std::function<void(const std::vector<LiveLine>& batch)>;

  LiveOutputChannel(Schedule schedule, Deliver deliver, LiveOutputLimits limits = {});
  ~LiveOutputChannel();
  LiveOutputChannel(const LiveOutputChannel&) = delete;
  LiveOutputChannel& operator=(const LiveOutputChannel&) = delete;

  void push(std::string_view command, OutputStream stream, std::string text);

 private:
  struct State;
  static void flush(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

// The page event a batch becomes: {"lines": [{"command", "stream": "out"|"err", "text"} or
// {"command", "skipped": N}, ...]}.
nlohmann::json live_output_event(const std::vector<LiveLine>& batch);

// Only the launcher's own page, served from its asset origin, receives live output; no other
// origin (the local UI included) ever does.
bool may_receive_live_output(std::string_view page_address);

}  // namespace ruvo
