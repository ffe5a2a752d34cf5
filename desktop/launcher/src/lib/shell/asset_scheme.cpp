#include "shell/asset_scheme.hpp"

#include <string>
#include <utility>

namespace ruvo {

SchemeHandler asset_scheme_handler(ServeAsset serve) {
  return [serve = std::move(serve)](std::unique_ptr<SchemeRequest> request) {
    const std::string path = request->path();
    AssetResponse asset = serve(path.empty() ? "/" : path);
    SchemeResponse response{asset.status, std::move(asset.content_type), std::move(asset.body), {}};
    if (asset.content_security_policy)
      response.headers.emplace_back("Content-Security-Policy", *asset.content_security_policy);
    request->finish(response);
  };
}

}  // namespace ruvo
