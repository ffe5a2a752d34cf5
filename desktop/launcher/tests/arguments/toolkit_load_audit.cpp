// A dynamic-linker audit module (LD_AUDIT) for the launcher's start: when the toolkit's library is
// mapped into the process, it reads the process's own argument list as every other user sees it
// (/proc/self/cmdline) and says on standard error whether the marker given in
// RUVO_AUDIT_MARKER is still there. The check is an ordering, whatever the machine's speed: the
// link must be gone before the toolkit is even loaded.
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kToolkitLibrary = "libgtk-4.so";

void say(std::string_view text) {
  const std::string line = "[toolkit audit] " + std::string(text) + "\n";
  static_cast<void>(::write(STDERR_FILENO, line.data(), line.size()));
}

std::string own_argument_list() {
  std::string text;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, count);
  ::close(fd);
  return text;
}

}  // namespace

extern "C" unsigned int la_version(unsigned int /*version*/) {
  return LAV_CURRENT;
}

extern "C" unsigned int la_objopen(struct link_map* map, Lmid_t /*namespace*/,
                                   uintptr_t* /*cookie*/) {
  const char* marker = std::getenv("RUVO_AUDIT_MARKER");
  if (map->l_name == nullptr || marker == nullptr || *marker == '\0') return 0;
  if (std::string_view(map->l_name).find(kToolkitLibrary) == std::string_view::npos) return 0;
  say(own_argument_list().find(marker) == std::string::npos
          ? "the toolkit loads after the link left the argument list"
          : "the toolkit loads while the argument list still shows the link");
  return 0;
}
