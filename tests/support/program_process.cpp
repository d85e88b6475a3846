#include "support/program_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/child_process.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

// This process's environment less the removed variables, with the given ones set, and the first
// entry (when there is one) before all others.
std::vector<std::string> environment_of(const ProcessStart& start) {
  std::vector<quendrel::EnvironmentVariable> set;
  for (const auto& [name, value] : start.variables) set.push_back({name, value});
  std::vector<std::string> removed = start.removed;
  if (start.first_entry)
    removed.push_back(start.first_entry->substr(0, start.first_entry->find('=')));
  std::vector<std::string> entries = quendrel::child_environment(set, removed);
  if (start.first_entry) entries.insert(entries.begin(), *start.first_entry);
  return entries;
}

// A scratch file for the child's standard output.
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
  // Standard output goes to a file, so that a child that writes much never waits for a reader;
  // standard error comes back through the child-process owner, whole.
  CaptureFile output;
  ProcessRun run;
  try {
    quendrel::ChildProcess child({.program = start.program,
                                  .arguments = start.arguments,
                                  .environment = environment_of(start),
                                  .output_file = output.path,
                                  .working_directory = start.working_directory,
                                  .error_output_limit = std::numeric_limits<std::size_t>::max(),
                                  .what = "start",
                                  .source = {}});
    const auto started = std::chrono::steady_clock::now();
    bool signalled = false;
    // The child may handle the signal before it dies: it is then waited for, within the limit.
    if (start.kill_after && !child.wait_until(started + *start.kill_after)) {
      child.send_signal(start.kill_signal);
      signalled = true;
    }
    const quendrel::ChildEnd end = child.wait(started + start.time_limit);
    if (end.how == quendrel::ChildEnd::How::TimedOut) {
      ADD_FAILURE() << start.program.string() << " hung and was killed";
    }
    run.killed =
        signalled && end.how == quendrel::ChildEnd::How::Signalled && end.code == start.kill_signal;
    run.exited = end.how == quendrel::ChildEnd::How::Exited;
    run.status = run.exited ? end.code : -1;
    run.error_output = end.error_output;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "cannot start " << start.program.string() << ": " << e.what();
    return run;
  }
  run.output = output.read();
  return run;
}

fs::path built_program() {
  const char* dir = std::getenv("QUENDREL_TEST_BIN_DIR");
  if (dir == nullptr || *dir == '\0') return {};
  return fs::path(dir) / "Quendrel_Config";
}

}  // namespace testing_support
