#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/gtk/glib_owners.hpp"
#include "shell/serial_worker.hpp"

namespace ruvo::gtk {

// What the bridge needs from the rest of the launcher.
struct CommandBridgeHooks {
  // The label of one of our web views, or nothing for a view we did not make. UI thread.
  std::function<std::optional<std::string>(WebKitWebView*)> label_of;
  // Whether the page may call the command. Any thread.
  std::function<Status(std::string_view label, std::optional<std::string_view> origin,
                       std::string_view command)>
      authorize;
  // Runs one command to completion. Called on the worker thread only.
  std::function<BridgeAnswer(const std::string& command, const nlohmann::json& args)> run_command;
};

// The `ipc` scheme: `POST ipc://localhost/<command>` with the JSON argument object as the body.
// Refusals are answered on the UI thread at once; granted calls run on the serial worker, one at
// a time in arrival order, and are answered back on the UI thread in that same order.
class CommandBridge {
 public:
  static constexpr const char* kScheme = "ipc";

  CommandBridge(SerialWorker& worker, CommandBridgeHooks hooks);
  // Answers every call still waiting with an error: a request left unfinished hangs its page.
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // Registers the scheme on `context`. The bridge must outlive the context's use of it.
  void register_on(WebKitWebContext* context);

  // Answers every call still waiting with an error (the web view went away).
  void abandon_pending();

 private:
  // One request that has not been answered yet. Finishing it twice is impossible: the request
  // is released on the first finish, and the destructor answers it if nobody did.
  class PendingCall {
   public:
    PendingCall(WebKitURISchemeRequest* request, std::optional<std::string> allow_origin);
    PendingCall(PendingCall&&) = default;
    PendingCall& operator=(PendingCall&&) = default;
    ~PendingCall();
    void answer(const BridgeAnswer& answer);

   private:
    GObjectPtr<WebKitURISchemeRequest> request_;
    std::optional<std::string> allow_origin_;
  };

  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void handle(WebKitURISchemeRequest* request);
  void deliver(std::uint64_t id, const BridgeAnswer& answer);

  using RunCommand = std::function<BridgeAnswer(const std::string&, const nlohmann::json&)>;

  SerialWorker& worker_;
  CommandBridgeHooks hooks_;
  // Shared with jobs on the worker, which may outlive the bridge at shutdown.
  std::shared_ptr<const RunCommand> run_command_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, PendingCall> pending_;
  // Answers coming back from the worker check this before touching the bridge.
  std::shared_ptr<CommandBridge*> alive_;
};

}  // namespace ruvo::gtk
