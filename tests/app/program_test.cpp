#include "app/program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "core/error_dispatch.h"
#include "core/identity.h"
#include "platform/toolkit.h"
#include "support/program_process.h"
#include "support/scripted_toolkit.h"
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

TEST(UnknownRunModeNote, NamesAValueThatIsNeitherIntegratedNorSilent) {
  struct Case {
    const char* command_line;
    const char* note;  // nullptr: none
  } cases[] = {
      {"/EXTERNAL=SILNET",
       "run mode \"SILNET\" (EXTERNAL) is neither Z4RCFG nor SILENT; this is a standalone run"},
      {"/external=z4rcgf /LOGFILE=C:\\x.txt",
       "run mode \"Z4RCGF\" (EXTERNAL) is neither Z4RCFG nor SILENT; this is a standalone run"},
      {"/EXTERNAL=",
       "run mode \"\" (EXTERNAL) is neither Z4RCFG nor SILENT; this is a standalone run"},
      {"/EXTERNAL=SILENT", nullptr},
      {"/external=z4rcfg /LOGFILE=C:\\x.txt", nullptr},
      {"", nullptr},
      {"/EXTERNAL", nullptr},  // no value at all: the load sequence reports that itself
  };
  TempDrives drives("C");
  quendrel::ScriptedToolkit boxes;
  quendrel::ScopedToolkit use(boxes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    TestProgram program("C:\\HMI\\Line1\\Quendrel\\Quendrel_Config", c.command_line);
    std::optional<std::string> note = unknown_run_mode_note(c.command_line);
    EXPECT_EQ(note.value_or("(none)"), c.note != nullptr ? c.note : "(none)");
    EXPECT_EQ(ReportedFailureCount(), 0);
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
      // Platforms that draw nowhere: a box there could never be answered.
      {nullptr, nullptr, "offscreen", false},
      {nullptr, nullptr, "minimal", false},
      {nullptr, nullptr, "offscreen:fontengine=freetype", false},
      {":0", "wayland-0", "offscreen", false},
      {":0", nullptr, "minimal;xcb", false},
      // Only the first platform is taken when it works; a fallback is judged once Qt has chosen.
      {":0", nullptr, "xcb;offscreen", true},
      {nullptr, nullptr, "wayland;offscreen", false},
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
  // Every case ends within seconds; a box waiting for an answer would be a hang.
  start.time_limit = std::chrono::seconds(30);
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
      // Here the first box (no program.ini, no .cfg) would wait for ever.
      {"offscreen", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, "cannot start: no display available"},
      {"minimal", {}, {{"QT_QPA_PLATFORM", "minimal"}}, "cannot start: no display available"},
      {"offscreen with a display named",
       {"/EXTERNAL=Z4RCFG", "/LOGFILE=C:\\log.txt"},
       {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":987"}},
       "cannot start: no display available"},
      // Qt would abort at the first box.
      {"a frame buffer that is not there",
       {},
       {{"QT_QPA_PLATFORM", "linuxfb:fb=/dev/fb987"}, {"DISPLAY", ":987"}},
       "cannot start: the window platform linuxfb found no screen"},
      {"a fallback to offscreen",
       {},
       {{"QT_QPA_PLATFORM", "wayland;offscreen"}, {"WAYLAND_DISPLAY", "wayland-987"}},
       "cannot start: no display available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessRun run = run_program_process(c.arguments, c.variables, scratch_.base());
    EXPECT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(run.status, exitstatus::kCannotStart) << run.error_output;
    EXPECT_NE(run.error_output.find(c.message), std::string::npos) << run.error_output;
    EXPECT_NE(run.error_output.find("/EXTERNAL=SILENT"), std::string::npos) << run.error_output;
    // Nothing of the project was touched: no error log, no language file.
    EXPECT_FALSE(fs::exists(scratch_.base() / "C" / "HMI" / "Z4Rcfglog.txt"));
    EXPECT_FALSE(fs::exists(scratch_.base() / "C" / "HMI" / "Quendrel" / "Quendrel_Config.ini"));
  }
}

// A value the whole run depends on that holds a typo is refused before anything is touched.
TEST_F(ProgramStart, AMalformedLockTimeoutCannotStart) {
  ProcessRun run = run_program_process({"/EXTERNAL=SILENT"},
                                       {{"QUENDREL_LOCK_TIMEOUT_SECONDS", "abc"}}, scratch_.base());
  EXPECT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kCannotStart) << run.error_output;
  EXPECT_EQ(run.error_output,
            "Quendrel_Config: cannot start: QUENDREL_LOCK_TIMEOUT_SECONDS=\"abc\" is not a whole "
            "number of seconds from 0 to 31622400\n");
  EXPECT_FALSE(fs::exists(scratch_.base() / "C" / "HMI" / "Quendrel" / "Quendrel.lock"));
}

// A typo in the run mode is named, and the run is what the command line makes it: here a
// standalone run, which without a display cannot start.
TEST_F(ProgramStart, AnUnknownRunModeIsNamedOnStandardError) {
  ProcessRun run = run_program_process({"/EXTERNAL=SILNET"}, {}, scratch_.base());
  EXPECT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kCannotStart) << run.error_output;
  EXPECT_EQ(run.error_output.rfind("Quendrel_Config: run mode \"SILNET\" (EXTERNAL) is neither "
                                   "Z4RCFG nor SILENT; this is a standalone run\n"
                                   "Quendrel_Config: cannot start: no display available",
                                   0),
            0u)
      << run.error_output;
}

// A program installed without its window module (a copy on its own) cannot show itself; it must
// say so and end as a run that cannot start, while a silent run, which needs no window, works.
TEST_F(ProgramStart, WithoutItsWindowModuleOnlyAShownRunCannotStart) {
  fs::path copy = scratch_.base() / "C" / "HMI" / "Quendrel" / "Quendrel_Config";
  fs::create_directories(copy.parent_path());
  fs::copy_file(testing_support::built_program(), copy);
  auto run = [&](std::vector<std::string> arguments, std::map<std::string, std::string> extra) {
    ProcessStart start;
    start.program = copy;
    start.arguments = std::move(arguments);
    start.removed = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    start.time_limit = std::chrono::seconds(30);
    start.variables = {{"QUENDREL_DRIVES", "C=" + (scratch_.base() / "C").string()},
                       {"XDG_STATE_HOME", (scratch_.base() / "state").string()}};
    start.variables.insert(extra.begin(), extra.end());
    return testing_support::run_process(start);
  };
  ProcessRun shown = run({}, {{"DISPLAY", ":987"}});
  EXPECT_TRUE(shown.exited) << shown.error_output;
  EXPECT_EQ(shown.status, exitstatus::kCannotStart) << shown.error_output;
  EXPECT_NE(shown.error_output.find("cannot start: the window module "), std::string::npos)
      << shown.error_output;
  EXPECT_NE(shown.error_output.find("quendrel-window.so could not be loaded"), std::string::npos)
      << shown.error_output;

  ProcessRun silent = run({"/EXTERNAL=SILENT"}, {});
  EXPECT_TRUE(silent.exited) << silent.error_output;
  EXPECT_NE(silent.status, exitstatus::kCannotStart) << silent.error_output;
  EXPECT_EQ(silent.error_output.find("window module"), std::string::npos) << silent.error_output;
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
