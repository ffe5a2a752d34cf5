/*
 * Supplies an application and a window that carry out nothing and record what they are asked. Code
 * under test looks up a window through `RecordingApp`, then sends its requests to the
 * `RecordingWindow` it gets, and the test reads `lookups` and `requests` afterwards.
 */
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"

namespace ruvo::window_testing {

// A window that writes every request into a log and fails the requests the test names.
class RecordingWindow : public WindowRequests {
 public:
  std::vector<std::string> requests;
  // Holds request names without their details, such as "navigate". `std::less<>` allows a lookup
  // by `string_view` without building a string.
  std::set<std::string, std::less<>> failing;

  Status set_inner_size(int width, int height) override {
    return record("set_inner_size", std::to_string(width) + "x" + std::to_string(height));
  }
  Status set_min_inner_size(int width, int height) override {
    return record("set_min_inner_size", std::to_string(width) + "x" + std::to_string(height));
  }
  Status navigate(const std::string& url) override { return record("navigate", url); }
  Status unminimize() override { return record("unminimize", ""); }
  Status show() override { return record("show", ""); }
  Status focus() override { return record("focus", ""); }

 private:
  // Logs before it looks at `failing`, so a refused request appears in the log too.
  Status record(std::string_view request, const std::string& detail) {
    requests.push_back(detail.empty() ? std::string(request) : std::string(request) + " " + detail);
    if (failing.contains(request)) return fail(std::string(request) + " refused by the shell");
    return {};
  }
};

// An application whose only window is `main`, or none once `main` is reset.
class RecordingApp : public AppHandle {
 public:
  std::shared_ptr<RecordingWindow> main = std::make_shared<RecordingWindow>();
  std::vector<std::string> lookups;

  Result<std::filesystem::path> resource_dir() const override {
    return fail("no resources in this test");
  }
  // The label is recorded even when no window is found. After `main.reset()` the result is null
  // for "main" as well.
  std::shared_ptr<WindowRequests> find_window(std::string_view label) override {
    lookups.emplace_back(label);
    if (label == "main") return main;
    return nullptr;
  }
};

}  // namespace ruvo::window_testing
