#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace ruvo {

// A process environment as "NAME=value" entries, in the order they were given.
class Environment {
 public:
  // A snapshot of the launcher's own environment, taken now.
  static Environment current();

  // Replaces the value of `name`, or appends it when absent.
  void set(std::string_view name, std::string_view value);
  void unset(std::string_view name);
  std::optional<std::string_view> get(std::string_view name) const;
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// How a child ended: its exit code, or the signal that terminated it.
struct ExitStatus {
  bool signaled = false;
  // The exit code when !signaled, the signal number otherwise.
  int code = 0;

  bool success() const { return !signaled && code == 0; }
};

// "exit status: N", or "signal: N (SIGNAME)" for a child terminated by a signal.
std::string describe_exit(ExitStatus status);

// What happens to the child's standard output and standard error.
enum class ChildOutput {
  kCapture,  // both captured separately, in full
  kDrain,    // both read while the child runs and thrown away
  kInherit,  // the launcher's own streams
};

// Which of the child's output streams a chunk came from.
enum class OutputStream { kOut, kErr };

// Hears each chunk of output as it is read, raw bytes, in the order read. Called on the thread that
// waits for the child, before the chunk joins the captured text.
using OutputListener = std::function<void(OutputStream stream, std::string_view bytes)>;

struct ChildCommand {
  // Program and arguments. A program name without a slash is looked up through the PATH of the
  // child's environment, not the launcher's.
  std::vector<std::string> argv;
  // The child's environment; the launcher's own when not given.
  std::optional<Environment> environment;
  // The child's working directory; the launcher's own when not given.
  std::optional<std::filesystem::path> working_dir;
  ChildOutput output = ChildOutput::kCapture;
  // Optional; hears captured or drained output while the child runs.
  OutputListener on_output;
  // When given, a child still running after this long is ended with its whole process group
  // (SIGTERM, then SIGKILL after a short grace) and reported as timed out. Only for runs whose end
  // nobody waits on otherwise, such as a report's queries of docker.
  std::optional<std::chrono::milliseconds> time_limit;
};

struct ChildResult {
  ExitStatus status;
  bool timed_out = false;  // ended at its time limit
  std::string out;         // raw bytes; empty unless captured
  std::string err;         // raw bytes; empty unless captured
};

// A running child process. Standard input is the null device, and no descriptor of the launcher
// other than 0, 1 and 2 reaches it. The child leads a process group of its own, which the programs
// it starts belong to unless they leave it; ending the child ends that whole group. The owner
// always reaps the child: wait() does, and so does the destructor of a child that was never waited
// for (after ending its group, since nobody would read its output any more).
class ChildProcess {
 public:
  // Starts the program. The error text is the system's own ("No such file or directory").
  static Result<ChildProcess> spawn(const ChildCommand& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Reads both output streams until the child closes them, then waits for it to exit. No time
  // limit unless one is given. Call once.
  Result<ChildResult> wait(std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

 private:
  ChildProcess(pid_t pid, UniqueFd out, UniqueFd err, ChildOutput output, OutputListener on_output);
  // Ends the group of a child that is still owned and was never waited for, and reaps the child.
  void abandon();

  pid_t pid_ = -1;
  UniqueFd out_;
  UniqueFd err_;
  ChildOutput output_ = ChildOutput::kCapture;
  OutputListener on_output_;
};

// spawn() followed by wait().
Result<ChildResult> run_child(const ChildCommand& command);

// The file a program name resolves to through `path_list` (":"-separated, as in PATH), relative
// entries taken from `working_dir`. Names holding a slash are returned unchanged. Fails with the
// system's error text when nothing executable is found.
Result<std::filesystem::path> find_program(std::string_view program, std::string_view path_list,
                                           const std::filesystem::path& working_dir);

}  // namespace ruvo
