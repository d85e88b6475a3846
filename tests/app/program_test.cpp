#include "app/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/identity.h"
#include "errors/error_dispatch.h"
#include "platform/toolkit.h"
#include "support/temp_drive.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::TempDrives;
using testing_support::TestProgram;

TEST(SilentRunRequested, AgreesWithTheRunModeWithoutReportingAnything) {
  const char* command_lines[] = {
      "/EXTERNAL=SILENT",
      "/external=silent",
      "/EXTERNAL SILENT /LOGFILE=C:\\x.txt",
      "/EXTERNAL= SILENT ",
      "/EXTERNAL=Z4RCFG /LOGFILE=C:\\x.txt",
      "/EXTERNAL=SILENTLY",
      "/LOGFILE=C:\\EXTERNAL\\SILENT",  // the first occurrence of the keyword counts
      "/EXTERNAL=",
      "/EXTERNAL",  // at the very end: no value
      "EXTERNAL",
      "",
  };
  TempDrives drives("C");
  quendrel::ScriptedToolkit boxes;
  quendrel::ScopedToolkit use(boxes);
  for (const char* command_line : command_lines) {
    SCOPED_TRACE(command_line);
    TestProgram program("C:\\HMI\\Line1\\Quendrel\\Quendrel_Config", command_line);
    bool requested = silent_run_requested(command_line);
    EXPECT_EQ(ReportedFailureCount(), 0);
    EXPECT_FALSE(SilentMode);  // the flags stay false until the load sequence sets them
    GetStartModeIntegrated();
    EXPECT_EQ(requested, SilentMode);
  }
}

TEST(DisplayAvailable, ADisplayServerOrAPlatformThatNeedsNone) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* platform;
    bool available;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},
      {"", "", "", false},
      {":0", nullptr, nullptr, true},
      {nullptr, "wayland-0", nullptr, true},
      {nullptr, nullptr, "offscreen", true},
      {nullptr, nullptr, "minimal", true},
      {nullptr, nullptr, "offscreen:fontengine=freetype", true},
      {nullptr, nullptr, "wayland;offscreen", true},
      {nullptr, nullptr, "xcb", false},
      {nullptr, nullptr, "off", false},
      {":1", nullptr, "xcb", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_available(c.display, c.wayland, c.platform), c.available)
        << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
        << (c.platform ? c.platform : "-");
  }
}

// The program run as a separate process, with the display variables of the case only.
struct ProcessRun {
  bool exited = false;  // false: killed by a signal (a crash) or hung
  int status = -1;
  std::string error_output;
};

ProcessRun run_program_process(const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& variables,
                               const fs::path& scratch) {
  const char* bin_dir = std::getenv("QUENDREL_TEST_BIN_DIR");
  fs::path program = fs::path(bin_dir != nullptr ? bin_dir : "") / "Quendrel_Config";

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" ||
        name == "QUENDREL_DRIVES" || name == "XDG_STATE_HOME")
      continue;
    env.push_back(entry);
  }
  // Whatever the program writes lands in the scratch folder.
  env.push_back("QUENDREL_DRIVES=C=" + (scratch / "C").string());
  env.push_back("XDG_STATE_HOME=" + (scratch / "state").string());
  for (const auto& [name, value] : variables) env.push_back(name + "=" + value);

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  fs::path errors = scratch / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ProcessRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return run;
  }

  int wait_status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(pid, &wait_status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &wait_status, 0);
      ADD_FAILURE() << "the program hung";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.exited = WIFEXITED(wait_status);
  run.status = run.exited ? WEXITSTATUS(wait_status) : -1;
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  run.error_output = text.str();
  return run;
}

class ProgramStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QUENDREL_TEST_BIN_DIR") == nullptr)
      GTEST_SKIP() << "QUENDREL_TEST_BIN_DIR is not set (run through ctest)";
  }
  TempDrives scratch_{"C"};
};

TEST_F(ProgramStart, AnInteractiveRunWithoutDisplayCannotStart) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> variables;
    const char* message;
  } cases[] = {
      {"standalone, no display at all", {}, {}, "cannot start: no display available"},
      {"integrated, no display at all",
       {"/EXTERNAL=Z4RCFG", "/LOGFILE=C:\\log.txt"},
       {},
       "cannot start: no display available"},
      {"a display that is not there",
       {},
       {{"DISPLAY", ":987"}},
       "cannot start: the display could not be opened"},
      {"a Wayland display that is not there",
       {},
       {{"WAYLAND_DISPLAY", "wayland-987"}},
       "cannot start: the display could not be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessRun run = run_program_process(c.arguments, c.variables, scratch_.base());
    EXPECT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(run.status, exitstatus::kCannotStart) << run.error_output;
    EXPECT_NE(run.error_output.find(c.message), std::string::npos) << run.error_output;
  }
}

TEST_F(ProgramStart, ASilentRunNeedsNoDisplayServer) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> variables;
  } cases[] = {
      {"no display at all", {}},
      {"a display that is not there", {{"DISPLAY", ":987"}}},
      {"a platform that needs a display server", {{"QT_QPA_PLATFORM", "xcb"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessRun run = run_program_process({"/EXTERNAL=SILENT"}, c.variables, scratch_.base());
    EXPECT_TRUE(run.exited) << run.error_output;
    EXPECT_NE(run.status, exitstatus::kCannotStart) << run.error_output;
    EXPECT_EQ(run.error_output.find("cannot start"), std::string::npos) << run.error_output;
    EXPECT_EQ(run.error_output.find("xcb"), std::string::npos) << run.error_output;
  }
}

}  // namespace
