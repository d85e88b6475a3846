#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

extern char** environ;

namespace quendrel {
namespace {

// The descriptors of a pipe, both closed when they go.
struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Spawn settings: standard input from /dev/null, standard output into `output` (/dev/null when
// empty), standard error into `error_end`, no blocked signals and every signal at its default
// action (the parent may block or ignore some for itself).
class SpawnSettings {
 public:
  SpawnSettings(int error_end, const std::filesystem::path& output,
                const std::filesystem::path& working_directory) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (output.empty()) {
      posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions_, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    posix_spawn_file_actions_adddup2(&actions_, error_end, 2);
    if (!working_directory.empty())
      posix_spawn_file_actions_addchdir_np(&actions_, working_directory.c_str());
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

// The null-terminated pointer array exec wants, over strings that outlive it.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Milliseconds for poll(), rounded up so that a wait never ends just before the deadline.
int poll_timeout(std::chrono::steady_clock::duration left) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX));
}

}  // namespace

ChildProcess::ChildProcess(const ChildStart& start)
    : program_(start.program),
      source_(start.source),
      error_output_limit_(start.error_output_limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail(errno, "pipe");
  Pipe error{UniqueFd(fds[0]), UniqueFd(fds[1])};
  if (::fcntl(error.read_end.get(), F_SETFL, O_NONBLOCK) != 0) fail(errno, "pipe");

  std::vector<std::string> argv_texts = {program_.string()};
  argv_texts.insert(argv_texts.end(), start.arguments.begin(), start.arguments.end());
  std::vector<std::string> env_texts = start.environment;
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  SpawnSettings settings(error.write_end.get(), start.output_file, start.working_directory);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program_.c_str(), settings.actions(), settings.attributes(),
                         argv.data(), envp.data());
  if (rc != 0) fail(rc, start.what);
  child_.adopt(pid);

  // Only the child writes into the pipe: its end closing means the child and what it started
  // are done with it.
  error_pipe_ = std::move(error.read_end);
  // Through syscall(): the C library's pidfd_open is not declared for C++ in every version.
  child_end_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!child_end_) fail(errno, "pidfd_open");
}

ChildEnd ChildProcess::wait(std::chrono::steady_clock::time_point deadline) {
  ChildEnd end;
  if (!wait_until(deadline)) {
    child_.kill_and_reap();
    end.how = ChildEnd::How::TimedOut;
  }
  // Whatever it wrote just before it ended.
  collect_error_output();

  if (end.how != ChildEnd::How::TimedOut) {
    const int status = wait_status_;
    end.how = WIFSIGNALED(status) ? ChildEnd::How::Signalled : ChildEnd::How::Exited;
    end.code = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
  }
  end.error_output = std::move(error_output_);
  return end;
}

bool ChildProcess::wait_until(std::chrono::steady_clock::time_point until) {
  while (child_.running()) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    pollfd events[2] = {{child_end_.get(), POLLIN, 0}, {error_pipe_.get(), POLLIN, 0}};
    if (::poll(events, error_pipe_ ? 2 : 1, poll_timeout(left)) < 0) {
      if (errno == EINTR) continue;
      fail(errno, "waiting for it");
    }
    collect_error_output();
    if (events[0].revents != 0) {
      const Reaper::Reaped reaped = child_.reap();
      if (reaped.error != 0) fail(reaped.error, "learning how it ended");
      wait_status_ = reaped.status;
    }
  }
  return true;
}

void ChildProcess::send_signal(int signal_number) noexcept {
  // Until it is reaped the child's process id stays its own, even after it has ended.
  if (child_.running()) ::kill(child_.pid(), signal_number);
}

// Reads what the pipe holds now, keeping the last error_output_limit_ bytes; closes the pipe
// once the child's end of it is closed.
void ChildProcess::collect_error_output() {
  while (error_pipe_) {
    char buffer[4096];
    ssize_t n = ::read(error_pipe_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n < 0) fail(errno, "reading its error output");
    if (n == 0) {
      error_pipe_.reset();
      return;
    }
    error_output_.append(buffer, static_cast<size_t>(n));
    if (error_output_.size() > error_output_limit_) {
      error_output_.erase(0, error_output_.size() - error_output_limit_);
    }
  }
}

void ChildProcess::fail(int err, std::string_view what) const {
  throw_errno(err, program_.string(), what, source_);
}

ChildProcess::Reaper::Reaped ChildProcess::Reaper::reap() noexcept {
  Reaped reaped;
  while (::waitpid(pid_, &reaped.status, 0) < 0) {
    if (errno == EINTR) continue;
    reaped.error = errno;
    break;
  }
  pid_ = -1;
  return reaped;
}

void ChildProcess::Reaper::kill_and_reap() noexcept {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  reap();
}

std::vector<std::string> child_environment(const std::vector<EnvironmentVariable>& set,
                                           const std::vector<std::string>& removed) {
  auto replaced = [&](std::string_view name) {
    return std::find(removed.begin(), removed.end(), name) != removed.end() ||
           std::any_of(set.begin(), set.end(),
                       [&](const EnvironmentVariable& v) { return v.name == name; });
  };
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!replaced(entry.substr(0, entry.find('=')))) entries.emplace_back(entry);
  }
  for (const EnvironmentVariable& variable : set)
    entries.push_back(variable.name + "=" + variable.value);
  return entries;
}

void restore_child_signal_default() noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace quendrel
