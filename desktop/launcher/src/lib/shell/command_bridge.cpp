#include "shell/command_bridge.hpp"

#include <exception>
#include <utility>

#include "shell/thread_role.hpp"

namespace ruvo {
namespace {

// The page learns a refusal's reason only once its origin is granted; before that the answer
// carries no CORS header, so a page of another origin cannot read it.
SchemeResponse response_of(BridgeAnswer answer, const std::optional<std::string>& allow_origin) {
  SchemeResponse response{answer.status, "application/json", std::move(answer.json), {}};
  if (allow_origin) response.headers.emplace_back("Access-Control-Allow-Origin", *allow_origin);
  return response;
}

}  // namespace

CommandBridge::PendingCall::PendingCall(std::unique_ptr<SchemeRequest> request,
                                        std::optional<std::string> allow_origin)
    : request_(std::move(request)), allow_origin_(std::move(allow_origin)) {}

CommandBridge::PendingCall::~PendingCall() {
  if (request_) answer(bridge_error(503, "The launcher closed before the command answered"));
}

void CommandBridge::PendingCall::answer(BridgeAnswer answer) {
  if (!request_) return;
  auto request = std::move(request_);
  request->finish(response_of(std::move(answer), allow_origin_));
}

CommandBridge::CommandBridge(SerialWorker& worker, CommandBridgeHooks hooks)
    : worker_(worker),
      hooks_(std::move(hooks)),
      run_command_(std::make_shared<const RunCommand>(std::move(hooks_.run_command))),
      post_to_ui_(std::make_shared<const PostToUi>(std::move(hooks_.post_to_ui))),
      alive_(std::make_shared<CommandBridge*>(this)) {}

CommandBridge::~CommandBridge() {
  abandon_pending();
}

void CommandBridge::abandon_pending() {
  // Destroying a pending call answers it with an error.
  auto abandoned = std::move(pending_);
  pending_.clear();
}

void CommandBridge::handle(std::unique_ptr<SchemeRequest> request) {
  RUVO_ASSERT_THREAD(kUi);
  BridgeRequest info{request->method(), request->origin(), request->path()};

  // Refusals before the capability check get no CORS header: the page learns nothing.
  if (auto refusal = refuse_before_capability(info)) {
    PendingCall(std::move(request), std::nullopt).answer(*refusal);
    return;
  }
  auto label = hooks_.label_of(*request);
  if (!label) {
    PendingCall(std::move(request), std::nullopt)
        .answer(bridge_error(403, "Commands are not available here"));
    return;
  }
  std::string command = bridge_command_name(info.path).value();
  if (auto granted = hooks_.authorize(*label, info.origin, command); !granted) {
    PendingCall(std::move(request), std::nullopt).answer(bridge_error(403, granted.error()));
    return;
  }

  // From here on the origin is granted, so the page may read why its call failed.
  auto body = request->read_body(kMaxBridgeBodyBytes);
  PendingCall call(std::move(request), info.origin);
  if (!body) {
    call.answer(bridge_error(413, "Could not read the command arguments: " + body.error()));
    return;
  }
  if (body->too_large) {
    call.answer(bridge_error(413, "Command arguments are too large"));
    return;
  }
  auto args = decode_bridge_arguments(body->bytes);
  if (!args) {
    call.answer(bridge_error(400, args.error()));
    return;
  }

  const std::uint64_t id = next_id_++;
  pending_.emplace(id, std::move(call));
  worker_.post([run = run_command_, post = post_to_ui_, command = std::move(command),
                args = std::move(args).value(), id, alive = std::weak_ptr<CommandBridge*>(alive_)] {
    RUVO_ASSERT_THREAD(kWorker);
    BridgeAnswer answer;
    try {
      answer = (*run)(command, args);
    } catch (const std::exception& error) {
      answer = bridge_error(500, std::string("Internal error: ") + error.what());
    }
    (*post)([alive, id, answer = std::move(answer)]() mutable {
      if (auto bridge = alive.lock()) (*bridge)->deliver(id, std::move(answer));
    });
  });
}

void CommandBridge::deliver(std::uint64_t id, BridgeAnswer answer) {
  RUVO_ASSERT_THREAD(kUi);
  auto found = pending_.find(id);
  if (found == pending_.end()) return;  // already answered when the view went away
  auto call = std::move(found->second);
  pending_.erase(found);
  call.answer(std::move(answer));
}

}  // namespace ruvo
