#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/backend.hpp"
#include "shell/gtk/glib_owners.hpp"

namespace ruvo::gtk {

// Passes every download of a network session to the shell as `DownloadEvents`, from its start to
// its end. UI thread only.
class DownloadRelay {
 public:
  // Asked once for each download, when it starts; `view` is the one that started it (null for
  // none).
  using Started = std::function<DownloadEvents(WebKitWebView* view, const std::string& address)>;

  explicit DownloadRelay(Started started);
  // Cancels the downloads still on their way, without a word to the shell: their events go.
  ~DownloadRelay();
  DownloadRelay(const DownloadRelay&) = delete;
  DownloadRelay& operator=(const DownloadRelay&) = delete;

  void watch(WebKitNetworkSession* session);

 private:
  class Download;

  static void on_started(WebKitNetworkSession* session, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                        gpointer self);
  static void on_failed(WebKitDownload* download, GError* error, gpointer self);
  static void on_finished(WebKitDownload* download, gpointer self);

  Started started_;
  SignalConnection started_signal_;
  std::map<WebKitDownload*, std::unique_ptr<Download>> downloads_;
};

}  // namespace ruvo::gtk
