#include "shell/gtk/detached_opener.hpp"

#include <gio/gio.h>

#include <utility>

#include "shell/gtk/glib_owners.hpp"

namespace ruvo::gtk {
namespace {

void on_opener_exited(GObject* source, GAsyncResult* result, gpointer) {
  // Collecting the result is all there is to do: the outcome interests no one.
  static_cast<void>(g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr));
}

}  // namespace

ExternalOpener detached_system_opener(std::vector<std::string> opener_argv) {
  return [opener_argv = std::move(opener_argv)](const std::string& url) {
    if (opener_argv.empty()) return;
    std::vector<const char*> argv;
    for (const auto& arg : opener_argv) argv.push_back(arg.c_str());
    argv.push_back(url.c_str());
    argv.push_back(nullptr);
    // Standard input is the null device and no descriptor beyond 0, 1 and 2 is passed on;
    // standard output and error are the launcher's own, as for every opener run.
    GError* raw_error = nullptr;
    const auto opener = adopt(g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &raw_error));
    const GErrorPtr error(raw_error);
    if (!opener) return;
    // The pending wait holds its own reference until the program has exited.
    g_subprocess_wait_async(opener.get(), nullptr, &on_opener_exited, nullptr);
  };
}

}  // namespace ruvo::gtk
