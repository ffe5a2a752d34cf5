#include "shell/asset_scheme.hpp"

#include <string>

#include "shell/gtk/scheme_request.hpp"

namespace ruvo::gtk {

void AssetScheme::register_on(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, &AssetScheme::on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

void AssetScheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse asset = static_cast<AssetScheme*>(self)->serve_(path && *path ? path : "/");
  SchemeResponse response{asset.status, std::move(asset.content_type), std::move(asset.body), {}};
  if (asset.content_security_policy)
    response.headers.emplace_back("Content-Security-Policy", *asset.content_security_policy);
  finish_scheme_request(request, response);
}

}  // namespace ruvo::gtk
