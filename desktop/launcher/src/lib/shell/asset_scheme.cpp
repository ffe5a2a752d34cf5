#include "shell/asset_scheme.hpp"

#include <string>
#include <utility>

#include "shell/thread_role.hpp"

namespace ruvo {

SchemeHandler asset_scheme_handler(ServeAsset serve) {
  return [serve = std::move(serve)](std::unique_ptr<SchemeRequest> request) {
    RUVO_ASSERT_THREAD(kUi);
    const std::string path = request->path();
    AssetResponse asset = serve(path.empty() ? "/" : path);
    SchemeResponse response{asset.status, std::move(asset.content_type), std::move(asset.body), {}};
    if (asset.content_security_policy)
      response.headers.emplace_back("Content-Security-Policy", *asset.content_security_policy);
    request->finish(response);
  };
}

}  // namespace ruvo
