/*
 * Takes a session's downloads from their start to a saved file, a message or a silent refusal. The
 * start handler makes one map entry per download and stores the hook's verdict in it; the
 * destination handler checks the answering address and stages a file. The failure handler only
 * notes a reason, and the finish handler removes the entry, settles the staged file and tells the
 * user. WebKit must therefore emit `finished` last, also after a failure or a cancel.
 */
#include "shell/gtk/download_guard.hpp"

#include <utility>

#include "core/link_actions.hpp"

namespace ruvo::gtk {
namespace {

std::string quoted(const std::string& name) {
  return "\u201c" + name + "\u201d";
}

}  // namespace

DownloadGuard::DownloadGuard(DownloadHooks hooks) : hooks_(std::move(hooks)) {}

DownloadGuard::~DownloadGuard() {
  started_.disconnect();
  auto downloads = std::move(downloads_);
  downloads_.clear();
  for (auto& [key, entry] : downloads) {
    // Cancelling makes WebKit emit `failed` and `finished`, so the handlers go first and none of
    // them runs on a guard being destroyed.
    entry.connections.clear();
    webkit_download_cancel(entry.download.get());
    if (entry.staged) discard_download(*entry.staged);
  }
}

void DownloadGuard::watch(WebKitNetworkSession* session) {
  started_ =
      SignalConnection(session, "download-started", G_CALLBACK(&DownloadGuard::on_started), this);
}

void DownloadGuard::on_started(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
  auto* guard = static_cast<DownloadGuard*>(self);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // Decided now, while the page that started it is still the one shown.
  Download entry;
  entry.download = retain(download);
  // A request without an address is refused before the hook is asked.
  entry.allowed = uri && guard->hooks_.allow(webkit_download_get_web_view(download), uri);
  entry.connections.emplace_back(download, "decide-destination",
                                 G_CALLBACK(&DownloadGuard::on_decide_destination), self);
  entry.connections.emplace_back(download, "failed", G_CALLBACK(&DownloadGuard::on_failed), self);
  entry.connections.emplace_back(download, "finished", G_CALLBACK(&DownloadGuard::on_finished),
                                 self);
  // The entry's own reference keeps the download alive, so no other object can take over the
  // address used as the key.
  guard->downloads_.insert_or_assign(download, std::move(entry));
}

gboolean DownloadGuard::on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                              gpointer self) {
  auto* guard = static_cast<DownloadGuard*>(self);
  auto found = guard->downloads_.find(download);
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* answer = response ? webkit_uri_response_get_uri(response) : nullptr;
  // This check can only withdraw the permission given at the start, never grant one. A missing
  // response address counts as not allowed.
  if (found != guard->downloads_.end() && found->second.allowed &&
      !(answer && download_answer_allowed(answer))) {
    // Redirected away from the local UI on its way: refused like any other.
    found->second.allowed = false;
  }
  if (found == guard->downloads_.end() || !found->second.allowed) {
    // Handled, with no destination: nothing is written anywhere.
    webkit_download_cancel(download);
    return TRUE;
  }
  auto staged = stage_download(suggested_name ? suggested_name : "");
  if (!staged) {
    // Stored before the cancel, because `on_failed` keeps a reason that is already there instead
    // of the cancellation it is called with.
    found->second.failure = staged.error();
    webkit_download_cancel(download);
    return TRUE;
  }
  found->second.staged = std::move(staged).value();
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, found->second.staged->file().c_str());
  return TRUE;
}

void DownloadGuard::on_failed(WebKitDownload* download, GError* error, gpointer self) {
  auto* guard = static_cast<DownloadGuard*>(self);
  auto found = guard->downloads_.find(download);
  if (found == guard->downloads_.end() || found->second.failure) return;
  // A refusal of ours cancels too; it is not news to the user.
  if (!found->second.allowed ||
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    // An empty reason means failed but not worth telling, while no value at all means success.
    // `on_finished` relies on the difference.
    found->second.failure = "";
    return;
  }
  found->second.failure = error ? error->message : "unknown error";
}

void DownloadGuard::on_finished(WebKitDownload* download, gpointer self) {
  auto* guard = static_cast<DownloadGuard*>(self);
  auto found = guard->downloads_.find(download);
  if (found == guard->downloads_.end()) return;
  // `finished` follows `failed` too; either way this download is over.
  Download entry = std::move(found->second);
  // Erased before the user is told, so a hook that causes further download signals finds no
  // finished entry in the map.
  guard->downloads_.erase(found);
  entry.connections.clear();
  if (!entry.allowed) return;

  // Staging itself may have failed, leaving no name: the message then reads Could not download
  // “download”, followed by the staging error.
  const std::string name = entry.staged ? entry.staged->name : std::string("download");
  if (entry.failure) {
    if (entry.staged) discard_download(*entry.staged);
    if (!entry.failure->empty()) {
      guard->hooks_.tell_user("Could not download " + quoted(name) + ": " + *entry.failure);
    }
    return;
  }
  if (!entry.staged) return;
  auto saved = finish_download(*entry.staged);
  if (!saved) {
    guard->hooks_.tell_user("Could not save " + quoted(name) + ": " + saved.error());
    return;
  }
  // Uses the name the file finally got, which may differ from the staged one, and only the
  // folder's last part: /home/me/Downloads is shown as Downloads.
  guard->hooks_.tell_user("Saved " + quoted(*saved) + " in " +
                          entry.staged->folder.filename().string());
}

}  // namespace ruvo::gtk
