#include "shell/gtk/paced_input_stream.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "shell/response_pacing.hpp"

namespace {

struct RuvoPacedStream {
  GInputStream parent;
  // Owned; GObject instances are zero-filled, not constructed, so the text is held by pointer.
  std::string* text;
  gsize offset;
  // When the first read was asked for; the rate counts from there.
  gint64 started_us;
};

struct RuvoPacedStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(RuvoPacedStream, ruvo_paced_stream, G_TYPE_INPUT_STREAM)

RuvoPacedStream* as_paced(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, ruvo_paced_stream_get_type(), RuvoPacedStream);
}

// Each read is one message to the page's process with a shared-memory copy of its bytes, so the
// pieces are as large as the engine asks for (8 KiB).
gsize piece_size(const RuvoPacedStream* self, gsize count) {
  return std::min(count, self->text->size() - self->offset);
}

gssize copy_out(RuvoPacedStream* self, void* buffer, gsize count) {
  const gsize n = piece_size(self, count);
  std::memcpy(buffer, self->text->data() + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

// How long a read of `count` more bytes has to wait for the pace to allow it, in milliseconds.
guint wait_ms(RuvoPacedStream* self, gsize count) {
  const gint64 now = g_get_monotonic_time();
  if (self->started_us == 0) self->started_us = now;
  const auto wait = ruvo::paced_read_wait(self->offset + piece_size(self, count),
                                          std::chrono::microseconds(now - self->started_us));
  return static_cast<guint>(wait.count());
}

struct PendingRead {
  ruvo::gtk::GObjectPtr<GTask> task;
  void* buffer;
  gsize count;
};

gboolean complete_read(gpointer data) {
  auto* read = static_cast<PendingRead*>(data);
  GTask* task = read->task.get();
  if (!g_task_return_error_if_cancelled(task)) {
    g_task_return_int(
        task, copy_out(as_paced(g_task_get_source_object(task)), read->buffer, read->count));
  }
  return G_SOURCE_REMOVE;
}

void paced_read_async(GInputStream* stream, void* buffer, gsize count, int io_priority,
                      GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  auto read = std::make_unique<PendingRead>(PendingRead{
      ruvo::gtk::adopt(g_task_new(stream, cancellable, callback, data)), buffer, count});
  g_task_set_priority(read->task.get(), io_priority);
  const guint wait = wait_ms(as_paced(stream), count);
  ruvo::gtk::GSourcePtr source(wait == 0 ? g_idle_source_new() : g_timeout_source_new(wait));
  // Below drawing: the window's frames come first.
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT_IDLE);
  g_source_set_callback(source.get(), &complete_read, read.release(), [](gpointer data) {
    std::unique_ptr<PendingRead>(static_cast<PendingRead*>(data));
  });
  g_source_attach(source.get(), g_main_context_get_thread_default());
}

gssize paced_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

// A blocking read is never paced: nothing draws on the thread that asks for one.
gssize paced_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  return copy_out(as_paced(stream), buffer, count);
}

void paced_finalize(GObject* object) {
  std::unique_ptr<std::string> text(as_paced(object)->text);
  G_OBJECT_CLASS(ruvo_paced_stream_parent_class)->finalize(object);
}

void ruvo_paced_stream_class_init(RuvoPacedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = &paced_finalize;
  auto* stream_class = G_INPUT_STREAM_CLASS(klass);
  stream_class->read_fn = &paced_read;
  stream_class->read_async = &paced_read_async;
  stream_class->read_finish = &paced_read_finish;
}

void ruvo_paced_stream_init(RuvoPacedStream*) {}

}  // namespace

namespace ruvo::gtk {

GObjectPtr<GInputStream> paced_input_stream(std::string text) {
  auto* stream = as_paced(g_object_new(ruvo_paced_stream_get_type(), nullptr));
  stream->text = std::make_unique<std::string>(std::move(text)).release();
  return GObjectPtr<GInputStream>(G_INPUT_STREAM(stream));
}

}  // namespace ruvo::gtk
