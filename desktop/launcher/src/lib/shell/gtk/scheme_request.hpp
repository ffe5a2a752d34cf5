#pragma once

#include <webkit/webkit.h>

#include <memory>

#include "shell/backend.hpp"
#include "shell/gtk/glib_owners.hpp"

namespace ruvo::gtk {

// A WebKit custom-scheme request as the shell sees it. WebKit needs exactly one finish per
// request: `finish` gives it, and a request dropped without one is answered with an error.
class GtkSchemeRequest final : public SchemeRequest {
 public:
  explicit GtkSchemeRequest(WebKitURISchemeRequest* request);
  ~GtkSchemeRequest() override;
  GtkSchemeRequest(const GtkSchemeRequest&) = delete;
  GtkSchemeRequest& operator=(const GtkSchemeRequest&) = delete;

  std::string method() const override;
  std::optional<std::string> origin() const override;
  std::string path() const override;
  Result<RequestBody> read_body(std::size_t limit) override;
  bool made_by(WindowId window) const override;
  void finish(SchemeResponse response) override;

 private:
  GObjectPtr<WebKitURISchemeRequest> request_;
};

// Registers `handler` for `scheme` on `context`; every request reaches it as a GtkSchemeRequest.
// The handler is kept for the context's life.
void register_scheme_handler(WebKitWebContext* context, const std::string& scheme,
                             SchemeOptions options, SchemeHandler handler);

}  // namespace ruvo::gtk
