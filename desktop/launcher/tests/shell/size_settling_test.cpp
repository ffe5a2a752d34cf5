#include "shell/size_settling.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace ruvo {
namespace {

// A window manager that gives every size asked for, around a view that is `frame` smaller.
struct ObligingWindow {
  Size frame;
  Size window;
  Size view() const { return {window.width - frame.width, window.height - frame.height}; }
};

TEST(SizeSettling, AFirstGuessWithoutAFrameIsCorrectedOnceTheViewIsLaidOut) {
  ObligingWindow shown{.frame = {0, 37}, .window = {0, 0}};
  const SizeStart start = start_inner_size({508, 680}, {0, 0}, shown.window, false);
  EXPECT_EQ(start.window, (Size{508, 680}));
  std::optional<SizeRequest> request = start.request;

  // Before the window has taken the size the view keeps its old one: no correction yet.
  EXPECT_EQ(settle_inner_size(request, {0, 0}, start.window), std::nullopt);
  shown.window = start.window;
  const auto corrected = settle_inner_size(request, shown.view(), shown.window);
  EXPECT_EQ(corrected, (Size{508, 717}));
  shown.window = *corrected;
  EXPECT_EQ(settle_inner_size(request, shown.view(), shown.window), std::nullopt);
  EXPECT_FALSE(request) << "settled once the view has the size";
}

TEST(SizeSettling, AKnownFrameIsAddedAtOnce) {
  const SizeStart start = start_inner_size({1280, 840}, {508, 680}, {508, 717}, true);
  EXPECT_EQ(start.window, (Size{1280, 877}));
  std::optional<SizeRequest> request = start.request;
  EXPECT_EQ(settle_inner_size(request, {1280, 840}, start.window), std::nullopt);
  EXPECT_FALSE(request);
}

TEST(SizeSettling, AWindowManagerThatRefusesTheSizeIsNotFoughtForever) {
  std::optional<SizeRequest> request =
      start_inner_size({900, 900}, {508, 680}, {508, 717}, true).request;
  int asked = 0;
  int frames = 0;
  // The window stays at a size of its own; the view keeps what that gives it.
  while (request && frames < 1000) {
    ++frames;
    if (settle_inner_size(request, {600, 500}, {600, 537})) ++asked;
  }
  EXPECT_FALSE(request);
  EXPECT_LT(frames, 1000);
  EXPECT_EQ(asked, 1) << "asked once for the corrected size, then only waited";
}

}  // namespace
}  // namespace ruvo
