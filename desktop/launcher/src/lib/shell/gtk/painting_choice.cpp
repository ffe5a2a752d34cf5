#include "shell/gtk/painting_choice.hpp"

#include <epoxy/gl.h>

#include <iostream>
#include <optional>
#include <string>

#include "shell/gtk/glib_owners.hpp"

namespace ruvo::gtk {
namespace {

bool variable_set(const char* name) {
  return g_getenv(name) != nullptr;
}

// The renderer string of a GL context made for `display`, as GTK's own renderer would get it.
std::optional<std::string> gl_renderer_of(GdkDisplay* display) {
  GError* raw_error = nullptr;
  if (!gdk_display_prepare_gl(display, &raw_error)) {
    const GErrorPtr error(raw_error);
    return std::nullopt;
  }
  const auto context = adopt(gdk_display_create_gl_context(display, &raw_error));
  const GErrorPtr error(raw_error);
  if (!context || !gdk_gl_context_realize(context.get(), nullptr)) return std::nullopt;
  gdk_gl_context_make_current(context.get());
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::optional<std::string> name;
  if (renderer) name = renderer;
  gdk_gl_context_clear_current();
  return name;
}

}  // namespace

PaintingPath choose_painting_for(GdkDisplay* display) {
  PaintingFacts facts{
      .user_chose_compositing = variable_set("WEBKIT_DISABLE_COMPOSITING_MODE") ||
                                variable_set("WEBKIT_FORCE_COMPOSITING_MODE"),
      .user_chose_renderer = variable_set("GSK_RENDERER"),
      .has_render_node = has_usable_render_node(),
      .gl_renderer = std::nullopt,
  };
  if (display && should_ask_gl_renderer(facts)) facts.gl_renderer = gl_renderer_of(display);
  const PaintingPath path = choose_painting_path(facts);
  // GTK asks its display for a renderer's name (the key its inspector sets) before it reads its
  // variable, which the user's own choice would be in. A name on the display stays in this
  // process; a variable set here would reach every program the launcher starts, browsers among
  // them.
  if (display && path.with_cpu_renderer) {
    g_object_set_data(G_OBJECT(display), "gsk-renderer", const_cast<char*>("cairo"));
  }
  if (auto note = painting_note(facts, path)) std::cerr << *note << std::endl;
  return path;
}

}  // namespace ruvo::gtk
