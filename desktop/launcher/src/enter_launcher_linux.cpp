#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "build_config.hpp"
#include "core/platform_calls.hpp"
#include "launcher_entry.hpp"

namespace ruvo {
namespace {

// The executable's own failure to start, in the words the launcher uses for any other.
int report_start_failure(const std::string& reason) {
  std::fprintf(stderr, "error while running %s: %s\n", build::kProductName, reason.c_str());
  return 1;
}

}  // namespace

int enter_launcher(int argc, char** argv) {
  auto executable = running_executable();
  if (!executable) return report_start_failure(executable.error());
  // Beside bin/, in the build tree and in an installed tree alike.
  const std::string library =
      (executable->parent_path() / RUVO_LAUNCHER_LIBRARY).lexically_normal().string();
  // Never unloaded: the toolkit's threads and handlers live until the process ends.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return report_start_failure(dlerror());
  using LauncherMain = int (*)(int, char**);
  auto* launcher_main = reinterpret_cast<LauncherMain>(dlsym(handle, "ruvo_launcher_main"));
  if (launcher_main == nullptr) return report_start_failure(dlerror());
  return launcher_main(argc, argv);
}

}  // namespace ruvo
