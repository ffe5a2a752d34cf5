#include "shell/size_settling.hpp"

namespace ruvo {
namespace {

// About a second at the display's rate: a window manager that has not given the size by then will
// not give it.
constexpr int kSettleFrames = 60;

}  // namespace

SizeStart start_inner_size(Size wanted, Size view, Size window, bool view_laid_out) {
  Size frame;
  if (view_laid_out && window.width > 0 && window.height > 0) {
    frame = {window.width - view.width, window.height - view.height};
  }
  return {.window = {wanted.width + frame.width, wanted.height + frame.height},
          .request = {.wanted = wanted, .view_before = view, .frames_left = kSettleFrames}};
}

std::optional<Size> settle_inner_size(std::optional<SizeRequest>& request, Size view, Size window) {
  if (!request) return std::nullopt;
  if (view == request->wanted || --request->frames_left <= 0) {
    request.reset();
    return std::nullopt;
  }
  // Until the window has taken the size asked for, the view keeps the one it had: correcting by
  // that difference would ask for far too large a window, and every extra resize costs a layout
  // and a repaint of the page at that size.
  if (view == request->view_before) return std::nullopt;
  if (view.width <= 0 || view.height <= 0) return std::nullopt;  // not laid out yet
  const Size next{window.width + (request->wanted.width - view.width),
                  window.height + (request->wanted.height - view.height)};
  if (next == window) return std::nullopt;
  request->view_before = view;
  return next;
}

}  // namespace ruvo
