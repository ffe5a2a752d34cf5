/*
 * Turns what is known about the machine's GPU into two switches, one for compositing in the page
 * and one for the window's renderer. The facts build on one another: the render node probe decides
 * whether the GL renderer is worth asking about, and both feed the chosen path and the note
 * explaining it. Apart from the probe, the functions work from their arguments alone.
 */
#include "shell/painting.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "core/unique_fd.hpp"

namespace ruvo {

bool is_software_gl_renderer(std::string_view renderer) {
  std::string lowered(renderer);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array<std::string_view, 4> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                         "software rasterizer"};
  return std::any_of(kSoftware.begin(), kSoftware.end(), [&](std::string_view name) {
    return lowered.find(name) != std::string::npos;
  });
}

bool should_ask_gl_renderer(const PaintingFacts& facts) {
  return facts.has_render_node && !(facts.user_chose_compositing && facts.user_chose_renderer);
}

PaintingPath choose_painting_path(const PaintingFacts& facts) {
  // A renderer that was not asked about counts as hardware, so a render node alone is enough here.
  const bool usable_gpu =
      facts.has_render_node && !(facts.gl_renderer && is_software_gl_renderer(*facts.gl_renderer));
  if (usable_gpu) return {};
  // With both choices made by the user this path is empty too, and painting_note() then stays
  // silent.
  return {.without_compositing = !facts.user_chose_compositing,
          .with_cpu_renderer = !facts.user_chose_renderer};
}

std::optional<std::string> painting_note(const PaintingFacts& facts, const PaintingPath& path) {
  if (!path.without_compositing && !path.with_cpu_renderer) return std::nullopt;
  std::string note = "[ruvo window] no usable GPU (";
  note +=
      facts.has_render_node ? "software GL: " + facts.gl_renderer.value_or("") : "no render node";
  note += "):";
  if (path.without_compositing) note += " pages paint without compositing;";
  if (path.with_cpu_renderer) note += " the window draws on the CPU;";
  // At least one clause was added above, so the character removed is its closing semicolon.
  note.pop_back();
  return note;
}

bool has_usable_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  // The error code overloads keep a missing or unreadable directory from throwing; the loop ends
  // and the answer is false.
  for (std::filesystem::directory_iterator entry(dri, error), end; !error && entry != end;
       entry.increment(error)) {
    if (!entry->path().filename().string().starts_with("renderD")) continue;
    // Opening is the only true answer: the node's mode, its group and a sandbox all decide.
    const UniqueFd node(::open(entry->path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (node) return true;
  }
  return false;
}

}  // namespace ruvo
