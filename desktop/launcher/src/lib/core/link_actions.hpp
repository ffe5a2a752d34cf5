#pragma once

#include <string_view>

namespace ruvo {

// What a page can make the main window do with an address beyond navigating: the entries of its
// context menu and downloads. Each is allowed only where the navigation rules would let the
// address lead somewhere.
enum class LinkAction {
  kOpen,             // in the window itself
  kOpenInNewWindow,  // never a window of its own; only a hand-off to the system browser
  kDownload,         // saved to the user's download folder (a menu's download entries)
};

// Whether `address` is a page of the local UI (either of its loopback names, port 3000).
bool is_local_ui_page(std::string_view address);

// Who asked the main window for a download, as far as the window itself can tell.
enum class DownloadAsker {
  kUnknown,          // nothing the window saw: a script, or anything inside a frame
  kMainFrameAnswer,  // a navigation of the main frame was answered with an attachment
  kMainFrameClick,   // the user clicked a link in the main frame's own page
  kMenuChoice,       // the user chose a download entry of the context menu
};

struct DownloadRequest {
  std::string_view shown_page = {};  // the main frame's committed page
  std::string_view address = {};     // what the download fetches
  DownloadAsker asker = DownloadAsker::kUnknown;
};

// Whether a download may be kept. Only the local UI's own main frame can ask for one, and only of
// the local UI's own files: a page of another port, or a frame inside the local UI's page, must not
// be able to drop files into the download folder. A data: address carries no origin of its own,
// so only a click in the local UI's page vouches for one; a blob: address has its maker's.
bool download_allowed(const DownloadRequest& request);

// Whether the answer a download was finally written from (after its redirects) is the local UI's.
bool download_answer_allowed(std::string_view answer_address);

// Whether `action` on `address` does anything the navigation rules allow while the main window
// shows `shown_page`. Nothing is opened here.
bool link_action_allowed(LinkAction action, std::string_view shown_page, std::string_view address);

// Whether a sub-frame may show the document at `address` once the navigation rule has let it
// load. The launcher's own pages never show inside another page, where a page of another origin
// could lay its own controls over theirs.
bool subframe_may_show(std::string_view address);

}  // namespace ruvo
