#include "shell/command_bridge.hpp"

#include <exception>
#include <utility>

#include "shell/gtk/scheme_request.hpp"
#include "shell/gtk/ui_thread.hpp"

namespace ruvo::gtk {
namespace {

Result<std::string> read_request_body(WebKitURISchemeRequest* request) {
  // WebKit hands the body over as an in-memory stream, so reading it here never blocks the UI.
  auto stream = adopt(webkit_uri_scheme_request_get_http_body(request));
  std::string body;
  if (!stream) return body;
  char buffer[16 * 1024];
  for (;;) {
    g_autoptr(GError) error = nullptr;
    gssize read = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, &error);
    if (read < 0)
      return fail(std::string("Could not read the command arguments: ") + error->message);
    if (read == 0) return body;
    body.append(buffer, static_cast<std::size_t>(read));
    if (body.size() > kMaxBridgeBodyBytes) return fail("Command arguments are too large");
  }
}

std::optional<std::string> request_origin(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (!origin) return std::nullopt;
  return std::string(origin);
}

}  // namespace

CommandBridge::PendingCall::PendingCall(WebKitURISchemeRequest* request,
                                        std::optional<std::string> allow_origin)
    : request_(retain(request)), allow_origin_(std::move(allow_origin)) {}

CommandBridge::PendingCall::~PendingCall() {
  if (request_) answer(bridge_error(503, "The launcher closed before the command answered"));
}

void CommandBridge::PendingCall::answer(const BridgeAnswer& answer) {
  if (!request_) return;
  SchemeResponse response{answer.status, "application/json", answer.json, {}};
  // Only a granted origin is echoed, so no other page can read an answer.
  if (allow_origin_) response.headers.emplace_back("Access-Control-Allow-Origin", *allow_origin_);
  auto request = std::move(request_);
  finish_scheme_request(request.get(), response);
}

CommandBridge::CommandBridge(SerialWorker& worker, CommandBridgeHooks hooks)
    : worker_(worker),
      hooks_(std::move(hooks)),
      run_command_(std::make_shared<const RunCommand>(std::move(hooks_.run_command))),
      alive_(std::make_shared<CommandBridge*>(this)) {}

CommandBridge::~CommandBridge() {
  abandon_pending();
}

void CommandBridge::register_on(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, &CommandBridge::on_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void CommandBridge::abandon_pending() {
  // Destroying a pending call answers it with an error.
  auto abandoned = std::move(pending_);
  pending_.clear();
}

void CommandBridge::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<CommandBridge*>(self)->handle(request);
}

void CommandBridge::handle(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  BridgeRequest info{method ? method : "", request_origin(request), path ? path : ""};

  // Refusals before the capability check get no CORS header: the page learns nothing.
  if (auto refusal = refuse_before_capability(info)) {
    PendingCall(request, std::nullopt).answer(*refusal);
    return;
  }
  auto label = hooks_.label_of(webkit_uri_scheme_request_get_web_view(request));
  if (!label) {
    PendingCall(request, std::nullopt).answer(bridge_error(403, "Commands are not available here"));
    return;
  }
  std::string command = bridge_command_name(info.path).value();
  if (auto granted = hooks_.authorize(*label, info.origin, command); !granted) {
    PendingCall(request, std::nullopt).answer(bridge_error(403, granted.error()));
    return;
  }

  // From here on the origin is granted, so the page may read why its call failed.
  PendingCall call(request, info.origin);
  auto body = read_request_body(request);
  if (!body) {
    call.answer(bridge_error(413, body.error()));
    return;
  }
  auto args = decode_bridge_arguments(*body);
  if (!args) {
    call.answer(bridge_error(400, args.error()));
    return;
  }

  const std::uint64_t id = next_id_++;
  pending_.emplace(id, std::move(call));
  worker_.post([run = run_command_, command = std::move(command), args = std::move(args).value(),
                id, alive = std::weak_ptr<CommandBridge*>(alive_)] {
    BridgeAnswer answer;
    try {
      answer = (*run)(command, args);
    } catch (const std::exception& error) {
      answer = bridge_error(500, std::string("Internal error: ") + error.what());
    }
    post_to_ui([alive, id, answer = std::move(answer)] {
      if (auto bridge = alive.lock()) (*bridge)->deliver(id, answer);
    });
  });
}

void CommandBridge::deliver(std::uint64_t id, const BridgeAnswer& answer) {
  auto found = pending_.find(id);
  if (found == pending_.end()) return;  // already answered when the view went away
  auto call = std::move(found->second);
  pending_.erase(found);
  call.answer(answer);
}

}  // namespace ruvo::gtk
