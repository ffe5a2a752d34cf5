/*
 * Follows control-script runs for two readers, the live page log and the diagnostics report. Each
 * call gets an observer that splits output into lines for the live channel and, when a run
 * finishes, records the tail of its answer in the shared activity. Observers keep a reference to
 * the activity, so it must outlive them. One mutex guards the records and the last report's path.
 */
#include "shell/script_activity.hpp"

#include <utility>

#include "core/command_table.hpp"
#include "core/output_lines.hpp"
#include "core/utf8_text.hpp"

namespace ruvo {
namespace {

// The last `limit` bytes of `text`, starting at a character boundary.
std::string tail_of(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // With 10 bytes and a limit of 4 the cut starts at byte 6; if bytes 6 and 7 continue a
  // character, it moves to 8 and two bytes remain.
  std::size_t start = text.size() - limit;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

}  // namespace

class ScriptActivity::CallObserver final : public ScriptObserver {
 public:
  CallObserver(ScriptActivity& activity, std::string command)
      : activity_(activity),
        command_(std::move(command)),
        live_(activity.live_ != nullptr && command_output_is_live(command_) ? activity.live_
                                                                            : nullptr) {}

  void output(std::string_view, OutputStream stream, std::string_view bytes) override {
    if (live_ == nullptr) return;
    splitter(stream).feed(bytes, emitter(stream));
  }

  void finished(std::string_view subcommand, const Result<std::string>& result) override {
    if (live_ != nullptr) {
      for (OutputStream stream : {OutputStream::kOut, OutputStream::kErr}) {
        splitter(stream).finish(emitter(stream));
      }
    }
    // A failed run keeps its error text in place of an answer.
    const std::string& text = result ? *result : result.error();
    // The full size is stored beside the shortened text, so a reader can tell that something was
    // cut.
    activity_.record(ScriptRunRecord{std::string(subcommand), command_,
                                     std::chrono::system_clock::now(), result.ok(),
                                     tail_of(text, kKeptOutputBytes), text.size()});
  }

 private:
  // Each stream has its own splitter, so an unfinished line on one is not joined to bytes from the
  // other.
  LineSplitter& splitter(OutputStream stream) {
    return stream == OutputStream::kErr ? err_lines_ : out_lines_;
  }
  LineSplitter::Emit emitter(OutputStream stream) {
    return [this, stream](std::string line) { live_->push(command_, stream, std::move(line)); };
  }

  ScriptActivity& activity_;
  // Must stay declared before `live_`, whose initializer reads it once the parameter has been
  // moved from.
  std::string command_;
  LiveOutputChannel* live_;
  LineSplitter out_lines_;
  LineSplitter err_lines_;
};

ScriptActivity::ScriptActivity(LiveOutputChannel* live) : live_(live) {}

std::unique_ptr<ScriptObserver> ScriptActivity::observe(std::string command) {
  return std::make_unique<CallObserver>(*this, std::move(command));
}

void ScriptActivity::record(ScriptRunRecord run) {
  std::lock_guard lock(mutex_);
  // Erasing before appending keeps one record per subcommand, ordered by latest run: runs of a, b,
  // a leave b, a.
  std::erase_if(runs_,
                [&](const ScriptRunRecord& kept) { return kept.subcommand == run.subcommand; });
  runs_.push_back(std::move(run));
}

std::vector<ScriptRunRecord> ScriptActivity::latest_runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

void ScriptActivity::set_last_report(std::filesystem::path file) {
  std::lock_guard lock(mutex_);
  last_report_ = std::move(file);
}

std::optional<std::filesystem::path> ScriptActivity::last_report() const {
  std::lock_guard lock(mutex_);
  return last_report_;
}

}  // namespace ruvo
