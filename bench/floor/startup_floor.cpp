// The floor of the start-up benchmark: the least a program can do to show the launcher's page
// with this engine. One GTK window of the launcher's size holding one web view, which loads the
// page from a custom scheme served from a directory, as the launcher serves its own from the
// `app` scheme. No application object, no bus, no icon, no policy, no injected script.
// Usage: startup_floor DIRECTORY   (serves DIRECTORY/index.html as app://localhost/index.html)
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

struct Floor {
  std::string root;
  GMainLoop* loop = nullptr;
};

const char* content_type_of(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js") || path.ends_with(".mjs")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* floor = static_cast<const Floor*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* contents = nullptr;
  gsize length = 0;
  g_autoptr(GError) error = nullptr;
  if (path.find("..") != std::string::npos ||
      !g_file_get_contents((floor->root + path).c_str(), &contents, &length, &error)) {
    if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The stream takes the contents over.
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(contents, length, g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length),
                                   content_type_of(path));
}

void quit(GtkWindow*, gpointer data) {
  g_main_loop_quit(static_cast<Floor*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  gtk_init();
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  Floor floor{argv[1], loop};

  g_autoptr(WebKitWebContext) context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve, &floor, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "app");

  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 508, 680);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_window_set_child(GTK_WINDOW(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(quit), &floor);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_window_present(GTK_WINDOW(window));

  g_main_loop_run(loop);
  return 0;
}
