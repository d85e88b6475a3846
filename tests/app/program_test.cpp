#include "support/scripted_toolkit.h"
#include "app/program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "core/identity.h"
#include "core/error_dispatch.h"
#include "platform/toolkit.h"
#include "support/program_process.h"
#include "support/temp_drive.h"
#include "support/test_program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessRun;
using testing_support::ProcessStart;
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

// The program run as a separate process, with the display variables of the case only. It lies
// in a component folder of the scratch drive C: (a link to the built program), so whatever it
// writes, its logs and its language file included, lands in the scratch folder.
ProcessRun run_program_process(const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& variables,
                               const fs::path& scratch) {
  fs::path program = scratch / "C" / "HMI" / "Quendrel" / "Quendrel_Config";
  if (!fs::is_symlink(program)) {
    fs::create_directories(program.parent_path());
    fs::create_symlink(testing_support::built_program(), program);
  }
  ProcessStart start;
  start.program = program;
  start.arguments = arguments;
  start.removed = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  start.variables = {{"QUENDREL_DRIVES", "C=" + (scratch / "C").string()},
                     {"XDG_STATE_HOME", (scratch / "state").string()}};
  for (const auto& [name, value] : variables) start.variables[name] = value;
  return testing_support::run_process(start);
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
