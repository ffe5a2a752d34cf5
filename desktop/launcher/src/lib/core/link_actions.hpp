#pragma once

#include <string_view>

namespace ruvo {

// What a page can make the main window do with an address beyond navigating: the entries of its
// context menu and downloads. Each is allowed only where the navigation rules would let the
// address lead somewhere.
enum class LinkAction {
  kOpen,             // in the window itself
  kOpenInNewWindow,  // never a window of its own; only a hand-off to the system browser
  kDownload,         // saved to the user's download folder
};

// Whether `address` is a page of the local UI (either of its loopback names, port 3000).
bool is_local_ui_page(std::string_view address);

// Whether a download of `address` may start while the main window shows `shown_page`: only from
// the local UI's own pages, and only of addresses the window could load itself.
bool download_allowed(std::string_view shown_page, std::string_view address);

// Whether `action` on `address` does anything the navigation rules allow while the main window
// shows `shown_page`. Nothing is opened here.
bool link_action_allowed(LinkAction action, std::string_view shown_page, std::string_view address);

// Whether a sub-frame may show the document at `address` once the navigation rule has let it
// load. The launcher's own pages never show inside another page, where a page of another origin
// could lay its own controls over theirs.
bool subframe_may_show(std::string_view address);

}  // namespace ruvo
