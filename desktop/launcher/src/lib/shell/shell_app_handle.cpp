/*
 * Lets code on other threads steer the main window by turning each request into a closure for the
 * UI thread. find_window() hands out a request object only while the label matches and the slot
 * holds a window. All its methods go through one post(), which checks for the window when called
 * and looks it up again when the closure runs.
 */
#include "shell/shell_app_handle.hpp"

#include <utility>

namespace ruvo {
namespace {

class PostedWindowRequests final : public WindowRequests {
 public:
  PostedWindowRequests(std::shared_ptr<MainWindowSlot> slot, ShellAppHandle::PostToUi post)
      : slot_(std::move(slot)), post_(std::move(post)) {}

  Status set_inner_size(int width, int height) override {
    return post([=](BackendWindow& window) { window.set_inner_size(width, height); });
  }
  Status set_min_inner_size(int width, int height) override {
    return post([=](BackendWindow& window) { window.set_min_inner_size(width, height); });
  }
  Status navigate(const std::string& url) override {
    // Copies the address, since the caller's string may be gone by the time the closure runs.
    return post([url](BackendWindow& window) { window.load(url); });
  }
  Status unminimize() override {
    return post([](BackendWindow& window) { window.unminimize(); });
  }
  Status show() override {
    return post([](BackendWindow& window) { window.show(); });
  }
  Status focus() override {
    return post([](BackendWindow& window) { window.focus(); });
  }

 private:
  Status post(std::function<void(BackendWindow&)> request) {
    // Only asks whether a window exists, which any thread may do; get() is left to the closure on
    // the UI thread.
    if (!slot_->present()) return fail("Main window not found");
    // Captures the slot rather than `this`, so the request object may be destroyed before the
    // closure runs.
    post_([slot = slot_, request = std::move(request)] {
      // The window may have closed between the request and now; the request then has no target.
      if (BackendWindow* window = slot->get()) request(*window);
    });
    return {};
  }

  std::shared_ptr<MainWindowSlot> slot_;
  ShellAppHandle::PostToUi post_;
};

}  // namespace

ShellAppHandle::ShellAppHandle(std::string main_label, std::shared_ptr<MainWindowSlot> main_window,
                               PostToUi post_to_ui, ResourceDir resource_dir)
    : main_label_(std::move(main_label)),
      main_window_(std::move(main_window)),
      post_to_ui_(std::move(post_to_ui)),
      resource_dir_(std::move(resource_dir)) {}

Result<std::filesystem::path> ShellAppHandle::resource_dir() const {
  return resource_dir_();
}

std::shared_ptr<WindowRequests> ShellAppHandle::find_window(std::string_view label) {
  // An unknown label and a closed window both give null.
  if (label != main_label_ || !main_window_->present()) return nullptr;
  return std::make_shared<PostedWindowRequests>(main_window_, post_to_ui_);
}

}  // namespace ruvo
