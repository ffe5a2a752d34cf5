/*
 * Turns WebKit's download signals into calls on the `DownloadEvents` that the shell returned when
 * the download started. Each download has one heap entry in a map, which holds its events, its
 * signal connections and a reference to the WebKit object. The shell decides through that entry,
 * by saving to a file or cancelling, and the relay itself judges no address. The entry goes when
 * `finished` arrives, or with the relay.
 */
#include "shell/gtk/download_relay.hpp"

#include <utility>

namespace ruvo::gtk {

// The handle the shell gets in `destination_wanted`. It is owned by the relay and destroyed once
// `finished` has been delivered, so the shell must not use it after that.
class DownloadRelay::Download final : public BackendDownload {
 public:
  explicit Download(WebKitDownload* download) : download_(retain(download)) {}

  void cancel() override { webkit_download_cancel(download_.get()); }

  void save_to(const std::filesystem::path& file) override {
    // With overwriting off, a file already standing at the path makes the download fail instead of
    // being replaced.
    webkit_download_set_allow_overwrite(download_.get(), FALSE);
    webkit_download_set_destination(download_.get(), file.c_str());
  }

  WebKitDownload* get() const { return download_.get(); }

  DownloadEvents events;
  std::vector<SignalConnection> connections;

 private:
  GObjectPtr<WebKitDownload> download_;
};

DownloadRelay::DownloadRelay(Started started) : started_(std::move(started)) {}

DownloadRelay::~DownloadRelay() {
  started_signal_.disconnect();
  auto downloads = std::move(downloads_);
  downloads_.clear();
  for (auto& [key, download] : downloads) {
    // Disconnected before the cancel, as the signals that follow it would otherwise reach the
    // shell through a relay being destroyed.
    download->connections.clear();
    download->cancel();
  }
}

void DownloadRelay::watch(WebKitNetworkSession* session) {
  started_signal_ =
      SignalConnection(session, "download-started", G_CALLBACK(&DownloadRelay::on_started), this);
}

void DownloadRelay::on_started(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
  auto* relay = static_cast<DownloadRelay*>(self);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  auto entry = std::make_unique<Download>(download);
  // The shell is asked before the signals are connected, so its events are in place when the first
  // one arrives. A missing address is passed as an empty string.
  entry->events = relay->started_(webkit_download_get_web_view(download), uri ? uri : "");
  entry->connections.emplace_back(download, "decide-destination",
                                  G_CALLBACK(&DownloadRelay::on_decide_destination), self);
  entry->connections.emplace_back(download, "failed", G_CALLBACK(&DownloadRelay::on_failed), self);
  entry->connections.emplace_back(download, "finished", G_CALLBACK(&DownloadRelay::on_finished),
                                  self);
  relay->downloads_.insert_or_assign(download, std::move(entry));
}

gboolean DownloadRelay::on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                              gpointer self) {
  auto* relay = static_cast<DownloadRelay*>(self);
  auto found = relay->downloads_.find(download);
  if (found == relay->downloads_.end()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* answer = response ? webkit_uri_response_get_uri(response) : nullptr;
  Download& entry = *found->second;
  // Called without a test, so the shell must always set `destination_wanted`; `failed` and
  // `finished` may be left empty.
  entry.events.destination_wanted(entry, suggested_name ? suggested_name : "",
                                  answer ? answer : "");
  // Handled either way: a download the shell cancelled has no destination, so nothing is written.
  return TRUE;
}

void DownloadRelay::on_failed(WebKitDownload* download, GError* error, gpointer self) {
  auto* relay = static_cast<DownloadRelay*>(self);
  auto found = relay->downloads_.find(download);
  if (found == relay->downloads_.end()) return;
  // A null error matches nothing, so it is reported as not cancelled, with an empty message.
  const bool cancelled =
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  // The entry stays in the map here, because `finished` still has to find it.
  if (found->second->events.failed)
    found->second->events.failed(error ? error->message : "", cancelled);
}

void DownloadRelay::on_finished(WebKitDownload* download, gpointer self) {
  auto* relay = static_cast<DownloadRelay*>(self);
  auto found = relay->downloads_.find(download);
  if (found == relay->downloads_.end()) return;
  // `finished` follows `failed` too; either way this download is over.
  std::unique_ptr<Download> entry = std::move(found->second);
  // Out of the map before the shell hears of it, while the local owner keeps the events alive
  // until their last call returns.
  relay->downloads_.erase(found);
  entry->connections.clear();
  if (entry->events.finished) entry->events.finished();
}

}  // namespace ruvo::gtk
