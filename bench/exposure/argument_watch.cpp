// Another user's view of the process list, as fast as it can look: polls /proc/<pid>/cmdline of the
// newest processes (those around the last pid handed out) for MARKER and prints one line per
// sighting: the process's name, the marked word, its pid and the milliseconds since the start.
// Usage: argument_watch MARKER SECONDS
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string read_small_file(const std::string& path) {
  std::array<char, 16384> buffer{};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t count = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  return count > 0 ? std::string(buffer.data(), static_cast<std::size_t>(count)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MARKER SECONDS\n", argv[0]);
    return 2;
  }
  const std::string_view marker = argv[1];
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::duration<double>(std::atof(argv[2]));
  while (std::chrono::steady_clock::now() < until) {
    const int last = std::atoi(read_small_file("/proc/sys/kernel/ns_last_pid").c_str());
    for (int pid = std::max(1, last - 8); pid <= last + 2; ++pid) {
      const std::string prefix = "/proc/" + std::to_string(pid);
      std::string arguments = read_small_file(prefix + "/cmdline");
      std::replace(arguments.begin(), arguments.end(), '\0', ' ');
      const auto at = arguments.find(marker);
      if (at == std::string::npos) continue;
      const auto end = arguments.find_first_of(" &", at);
      std::string name = read_small_file(prefix + "/comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      const std::chrono::duration<double, std::milli> now =
          std::chrono::steady_clock::now() - start;
      std::printf("%s\t%s\t%d\t%.3f\n", name.c_str(),
                  arguments.substr(at, end == std::string::npos ? end : end - at).c_str(), pid,
                  now.count());
      std::fflush(stdout);
    }
  }
  return 0;
}
