#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <string_view>

#include "core/assets.hpp"

namespace ruvo::gtk {

// The `app` scheme: the launcher's own pages under app://localhost, each HTML page with its
// completed Content-Security-Policy. Registered as secure so the pages count as a secure context.
class AssetScheme {
 public:
  static constexpr const char* kScheme = "app";
  using Serve = std::function<AssetResponse(std::string_view path)>;

  explicit AssetScheme(Serve serve) : serve_(std::move(serve)) {}
  AssetScheme(const AssetScheme&) = delete;
  AssetScheme& operator=(const AssetScheme&) = delete;

  // The scheme must outlive the context's use of it.
  void register_on(WebKitWebContext* context);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  Serve serve_;
};

}  // namespace ruvo::gtk
