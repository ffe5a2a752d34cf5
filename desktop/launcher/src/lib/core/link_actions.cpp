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

bool download_allowed(std::string_view shown_page, std::string_view address) {
  auto url = Url::parse(address);
  return url && allow_navigation(*url) && is_local_ui_page(shown_page);
}

bool link_action_allowed(LinkAction action, std::string_view shown_page, std::string_view address) {
  bool handed_to_browser = false;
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
      return download_allowed(shown_page, address);
  }
  return false;
}

bool subframe_may_show(std::string_view address) {
  auto url = Url::parse(address);
  return url && url->scheme() != kAssetScheme;
}

}  // namespace ruvo
