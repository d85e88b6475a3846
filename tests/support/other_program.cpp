/*
 * Starts the sqlite3 shell as a child in a process group of its own, with the statements, a shell
 * command that touches the ready file and sleeps, and the `then` statements as its arguments. The
 * constructor polls for the ready file, wait() reaps the shell and gives its exit status, and the
 * destructor kills the whole group and reaps it when wait() has not already done so. pid_ is the
 * state they share: -1 after a failed spawn or once the shell is reaped.
 */
#include "support/other_program.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/child_process.h"

namespace fs = std::filesystem;

namespace testing_support {

OtherProgram::OtherProgram(const fs::path& database, const std::vector<std::string>& statements,
                           const fs::path& ready, const std::vector<std::string>& then,
                           int hold_seconds) {
  std::vector<std::string> args = {"sqlite3", database.string()};
  for (const std::string& s : statements) args.push_back(s);
  // The .system line runs only after every earlier statement, so the file appears once they have
  // run; the sleep then holds the connection for hold_seconds before `then` runs.
  args.push_back(".system touch '" + ready.string() + "'; sleep " + std::to_string(hold_seconds));
  for (const std::string& s : then) args.push_back(s);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A process group of its own: the shell and the sleep the shell starts go with it at the end
  // (left behind they would keep the test's output open for minutes).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> environment = quendrel::child_environment();
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  if (posix_spawnp(&pid_, "sqlite3", nullptr, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attr);
  // At most 200 polls of 50 ms, the ten seconds the header promises; no polling at all when the
  // spawn failed.
  for (int i = 0; i < 200 && pid_ > 0 && !fs::exists(ready); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ready_ = pid_ > 0 && fs::exists(ready);
  std::error_code ignored;
  // The file is removed so that a later OtherProgram given the same name does not find it at once
  // and count as ready too early.
  fs::remove(ready, ignored);
}

int OtherProgram::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

OtherProgram::~OtherProgram() {
  if (pid_ <= 0) return;
  // A negative pid signals the whole group; setpgroup(0) made its id the shell's pid, so the sleep
  // the shell started dies with it.
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace testing_support
