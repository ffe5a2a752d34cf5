#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "shell/backend.hpp"
#include "shell/thread_role.hpp"

namespace ruvo {

// Where the main window is, as far as other threads may know: set and cleared on the UI thread,
// read from the worker. The pointer itself is only dereferenced on the UI thread.
class MainWindowSlot {
 public:
  void set(BackendWindow* window) {
    std::lock_guard lock(mutex_);
    window_ = window;
  }
  bool present() const {
    std::lock_guard lock(mutex_);
    return window_ != nullptr;
  }
  // UI thread only.
  BackendWindow* get() const {
    RUVO_ASSERT_THREAD(kUi);
    std::lock_guard lock(mutex_);
    return window_;
  }

 private:
  mutable std::mutex mutex_;
  BackendWindow* window_ = nullptr;
};

// The application handle given to the core. Window requests may come from any thread; each is
// posted to the UI thread and carried out there in the order it was made. They report success
// once handed over, as the core expects of requests whose failure does not matter.
class ShellAppHandle final : public AppHandle {
 public:
  using PostToUi = std::function<void(std::function<void()>)>;
  using ResourceDir = std::function<Result<std::filesystem::path>()>;

  ShellAppHandle(std::string main_label, std::shared_ptr<MainWindowSlot> main_window,
                 PostToUi post_to_ui, ResourceDir resource_dir);

  Result<std::filesystem::path> resource_dir() const override;
  std::shared_ptr<WindowRequests> find_window(std::string_view label) override;

 private:
  std::string main_label_;
  std::shared_ptr<MainWindowSlot> main_window_;
  PostToUi post_to_ui_;
  ResourceDir resource_dir_;
};

}  // namespace ruvo
