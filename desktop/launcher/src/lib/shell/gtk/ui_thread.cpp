#include "shell/gtk/ui_thread.hpp"

#include <glib.h>

#include <memory>
#include <utility>

#include "shell/gtk/glib_owners.hpp"

// The UI thread is the one running GLib's default main context.
namespace ruvo::gtk {
namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) {
  std::unique_ptr<Task> owned(static_cast<Task*>(data));
}

void attach(GSource* source, Task task) {
  auto owned = std::make_unique<Task>(std::move(task));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, owned.release(), destroy_task);
  g_source_attach(source, g_main_context_default());
}

}  // namespace

void post_to_ui(std::function<void()> task) {
  // An idle source rather than g_main_context_invoke: invoke runs at once when called on the UI
  // thread, which would let a later request overtake an earlier one still queued. Idle sources of
  // one priority are dispatched in the order they were attached.
  const GSourcePtr source(g_idle_source_new());
  attach(source.get(), std::move(task));
}

void post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> task) {
  const GSourcePtr source(g_timeout_source_new(static_cast<guint>(delay.count())));
  attach(source.get(), std::move(task));
}

}  // namespace ruvo::gtk
