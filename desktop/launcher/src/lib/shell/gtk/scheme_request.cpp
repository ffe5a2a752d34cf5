/*
 * Adapts WebKit's custom-scheme requests to the shell's own request type and sends the shell's
 * responses back. WebKit calls a registered handler with a raw request, which is wrapped in an
 * object the handler then owns. That object reads the method, path, origin and body from WebKit on
 * demand, and holds its reference to the request until it is answered. Answering gives that
 * reference up, so whether it is still held tells the destructor if a fallback answer is due.
 */
#include "shell/gtk/scheme_request.hpp"

#include <utility>

#include "shell/gtk/main_window.hpp"
#include "shell/gtk/paced_input_stream.hpp"

namespace ruvo::gtk {
namespace {

// `handler` is only borrowed here, since the context keeps it for later requests; the new wrapper
// is handed over, so the handler may keep it and answer after this callback returns.
void call_handler(WebKitURISchemeRequest* request, gpointer handler) {
  (*static_cast<SchemeHandler*>(handler))(std::make_unique<GtkSchemeRequest>(request));
}

void destroy_handler(gpointer handler) {
  std::unique_ptr<SchemeHandler> owned(static_cast<SchemeHandler*>(handler));
}

}  // namespace

GtkSchemeRequest::GtkSchemeRequest(WebKitURISchemeRequest* request) : request_(retain(request)) {}

GtkSchemeRequest::~GtkSchemeRequest() {
  // `finish` moves `request_` out, so a null pointer here means the request already has its
  // answer.
  if (request_) {
    finish(unanswered_request_response());
  }
}

std::string GtkSchemeRequest::method() const {
  const char* method = webkit_uri_scheme_request_get_http_method(request_.get());
  return method ? method : "";
}

std::optional<std::string> GtkSchemeRequest::origin() const {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request_.get());
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // A missing header stays distinct from an empty one: the first gives no value, the second an
  // empty string.
  if (!origin) return std::nullopt;
  return std::string(origin);
}

std::string GtkSchemeRequest::path() const {
  const char* path = webkit_uri_scheme_request_get_path(request_.get());
  return path ? path : "";
}

Result<RequestBody> GtkSchemeRequest::read_body(std::size_t limit) {
  // WebKit hands the body over as an in-memory stream, so reading it here never blocks the UI.
  auto stream = adopt(webkit_uri_scheme_request_get_http_body(request_.get()));
  RequestBody body;
  // A request without a body reads as an empty one, not as a failure.
  if (!stream) return body;
  char buffer[16 * 1024];
  for (;;) {
    GError* raw_error = nullptr;
    gssize read = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, &raw_error);
    const GErrorPtr error(raw_error);
    if (read < 0) return fail(error->message);
    if (read == 0) return body;
    body.bytes.append(buffer, static_cast<std::size_t>(read));
    // Checked after the append, so the kept bytes can pass the limit by up to one buffer. With a
    // limit of 20000, two full reads of 16384 give 32768 bytes and set `too_large`; exactly 20000
    // bytes is still accepted.
    if (body.bytes.size() > limit) {
      body.too_large = true;
      return body;
    }
  }
}

bool GtkSchemeRequest::made_by(WindowId window) const {
  return window_of_view(webkit_uri_scheme_request_get_web_view(request_.get())) == window;
}

void GtkSchemeRequest::finish(SchemeResponse response) {
  if (!request_) return;
  const auto request = std::move(request_);
  // Taken before the body is moved into the stream, after which its size could no longer be relied
  // on.
  const auto length = static_cast<gint64>(response.body.size());
  auto stream = paced_input_stream(std::move(response.body));
  auto reply = adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  // The response takes ownership of the header set.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The MIME type alone does not show in the response's header list, so pages reading the
  // headers (fetch) would see none.
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  for (const auto& [name, value] : response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request.get(), reply.get());
}

void register_scheme_handler(WebKitWebContext* context, const std::string& scheme,
                             SchemeOptions options, SchemeHandler handler) {
  // The context owns the handler from here on and destroys it with `destroy_handler`.
  auto owned = std::make_unique<SchemeHandler>(std::move(handler));
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &call_handler, owned.release(),
                                         &destroy_handler);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  if (options.secure)
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  if (options.cors_enabled)
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace ruvo::gtk
