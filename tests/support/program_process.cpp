#include "support/program_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace testing_support {
namespace {

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> child_environment(const ProcessStart& start) {
  std::vector<std::string> out;
  if (start.first_entry) out.push_back(*start.first_entry);
  auto replaced = [&](const std::string& name) {
    return std::find(start.removed.begin(), start.removed.end(), name) != start.removed.end() ||
           start.variables.count(name) > 0 ||
           (start.first_entry && name_of(*start.first_entry) == name);
  };
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (!replaced(name_of(entry))) out.push_back(entry);
  }
  for (const auto& [name, value] : start.variables) {
    std::string entry = name;
    entry += '=';
    entry += value;
    out.push_back(std::move(entry));
  }
  return out;
}

// A scratch file for one of the child's output streams.
struct CaptureFile {
  CaptureFile() {
    std::string pattern = (fs::temp_directory_path() / "quendrel-output-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
    path = pattern;
  }
  ~CaptureFile() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  std::string read() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path path;
};

}  // namespace

ProcessRun run_process(const ProcessStart& start) {
  std::vector<std::string> env = child_environment(start);
  std::string program = start.program.string();
  std::vector<std::string> args = start.arguments;

  std::vector<char*> argv{program.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  CaptureFile output;
  CaptureFile errors;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.path.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.path.c_str(), O_WRONLY | O_TRUNC, 0);
  if (!start.working_directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, start.working_directory.c_str());
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ProcessRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    return run;
  }

  int wait_status = 0;
  auto started = std::chrono::steady_clock::now();
  auto deadline = started + start.time_limit;
  std::optional<std::chrono::steady_clock::time_point> kill_at;
  if (start.kill_after) kill_at = started + *start.kill_after;
  bool signalled = false;
  while (::waitpid(pid, &wait_status, WNOHANG) == 0) {
    auto now = std::chrono::steady_clock::now();
    if (kill_at && now >= *kill_at) {
      // The child may handle the signal before it dies: wait for it, within the time limit.
      ::kill(pid, start.kill_signal);
      signalled = true;
      kill_at.reset();
      continue;
    }
    if (now > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
      ADD_FAILURE() << program << " hung and was killed";
      break;
    }
    auto pause = std::chrono::steady_clock::duration(std::chrono::milliseconds(20));
    if (kill_at) pause = std::min(pause, *kill_at - now);
    std::this_thread::sleep_for(pause);
  }
  run.killed = signalled && WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == start.kill_signal;
  run.exited = WIFEXITED(wait_status);
  run.status = run.exited ? WEXITSTATUS(wait_status) : -1;
  run.output = output.read();
  run.error_output = errors.read();
  return run;
}

fs::path built_program() {
  const char* dir = std::getenv("QUENDREL_TEST_BIN_DIR");
  if (dir == nullptr || *dir == '\0') return {};
  return fs::path(dir) / "Quendrel_Config";
}

}  // namespace testing_support
