#include "core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "core/platform_calls.hpp"
#include "core/system_error.hpp"

extern char** environ;

namespace ruvo {
namespace {

// The PATH execvp assumes when the environment has none.
constexpr std::string_view kDefaultPathList = "/bin:/usr/bin";

// How long a child's group has, once asked to end, to tidy up before it is killed.
constexpr std::chrono::milliseconds kGroupGrace{2000};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Both ends close on exec, so a child spawned meanwhile by another thread never inherits them;
// our own child gets the write end through dup2, which clears the flag on the copy.
Result<Pipe> make_pipe() {
  int fds[2] = {-1, -1};
  if (int error = open_pipe(fds); error != 0) return fail(system_error_text(error));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The names of the signals POSIX defines, for exit descriptions; the numbers differ between
// systems, the names do not.
const char* signal_name(int signal_number) {
  static constexpr std::pair<int, const char*> kNames[] = {
      {SIGHUP, "HUP"},   {SIGINT, "INT"},   {SIGQUIT, "QUIT"},     {SIGILL, "ILL"},
      {SIGTRAP, "TRAP"}, {SIGABRT, "ABRT"}, {SIGBUS, "BUS"},       {SIGFPE, "FPE"},
      {SIGKILL, "KILL"}, {SIGUSR1, "USR1"}, {SIGSEGV, "SEGV"},     {SIGUSR2, "USR2"},
      {SIGPIPE, "PIPE"}, {SIGALRM, "ALRM"}, {SIGTERM, "TERM"},     {SIGCHLD, "CHLD"},
      {SIGCONT, "CONT"}, {SIGSTOP, "STOP"}, {SIGTSTP, "TSTP"},     {SIGTTIN, "TTIN"},
      {SIGTTOU, "TTOU"}, {SIGURG, "URG"},   {SIGXCPU, "XCPU"},     {SIGXFSZ, "XFSZ"},
      {SIGPROF, "PROF"}, {SIGSYS, "SYS"},   {SIGVTALRM, "VTALRM"}, {SIGWINCH, "WINCH"},
  };
  for (const auto& [number, name] : kNames) {
    if (number == signal_number) return name;
  }
  return nullptr;
}

std::vector<char*> c_string_vector(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

bool is_executable_file(const std::filesystem::path& candidate, bool& saw_non_executable) {
  struct stat info {};
  if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (::access(candidate.c_str(), X_OK) == 0) return true;
  saw_non_executable = true;
  return false;
}

// Ends the process group `leader` heads and reaps the leader into `status`: SIGTERM to the group,
// and SIGKILL to whatever is left of it after kGroupGrace. Whatever the child started may have
// outlived it, so the wait is for the group, not just for the leader. Returns 0 or an errno value
// of the reaping.
int end_group(pid_t leader, int& status) {
  using Clock = std::chrono::steady_clock;
  ::kill(-leader, SIGTERM);
  const auto give_up = Clock::now() + kGroupGrace;
  bool reaped = false;
  for (;;) {
    if (!reaped) {
      const pid_t r = ::waitpid(leader, &status, WNOHANG);
      if (r == leader) {
        reaped = true;
      } else if (r < 0 && errno != EINTR) {
        return errno;
      }
    }
    // While the leader is unreaped the group is never empty, so its id cannot be taken by another
    // group; once reaped, the id stays the group's as long as any member is left.
    if (reaped && ::kill(-leader, 0) < 0 && errno == ESRCH) return 0;
    if (Clock::now() >= give_up) break;
    ::usleep(10'000);
  }
  ::kill(-leader, SIGKILL);
  while (!reaped) {
    const pid_t r = ::waitpid(leader, &status, 0);
    if (r == leader) reaped = true;
    if (r < 0 && errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

Environment Environment::current() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    environment.entries_.emplace_back(*entry);
  }
  return environment;
}

namespace {

bool entry_has_name(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name &&
         entry[name.size()] == '=';
}

}  // namespace

void Environment::set(std::string_view name, std::string_view value) {
  std::string entry;
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).append("=").append(value);
  for (auto& existing : entries_) {
    if (entry_has_name(existing, name)) {
      existing = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

void Environment::unset(std::string_view name) {
  std::erase_if(entries_, [name](const std::string& entry) { return entry_has_name(entry, name); });
}

std::optional<std::string_view> Environment::get(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (entry_has_name(entry, name)) return std::string_view(entry).substr(name.size() + 1);
  }
  return std::nullopt;
}

std::string describe_exit(ExitStatus status) {
  if (!status.signaled) return "exit status: " + std::to_string(status.code);
  std::string text = "signal: " + std::to_string(status.code);
  if (const char* abbreviation = signal_name(status.code)) {
    text += " (SIG";
    text += abbreviation;
    text += ")";
  }
  return text;
}

Result<std::filesystem::path> find_program(std::string_view program, std::string_view path_list,
                                           const std::filesystem::path& working_dir) {
  if (program.empty()) return fail(system_error_text(ENOENT));
  if (program.find('/') != std::string_view::npos) return std::filesystem::path(program);

  bool saw_non_executable = false;
  std::size_t start = 0;
  while (start <= path_list.size()) {
    std::size_t colon = path_list.find(':', start);
    if (colon == std::string_view::npos) colon = path_list.size();
    std::string_view dir = path_list.substr(start, colon - start);
    start = colon + 1;

    // An empty entry means the current directory, which for the child is its working directory.
    const std::filesystem::path entry = dir.empty() ? std::filesystem::path(".") : dir;
    const std::filesystem::path as_given = entry / program;
    const std::filesystem::path as_seen_here =
        (entry.is_relative() && !working_dir.empty()) ? working_dir / as_given : as_given;
    if (is_executable_file(as_seen_here, saw_non_executable)) return as_given;
  }
  return fail(system_error_text(saw_non_executable ? EACCES : ENOENT));
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd out, UniqueFd err, ChildOutput output,
                           OutputListener on_output)
    : pid_(pid),
      out_(std::move(out)),
      err_(std::move(err)),
      output_(output),
      on_output_(std::move(on_output)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      output_(other.output_),
      on_output_(std::move(other.on_output_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    abandon();
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    output_ = other.output_;
    on_output_ = std::move(other.on_output_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  abandon();
}

void ChildProcess::abandon() {
  out_.reset();
  err_.reset();
  if (pid_ <= 0) return;
  int status = 0;
  end_group(pid_, status);
  pid_ = -1;
}

Result<ChildProcess> ChildProcess::spawn(const ChildCommand& command) {
  if (command.argv.empty()) return fail(system_error_text(EINVAL));
  // The system takes each argument up to its first NUL byte; a value with one inside would reach
  // the child cut short (a pasted key missing its tail), so it is refused instead.
  for (const std::string& arg : command.argv) {
    if (arg.find('\0') != std::string::npos) return fail(system_error_text(EINVAL));
  }

  const Environment environment =
      command.environment ? *command.environment : Environment::current();
  const std::filesystem::path working_dir = command.working_dir.value_or(std::filesystem::path());
  auto program = find_program(command.argv.front(),
                              environment.get("PATH").value_or(kDefaultPathList), working_dir);
  if (!program) return fail(program.error());

  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  const bool piped = command.output != ChildOutput::kInherit;
  Pipe out_pipe;
  Pipe err_pipe;
  if (piped) {
    auto out = make_pipe();
    if (!out) return fail(out.error());
    auto err = make_pipe();
    if (!err) return fail(err.error());
    out_pipe = std::move(out.value());
    err_pipe = std::move(err.value());
    posix_spawn_file_actions_adddup2(&files.actions, out_pipe.write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files.actions, err_pipe.write_end.get(), STDERR_FILENO);
  }
  // Descriptors opened without close-on-exec, by us or by any library in the process, stop here.
  // The child leads a process group of its own, which whatever it starts joins, so that ending
  // it can end all of that too.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
  if (int error = close_other_descriptors_on_spawn(files.actions, flags); error != 0) {
    return fail(system_error_text(error));
  }
  if (!working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&files.actions, working_dir.c_str());
  }

  // The launcher's signal dispositions (an ignored SIGPIPE, say) and mask are not the child's.
  SpawnAttributes attributes;
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&attributes.attributes, &all_signals);
  posix_spawnattr_setsigmask(&attributes.attributes, &no_signals);
  posix_spawnattr_setpgroup(&attributes.attributes, 0);
  posix_spawnattr_setflags(&attributes.attributes, flags);

  auto argv = c_string_vector(command.argv);
  auto envp = c_string_vector(environment.entries());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program->c_str(), &files.actions, &attributes.attributes,
                               argv.data(), envp.data());
  if (rc != 0) return fail(system_error_text(rc));

  return ChildProcess(pid, std::move(out_pipe.read_end), std::move(err_pipe.read_end),
                      command.output, command.on_output);
}

Result<ChildResult> ChildProcess::wait(std::optional<std::chrono::milliseconds> time_limit) {
  using Clock = std::chrono::steady_clock;
  ChildResult result;
  const bool limited = time_limit.has_value();
  const Clock::time_point deadline =
      limited ? Clock::now() + *time_limit : Clock::time_point::max();
  const bool keep = output_ == ChildOutput::kCapture;
  constexpr std::size_t kChunk = 64 * 1024;
  std::array<char, kChunk> scratch{};

  // Read whichever stream has data until both are closed, so the child never blocks on a full
  // pipe however much it writes to either.
  auto read_once = [&](UniqueFd& fd, std::string& sink, OutputStream stream) {
    ssize_t n;
    if (keep) {
      const std::size_t old_size = sink.size();
      if (sink.capacity() - old_size < kChunk) sink.reserve(std::max(sink.capacity() * 2, kChunk));
      sink.resize(old_size + kChunk);
      n = ::read(fd.get(), sink.data() + old_size, kChunk);
      sink.resize(old_size + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n > 0 && on_output_) {
        on_output_(stream, std::string_view(sink).substr(old_size));
      }
    } else {
      n = ::read(fd.get(), scratch.data(), scratch.size());
      if (n > 0 && on_output_) {
        on_output_(stream, std::string_view(scratch.data(), static_cast<std::size_t>(n)));
      }
    }
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) fd.reset();
  };

  while (out_.valid() || err_.valid()) {
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    UniqueFd* owners[2] = {nullptr, nullptr};
    std::string* sinks[2] = {nullptr, nullptr};
    OutputStream streams[2] = {OutputStream::kOut, OutputStream::kErr};
    if (out_.valid()) {
      fds[count] = {out_.get(), POLLIN, 0};
      owners[count] = &out_;
      sinks[count++] = &result.out;
    }
    if (err_.valid()) {
      fds[count] = {err_.get(), POLLIN, 0};
      owners[count] = &err_;
      streams[count] = OutputStream::kErr;
      sinks[count++] = &result.err;
    }
    int poll_ms = -1;
    if (limited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        // Whatever the child started may hold the pipes open after it dies; stop reading.
        result.timed_out = true;
        out_.reset();
        err_.reset();
        break;
      }
      poll_ms = static_cast<int>(left.count());
    }
    const int ready = ::poll(fds.data(), count, poll_ms);
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      abandon();
      return fail(system_error_text(error));
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents != 0) read_once(*owners[i], *sinks[i], streams[i]);
    }
  }

  int status = 0;
  int error = 0;
  // A child may close its streams and still run; a time limit holds for that part too.
  while (limited && !result.timed_out) {
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) break;
    if (reaped < 0 && errno != EINTR) {
      error = errno;
      break;
    }
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
    ::usleep(10'000);
  }
  if (result.timed_out) {
    error = end_group(pid_, status);
  } else if (!limited) {
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) {
        error = errno;
        break;
      }
    }
  }
  pid_ = -1;
  if (error != 0) return fail(system_error_text(error));

  if (WIFSIGNALED(status)) {
    result.status = {true, WTERMSIG(status)};
  } else {
    result.status = {false, WEXITSTATUS(status)};
  }
  return result;
}

Result<ChildResult> run_child(const ChildCommand& command) {
  auto child = ChildProcess::spawn(command);
  if (!child) return fail(child.error());
  return child.value().wait(command.time_limit);
}

}  // namespace ruvo
