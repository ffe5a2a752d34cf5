#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "core/link_actions.hpp"
#include "shell/backend.hpp"

namespace ruvo {

// The main window's downloads: which the window itself saw asked for, and the flow of each from
// start to a file in the user's download folder. Every download is refused unless the window
// vouched for it and the link rules allow it (refusals are silent, as refused navigations are);
// one allowed is written into a private folder inside the download folder and moved out under a
// name nothing stands at once complete. UI thread only.
class WindowDownloads {
 public:
  // A line for the user: where a download was saved, or why it was not.
  using TellUser = std::function<void(const std::string& text)>;

  explicit WindowDownloads(TellUser tell_user);

  // The main frame now shows `address`.
  void shown(std::string address);
  // The window saw `asker` ask for a download of `address`: its main frame was answered with it,
  // or the user's own click asked for it (a link in the local UI's page, a context-menu entry). A
  // frame's script or click can do neither. Each vouches for one download.
  void vouch(std::string address, DownloadAsker asker);
  // A download of `address` started; decided now, while the page that started it is still the
  // one shown.
  DownloadEvents started(const std::string& address, bool from_this_window);

  const std::string& shown_address() const { return shown_address_; }

 private:
  struct Vouch {
    std::string address;
    DownloadAsker asker = DownloadAsker::kUnknown;
  };
  bool take_vouch(const std::string& address, DownloadAsker& asker);

  // The page the window shows: the main frame's last committed address ("" before the first).
  // A navigation still on its way, or one that turned into a download, does not count.
  std::string shown_address_;
  std::deque<Vouch> vouched_;
  // Shared with downloads still on their way.
  std::shared_ptr<const TellUser> tell_user_;
};

}  // namespace ruvo
