#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/backend.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/serial_worker.hpp"

namespace ruvo {

// What the bridge needs from the rest of the launcher.
struct CommandBridgeHooks {
  // The label of the window whose page made the request, or nothing for a view we did not make.
  // UI thread.
  std::function<std::optional<std::string>(const SchemeRequest& request)> label_of;
  // Whether the page may call the command. Any thread.
  std::function<Status(std::string_view label, std::optional<std::string_view> origin,
                       std::string_view command)>
      authorize;
  // Runs one command to completion. Called on the worker thread only.
  std::function<BridgeAnswer(const std::string& command, const nlohmann::json& args)> run_command;
  // Runs a task on the UI thread, later, in posting order. Called from the worker.
  std::function<void(std::function<void()> task)> post_to_ui;
};

// The `ipc` scheme: `POST ipc://localhost/<command>` with the JSON argument object as the body.
// In order: refuse what no page may send, label the calling window, authorise the origin for the
// command, read and decode the arguments, queue the call on the serial worker, answer. Refusals
// are answered on the UI thread at once; granted calls run on the worker, one at a time in arrival
// order, and are answered back on the UI thread in that same order. Every request is finished
// exactly once: by its answer, or with an error when the page goes away first.
class CommandBridge {
 public:
  CommandBridge(SerialWorker& worker, CommandBridgeHooks hooks);
  // Answers every call still waiting with an error: a request left unfinished hangs its page.
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // One request on the scheme. UI thread.
  void handle(std::unique_ptr<SchemeRequest> request);

  // Answers every call still waiting with an error (the web view went away).
  void abandon_pending();

  std::size_t pending_calls() const { return pending_.size(); }

 private:
  // One request that has not been answered yet. Finishing it twice is impossible: the request
  // is released on the first finish, and the destructor answers it if nobody did.
  class PendingCall {
   public:
    PendingCall(std::unique_ptr<SchemeRequest> request, std::optional<std::string> allow_origin);
    PendingCall(PendingCall&&) = default;
    PendingCall& operator=(PendingCall&&) = default;
    ~PendingCall();
    void answer(BridgeAnswer answer);

   private:
    std::unique_ptr<SchemeRequest> request_;
    std::optional<std::string> allow_origin_;
  };

  void deliver(std::uint64_t id, BridgeAnswer answer);

  using RunCommand = std::function<BridgeAnswer(const std::string&, const nlohmann::json&)>;
  using PostToUi = std::function<void(std::function<void()>)>;

  SerialWorker& worker_;
  CommandBridgeHooks hooks_;
  // Shared with jobs on the worker, which may outlive the bridge at shutdown.
  std::shared_ptr<const RunCommand> run_command_;
  std::shared_ptr<const PostToUi> post_to_ui_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, PendingCall> pending_;
  // Answers coming back from the worker check this before touching the bridge.
  std::shared_ptr<CommandBridge*> alive_;
};

}  // namespace ruvo
