#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// How the window paints, decided once at start from what the machine offers.
//
// The rule: a machine has a usable GPU when this user may open one of its DRM render nodes
// (/dev/dri/renderD*) for reading and writing, and the GL renderer the toolkit gets there is not
// one of Mesa's software rasterizers. Without a render node Mesa can only rasterize in software,
// so the toolkit is not even asked. Where there is no usable GPU, compositing costs far more than
// it gives: each new web process compiles its shaders on the CPU and every change of the page goes
// through a software GL compositor. The web view then paints without compositing and the toolkit
// draws with its CPU renderer. A choice the user made through the engine's or the toolkit's own
// variables always stands; on a machine with a GPU nothing changes.
namespace ruvo {

struct PaintingFacts {
  // The user set the web engine's own switch for compositing (either way).
  bool user_chose_compositing = false;
  // The user named the toolkit's renderer.
  bool user_chose_renderer = false;
  bool has_render_node = false;
  // The GL renderer the toolkit reports, when it was asked.
  std::optional<std::string> gl_renderer;
};

// What the launcher changes; everything else keeps the engine's and the toolkit's defaults.
struct PaintingPath {
  // The web view never composites (the engine's hardware acceleration is off).
  bool without_compositing = false;
  // The toolkit draws the window with its CPU renderer.
  bool with_cpu_renderer = false;
};

// Whether a GL renderer's name is one of Mesa's software rasterizers (llvmpipe, softpipe, the old
// swrast), also behind a layer such as zink.
bool is_software_gl_renderer(std::string_view renderer);

// Whether the toolkit's GL renderer is worth asking about: only with a render node can the
// answer change anything, and only while the launcher still has a choice to make. Asking starts
// the toolkit's GL, which it would start anyway on a machine with a GPU.
bool should_ask_gl_renderer(const PaintingFacts& facts);

PaintingPath choose_painting_path(const PaintingFacts& facts);

// The line the launcher writes on standard error when the path it chose differs from the
// defaults, saying why ("no usable GPU (no render node): …"); nothing when it changed nothing.
std::optional<std::string> painting_note(const PaintingFacts& facts, const PaintingPath& path);

// Whether `dri` holds a render node this user may open for reading and writing. Render nodes are
// Linux's; the backends of systems without them do not ask.
bool has_usable_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace ruvo
