#include "shell/shell_app_handle.hpp"

#include <functional>
#include <system_error>
#include <utility>

#include "core/platform_calls.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/ui_thread.hpp"

namespace ruvo::gtk {
namespace {

class PostedWindowRequests final : public WindowRequests {
 public:
  explicit PostedWindowRequests(std::shared_ptr<MainWindowSlot> slot) : slot_(std::move(slot)) {}

  Status set_inner_size(int width, int height) override {
    return post([=](MainWindow& window) { window.set_inner_size(width, height); });
  }
  Status set_min_inner_size(int width, int height) override {
    return post([=](MainWindow& window) { window.set_min_inner_size(width, height); });
  }
  Status navigate(const std::string& url) override {
    return post([url](MainWindow& window) { window.load(url); });
  }
  Status unminimize() override {
    return post([](MainWindow& window) { window.unminimize(); });
  }
  Status show() override {
    return post([](MainWindow& window) { window.show(); });
  }
  Status focus() override {
    return post([](MainWindow& window) { window.focus(); });
  }

 private:
  Status post(std::function<void(MainWindow&)> request) {
    if (!slot_->present()) return fail("Main window not found");
    post_to_ui([slot = slot_, request = std::move(request)] {
      // The window may have closed between the request and now; the request then has no target.
      if (MainWindow* window = slot->get()) request(*window);
    });
    return {};
  }

  std::shared_ptr<MainWindowSlot> slot_;
};

}  // namespace

GtkAppHandle::GtkAppHandle(std::string main_label, std::shared_ptr<MainWindowSlot> main_window)
    : main_label_(std::move(main_label)), main_window_(std::move(main_window)) {}

Result<std::filesystem::path> GtkAppHandle::resource_dir() const {
  return resource_dir_of_executable();
}

std::shared_ptr<WindowRequests> GtkAppHandle::find_window(std::string_view label) {
  if (label != main_label_ || !main_window_->present()) return nullptr;
  return std::make_shared<PostedWindowRequests>(main_window_);
}

Result<std::filesystem::path> resource_dir_of_executable() {
  auto executable = running_executable();
  if (!executable) return fail(executable.error());
  return (executable->parent_path() / ".." / "share" / "ruvo-launcher").lexically_normal();
}

}  // namespace ruvo::gtk
