// Child processes with an owner: a program started with its arguments and environment, its
// standard error collected (bounded), waited for until a deadline and killed there. Whatever
// happens between the start and the wait (a failure thrown on the way), the owner kills a child
// that still runs and reaps it when it goes: no child outlives it, as a process or a zombie, and
// no descriptor of it is left open.
//
//   ChildProcess reader({.program = converter, .arguments = {source, target},
//                        .environment = environment, .what = "the converter cannot be started"});
//   ChildEnd end = reader.wait(std::chrono::steady_clock::now() + std::chrono::seconds(60));
//   if (end.how == ChildEnd::How::TimedOut) ...
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_file.h"

namespace quendrel {

struct ChildStart {
  std::filesystem::path program;  // run as given, without a search of PATH; also its argv[0]
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // the child's whole environment, "NAME=value" entries
  // Where the child's standard output goes: a file created (0600) or emptied for it; empty for
  // /dev/null.
  std::filesystem::path output_file = {};
  // The child's working directory; empty for this process's.
  std::filesystem::path working_directory = {};
  // Of the child's standard error only the last this many bytes are kept.
  std::size_t error_output_limit = 64 * 1024;
  // What a failure to start the child says: the operation (errno texts of os_file.h) and source.
  std::string what;
  std::string source;
};

// How a child ended.
struct ChildEnd {
  enum class How { Exited, Signalled, TimedOut };
  How how = How::Exited;
  int code = 0;  // the exit status (Exited) or the signal's number (Signalled); 0 when timed out
  std::string error_output;  // the last ChildStart::error_output_limit bytes of its stderr
};

class ChildProcess {
 public:
  // Starts the program: its standard input is /dev/null, its standard output /dev/null or the
  // output file, its standard error a pipe
  // to this process; it starts with no signal blocked and every signal at its default action.
  // Throws the errno Failure of os_file.h naming the program, `what` and `source` when it cannot
  // be started (a missing program: 53 "File not found"; an output file that cannot be made
  // fails the same way).
  explicit ChildProcess(const ChildStart& start);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills (SIGKILL) and reaps a child that still runs. Never throws.
  ~ChildProcess() = default;

  pid_t pid() const noexcept { return child_.pid(); }

  // Collects the child's standard error until the child ends, or kills and reaps it at
  // `deadline`. The end is the child's own, not that of its standard error: a child that closes
  // it early is still waited for, one that leaves it open to a process of its own is not. Throws
  // the errno Failure when waiting fails, and when the child's end cannot be learnt (the system
  // reaped it already, so its exit status is lost: "No child processes"); the destructor then
  // still ends a child that runs.
  ChildEnd wait(std::chrono::steady_clock::time_point deadline);

  // Collects the child's standard error as wait() does, but only until the child ends or `until`
  // comes, whichever is first, and kills nothing: true when the child has ended (wait() then
  // tells how at once), false when it still runs. Throws as wait() does.
  bool wait_until(std::chrono::steady_clock::time_point until);

  // Sends the signal to the child while it is not yet reaped (to stop it as a shutdown or Ctrl+C
  // would); does nothing once it has been. Never throws.
  void send_signal(int signal_number) noexcept;

 private:
  // The child's process id until it is reaped; ends the child when it goes.
  class Reaper {
   public:
    Reaper() = default;
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;
    ~Reaper() { kill_and_reap(); }
    void adopt(pid_t pid) noexcept { pid_ = pid; }
    pid_t pid() const noexcept { return pid_; }
    bool running() const noexcept { return pid_ > 0; }
    // Reaps the ended child: its wait status, or the errno of a wait that failed (the child is
    // no longer this process's to wait for either way).
    struct Reaped {
      int status = 0;
      int error = 0;
    };
    Reaped reap() noexcept;
    void kill_and_reap() noexcept;

   private:
    pid_t pid_ = -1;
  };

  void collect_error_output();
  [[noreturn]] void fail(int err, std::string_view what) const;

  std::filesystem::path program_;
  std::string source_;
  std::size_t error_output_limit_;
  std::string error_output_;
  int wait_status_ = 0;  // how the child ended, once it has been reaped
  UniqueFd error_pipe_;  // the reading end, non-blocking; closed once the child's end closed it
  UniqueFd child_end_;   // a process descriptor: readable once the child has ended
  Reaper child_;         // last, so that it is the first to go
};

// One variable of a child's environment.
struct EnvironmentVariable {
  std::string name;
  std::string value;
};

// This process's environment as a child is to get it: its "NAME=value" entries in their order,
// less those of the variables named in `removed` or set in `set`, followed by the entries of
// `set` in their order. An entry without "=" counts as a variable of that whole name.
std::vector<std::string> child_environment(const std::vector<EnvironmentVariable>& set = {},
                                           const std::vector<std::string>& removed = {});

// Puts SIGCHLD back to its default action. A process started with SIGCHLD ignored (as some
// service managers and language runtimes start their children) has its children reaped by the
// system the moment they end, and their exit status is lost: each program calls this first,
// before it starts any child.
void restore_child_signal_default() noexcept;

}  // namespace quendrel
