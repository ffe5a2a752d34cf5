#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ruvo {

// Requests the launcher makes of one of the shell's windows. They may be called from any thread;
// the shell carries them out on its UI thread in the order they were made.
class WindowRequests {
 public:
  virtual ~WindowRequests() = default;
  virtual Status set_inner_size(int width, int height) = 0;
  virtual Status set_min_inner_size(int width, int height) = 0;
  // Starts loading `url` (already parsed and serialised). Does not wait for the page to load.
  virtual Status navigate(const std::string& url) = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  virtual Status focus() = 0;
};

// The shell's handle to the running application, as the core operations need it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The directory holding the bundled resources (the runtime pack among them).
  virtual Result<std::filesystem::path> resource_dir() const = 0;
  // The window with this label, or null when there is none.
  virtual std::shared_ptr<WindowRequests> find_window(std::string_view label) = 0;
};

}  // namespace ruvo
