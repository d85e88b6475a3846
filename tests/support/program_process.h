// Runs a program as a separate process, as automation starts it, and collects what it left:
// exit status, standard output and standard error.
//
//   ProcessRun run = run_process({.program = component_folder / "Quendrel_Config",
//                                 .arguments = {"/EXTERNAL=SILENT"},
//                                 .removed = {"DISPLAY", "WAYLAND_DISPLAY"}});
//   EXPECT_TRUE(run.exited);
//   EXPECT_EQ(run.status, 0) << run.error_output;
//
// The child inherits this process's environment (QUENDREL_DRIVES of a TempDrives included),
// less the removed variables, plus the variables given. A child that outlives the time limit is
// killed and reported as a test failure, so a hang never blocks the test run. The child is
// started by the platform's child-process owner (child_process.h), as the program starts its own:
// standard input /dev/null, no signal blocked or ignored, killed and reaped whatever happens.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessStart {
  std::filesystem::path program;  // run as given: it is also the child's argv[0]
  std::vector<std::string> arguments;
  std::map<std::string, std::string> variables;  // set in the child, replacing inherited ones
  std::vector<std::string> removed;              // inherited variables the child does not get
  // An entry "NAME=value" put first in the child's environment (the program reads its first
  // entry), replacing an inherited variable of that name.
  std::optional<std::string> first_entry;
  std::filesystem::path working_directory;  // empty: this process's current directory
  std::chrono::seconds time_limit{120};
  // When set, the child gets `kill_signal` this long after its start (if it still runs): SIGKILL
  // as a crash or a power cut would stop it, SIGTERM or SIGINT as a shutdown or Ctrl+C would. The
  // run then counts as killed (when that signal ended it), not as a hang.
  std::optional<std::chrono::microseconds> kill_after = std::nullopt;
  int kill_signal = SIGKILL;
};

struct ProcessRun {
  bool exited = false;  // false: it could not start, was killed by a signal (a crash) or hung
  int status = -1;      // the exit status when it exited
  bool killed = false;  // stopped by kill_after before it ended
  std::string output;
  std::string error_output;
};

ProcessRun run_process(const ProcessStart& start);

// The program the build made: $QUENDREL_TEST_BIN_DIR/Quendrel_Config (ctest sets the variable).
// Empty when the variable is unset.
std::filesystem::path built_program();

}  // namespace testing_support
