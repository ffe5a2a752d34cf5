#include "shell/gtk/focus_keeping_view.hpp"

namespace ruvo::gtk {
namespace {

struct FocusKeepingView {
  WebKitWebView parent;
};

struct FocusKeepingViewClass {
  WebKitWebViewClass parent_class;
};

guint focus_left_page_signal = 0;
gpointer parent_class = nullptr;

// Called with the view already focused only when the page gave the focus up: every other
// traversal (the window's first focus, a dialog of the engine's inside the view) comes from
// outside the view or ends inside it.
gboolean focus(GtkWidget* widget, GtkDirectionType direction) {
  const bool tab = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_TAB_BACKWARD;
  if (tab && gtk_widget_is_focus(widget)) {
    g_signal_emit(widget, focus_left_page_signal, 0,
                  direction == GTK_DIR_TAB_FORWARD ? TRUE : FALSE);
    return TRUE;
  }
  return GTK_WIDGET_CLASS(parent_class)->focus(widget, direction);
}

void class_init(gpointer klass, gpointer /*data*/) {
  parent_class = g_type_class_peek_parent(klass);
  GTK_WIDGET_CLASS(klass)->focus = focus;
  focus_left_page_signal =
      g_signal_new(kFocusLeftPage, G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                   nullptr, G_TYPE_NONE, 1, G_TYPE_BOOLEAN);
}

}  // namespace

GType focus_keeping_view_get_type() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(FocusKeepingViewClass);
    info.class_init = class_init;
    info.instance_size = sizeof(FocusKeepingView);
    return g_type_register_static(WEBKIT_TYPE_WEB_VIEW, "RuvoFocusKeepingView", &info,
                                  static_cast<GTypeFlags>(0));
  }();
  return type;
}

}  // namespace ruvo::gtk
