#include "shell/window_downloads.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "core/downloads.hpp"
#include "shell/thread_role.hpp"

namespace ruvo {
namespace {

// Addresses vouched for a download are kept this many at most: a download begins right after
// the answer or click that vouched for it.
constexpr std::size_t kMaxVouchedDownloads = 16;

std::string quoted(const std::string& name) {
  return "\u201c" + name + "\u201d";
}

// One download from its start to its end. A download cut off (its window closed) leaves nothing
// behind: what it staged goes with this.
struct DownloadFlow {
  bool allowed = false;
  std::optional<std::string> failure;  // "" for a failure that is no news to the user
  std::optional<StagedDownload> staged;
  bool over = false;
  std::shared_ptr<const WindowDownloads::TellUser> tell_user;

  DownloadFlow() = default;
  DownloadFlow(const DownloadFlow&) = delete;
  DownloadFlow& operator=(const DownloadFlow&) = delete;
  ~DownloadFlow() {
    if (staged && !over) discard_download(*staged);
  }

  void destination_wanted(BackendDownload& download, const std::string& suggested_name,
                          const std::string& answer_address) {
    RUVO_ASSERT_THREAD(kUi);
    // Redirected away from the local UI on its way: refused like any other.
    if (allowed && !download_answer_allowed(answer_address)) allowed = false;
    if (!allowed) {
      download.cancel();  // nothing is written anywhere
      return;
    }
    auto staging = stage_download(suggested_name);
    if (!staging) {
      failure = staging.error();
      download.cancel();
      return;
    }
    staged = std::move(staging).value();
    download.save_to(staged->file());
  }

  void failed(const std::string& reason, bool cancelled) {
    RUVO_ASSERT_THREAD(kUi);
    if (failure) return;
    // A refusal of ours cancels too; it is not news to the user.
    if (!allowed || cancelled) {
      failure = "";
      return;
    }
    failure = reason.empty() ? "unknown error" : reason;
  }

  void finished() {
    RUVO_ASSERT_THREAD(kUi);
    if (over) return;
    over = true;
    if (!allowed) return;
    const std::string name = staged ? staged->name : std::string("download");
    if (failure) {
      if (staged) discard_download(*staged);
      if (!failure->empty()) {
        (*tell_user)("Could not download " + quoted(name) + ": " + *failure);
      }
      return;
    }
    if (!staged) return;
    auto saved = finish_download(*staged);
    if (!saved) {
      (*tell_user)("Could not save " + quoted(name) + ": " + saved.error());
      return;
    }
    (*tell_user)("Saved " + quoted(*saved) + " in " + staged->folder.filename().string());
  }
};

}  // namespace

WindowDownloads::WindowDownloads(TellUser tell_user)
    : tell_user_(std::make_shared<const TellUser>(std::move(tell_user))) {}

void WindowDownloads::shown(std::string address) {
  RUVO_ASSERT_THREAD(kUi);
  shown_address_ = std::move(address);
}

void WindowDownloads::vouch(std::string address, DownloadAsker asker) {
  RUVO_ASSERT_THREAD(kUi);
  if (vouched_.size() == kMaxVouchedDownloads) vouched_.pop_front();
  vouched_.push_back({std::move(address), asker});
}

bool WindowDownloads::take_vouch(const std::string& address, DownloadAsker& asker) {
  auto found = std::find_if(vouched_.rbegin(), vouched_.rend(),
                            [&address](const Vouch& vouch) { return vouch.address == address; });
  if (found == vouched_.rend()) return false;
  asker = found->asker;
  vouched_.erase(std::next(found).base());
  return true;
}

DownloadEvents WindowDownloads::started(const std::string& address, bool from_this_window) {
  RUVO_ASSERT_THREAD(kUi);
  auto flow = std::make_shared<DownloadFlow>();
  flow->tell_user = tell_user_;
  DownloadAsker asker = DownloadAsker::kUnknown;
  flow->allowed =
      from_this_window && take_vouch(address, asker) &&
      download_allowed({.shown_page = shown_address_, .address = address, .asker = asker});
  DownloadEvents events;
  events.destination_wanted = [flow](BackendDownload& download, const std::string& suggested_name,
                                     const std::string& answer_address) {
    flow->destination_wanted(download, suggested_name, answer_address);
  };
  events.failed = [flow](const std::string& reason, bool cancelled) {
    flow->failed(reason, cancelled);
  };
  events.finished = [flow] { flow->finished(); };
  return events;
}

}  // namespace ruvo
