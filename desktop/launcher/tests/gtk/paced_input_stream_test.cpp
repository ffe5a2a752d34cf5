/*
 * Drives a paced input stream through asynchronous reads on a real main loop, checking that the
 * text arrives whole and that a cancel ends it. run() asks for the first read and blocks in the
 * loop; each completion stores its bytes and asks for the next, until the end or an error quits
 * the loop. The reader then holds the text, the read count and any error.
 */
#include "shell/gtk/paced_input_stream.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace ruvo::gtk {
namespace {

// Reads a stream as the engine does: 8 KiB asynchronous reads, each asked for when the last one
// completes, on the thread's main loop.
struct EngineLikeReader {
  explicit EngineLikeReader(GInputStream* stream, GCancellable* cancellable = nullptr)
      : stream(stream), cancellable(cancellable) {}

  GInputStream* stream;
  GCancellable* cancellable;
  std::array<char, 8192> buffer{};
  std::string received;
  int reads = 0;
  // The default of -1 never matches, since reads counts up from 0.
  int cancel_after_reads = -1;
  GErrorPtr error;
  GOwned<GMainLoop, g_main_loop_unref> loop{g_main_loop_new(nullptr, FALSE)};

  void read_next() {
    g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancellable,
                              &EngineLikeReader::on_read, this);
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<EngineLikeReader*>(data);
    GError* raw_error = nullptr;
    const gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw_error);
    self->error.reset(raw_error);
    // Zero is the end of the stream and -1 a failure; both stop the loop without counting as a
    // read.
    if (read <= 0) {
      g_main_loop_quit(self->loop.get());
      return;
    }
    self->received.append(self->buffer.data(), static_cast<std::size_t>(read));
    // Cancelling comes before the next request, so with a limit of 3 it is the fourth read that
    // fails.
    if (++self->reads == self->cancel_after_reads) g_cancellable_cancel(self->cancellable);
    self->read_next();
  }

  void run() {
    read_next();
    g_main_loop_run(loop.get());
  }
};

// More than the part handed out at once, so the paced part is read too.
std::string patterned_text(std::size_t size) {
  std::string text(size, '\0');
  // Repeats every 26 characters but shifts by one every 4093, which helps to expose misplaced
  // chunks: index 4093 holds 'a' where the plain cycle would give 'z'.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return text;
}

TEST(PacedInputStream, HandsOverTheWholeTextInOrder) {
  const std::string text = patterned_text(3 * 1024 * 1024 + 12345);
  auto stream = paced_input_stream(text);
  EngineLikeReader reader(stream.get());
  reader.run();
  EXPECT_EQ(reader.error, nullptr);
  EXPECT_EQ(reader.received.size(), text.size());
  EXPECT_TRUE(reader.received == text);

  // An empty answer ends at the first read.
  auto empty = paced_input_stream("");
  EngineLikeReader empty_reader(empty.get());
  empty_reader.run();
  EXPECT_EQ(empty_reader.error, nullptr);
  EXPECT_EQ(empty_reader.reads, 0);
}

TEST(PacedInputStream, AReadAfterTheEngineCancelsEndsWithCancelled) {
  auto stream = paced_input_stream(patterned_text(2 * 1024 * 1024));
  auto cancellable = adopt(g_cancellable_new());
  EngineLikeReader reader(stream.get(), cancellable.get());
  reader.cancel_after_reads = 3;
  reader.run();
  ASSERT_NE(reader.error, nullptr);
  EXPECT_TRUE(g_error_matches(reader.error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED));
  EXPECT_EQ(reader.reads, 3);
}

}  // namespace
}  // namespace ruvo::gtk
