#pragma once

#include <optional>

namespace ruvo {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// An inner size asked for and not yet had. The window is resized by what its frame adds, which is
// known only once the view is laid out; it is then corrected frame by frame until the view has the
// size, or for a limited number of frames (a window manager may refuse a size, and the window
// must not fight it forever).
struct SizeRequest {
  Size wanted;
  Size view_before;  // the view's size when the window was last asked to resize
  int frames_left = 0;
};

struct SizeStart {
  Size window;  // the window's size to ask for now
  SizeRequest request;
};

// Starts settling on `wanted` for a view of size `view` in a window of size `window`. The frame's
// share is what it was the last time it could be measured: nothing before the view is laid out.
SizeStart start_inner_size(Size wanted, Size view, Size window, bool view_laid_out);

// One frame of settling, with the view's and window's sizes now: the window size to ask for next,
// if any. `request` is emptied once settling is over.
std::optional<Size> settle_inner_size(std::optional<SizeRequest>& request, Size view, Size window);

}  // namespace ruvo
