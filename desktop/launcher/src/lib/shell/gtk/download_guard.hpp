#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/downloads.hpp"
#include "shell/gtk/glib_owners.hpp"

namespace ruvo::gtk {

struct DownloadHooks {
  // Whether a download of `address` that `view` (null for none) started may go ahead. Asked once,
  // when the download starts. UI thread.
  std::function<bool(WebKitWebView* view, const std::string& address)> allow;
  // A line for the user: where a download was saved, or why it was not.
  std::function<void(const std::string& text)> tell_user;
};

// Every download of a network session: refused unless the hooks allow it (refusals are silent,
// as refused navigations are), otherwise written into a private folder inside the user's download
// folder and moved out under a name nothing stands at once complete. UI thread only.
class DownloadGuard {
 public:
  explicit DownloadGuard(DownloadHooks hooks);
  // Cancels the downloads still on their way and drops what they wrote.
  ~DownloadGuard();
  DownloadGuard(const DownloadGuard&) = delete;
  DownloadGuard& operator=(const DownloadGuard&) = delete;

  void watch(WebKitNetworkSession* session);

 private:
  struct Download {
    GObjectPtr<WebKitDownload> download;
    bool allowed = false;
    std::optional<std::string> failure;
    std::optional<StagedDownload> staged;
    std::vector<SignalConnection> connections;
  };

  static void on_started(WebKitNetworkSession* session, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                        gpointer self);
  static void on_failed(WebKitDownload* download, GError* error, gpointer self);
  static void on_finished(WebKitDownload* download, gpointer self);

  DownloadHooks hooks_;
  SignalConnection started_;
  std::map<WebKitDownload*, Download> downloads_;
};

}  // namespace ruvo::gtk
