/*
 * Answers yes or no to what a page may do with an address: download it, follow it from the menu or
 * show it in a sub-frame. Addresses arrive as text, and one that does not parse is refused. Local
 * UI checks compare the parsed scheme, host and port, not text prefixes.
 */
#include "core/link_actions.hpp"

#include <string>

#include "core/navigation_policy.hpp"
#include "core/url/url.hpp"
#include "core/window_navigation.hpp"

namespace ruvo {

bool is_local_ui_page(std::string_view address) {
  auto url = Url::parse(address);
  auto local_ui = Url::parse(kLocalUiBase);
  if (!url || !local_ui) return false;
  const auto& host = url->host();
  return url->scheme() == local_ui->scheme() && url->port() == local_ui->port() && host &&
         (*host == local_ui->host() || *host == "localhost");
}

namespace {

// Whether `url` is the local UI's, or a blob: address a page of the local UI made.
bool of_local_ui_origin(const Url& url) {
  // The path of a blob: address is itself an address that begins with its maker's origin, so it
  // goes through the same check.
  if (url.scheme() == "blob") return is_local_ui_page(url.pathname());
  return is_local_ui_page(url.href());
}

}  // namespace

bool download_allowed(const DownloadRequest& request) {
  auto url = Url::parse(request.address);
  // These conditions hold whoever asks; the asker can only narrow them. `allow_navigation` refuses
  // http on localhost at the local UI's port, so such an address fails here although
  // `is_local_ui_page` accepts that host name.
  if (!url || !allow_navigation(*url) || !is_local_ui_page(request.shown_page)) return false;
  switch (request.asker) {
    case DownloadAsker::kUnknown:
      return false;
    case DownloadAsker::kMainFrameAnswer:
      return of_local_ui_origin(*url);
    case DownloadAsker::kMainFrameClick:
      return url->scheme() == "data" || of_local_ui_origin(*url);
    case DownloadAsker::kMenuChoice:
      // The menu cannot tell which frame showed a data: image or link.
      return of_local_ui_origin(*url);
  }
  return false;
}

bool download_answer_allowed(std::string_view answer_address) {
  auto url = Url::parse(answer_address);
  // A data: address passes whoever asked for it; that question belongs to `download_allowed`.
  return url && (url->scheme() == "data" || of_local_ui_origin(*url));
}

bool link_action_allowed(LinkAction action, std::string_view shown_page, std::string_view address) {
  bool handed_to_browser = false;
  // Runs the real navigation decision with an opener that only takes note. The returned decision
  // alone would not tell a refused address from one handed to the browser, as both give kDeny.
  const ExternalOpener note_hand_off = [&handed_to_browser](const std::string&) {
    handed_to_browser = true;
  };
  switch (action) {
    case LinkAction::kOpen:
      return decide_navigation(address, note_hand_off) == NavigationDecision::kAllow ||
             handed_to_browser;
    case LinkAction::kOpenInNewWindow:
      static_cast<void>(decide_new_window(address, note_hand_off));
      return handed_to_browser;
    case LinkAction::kDownload:
      return download_allowed(
          {.shown_page = shown_page, .address = address, .asker = DownloadAsker::kMenuChoice});
  }
  return false;
}

bool subframe_may_show(std::string_view address) {
  auto url = Url::parse(address);
  return url && url->scheme() != kAssetScheme;
}

}  // namespace ruvo
