// --help and --version of the built program, started as a user starts it: from inside a
// project's component folder, through the link placed there. They answer before anything else
// happens, so the project stays as it was to the byte (no log, no lock file, no language file);
// among other words they are an ordinary run.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "reliability/program_on_project.h"
#include "support/db_fixture.h"

namespace reliability {
namespace {

using testing_support::preset_table;
using testing_support::source_defs;

// Everything below a folder: each entry's path, kind, mode and modification time, a file's
// bytes and a link's target. A file written with the same bytes, or one created and removed
// again, still shows in the times.
std::string tree_state(const fs::path& folder) {
  std::string state;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
    const fs::file_status status = e.symlink_status();
    state += fs::relative(e.path(), folder).string() + " " +
             std::to_string(static_cast<int>(status.type())) + " " +
             std::to_string(static_cast<int>(status.permissions()));
    if (e.is_symlink()) {
      state += " -> " + fs::read_symlink(e.path()).string() + "\n";
      continue;
    }
    state += " " + std::to_string(e.last_write_time().time_since_epoch().count()) + "\n";
    if (e.is_regular_file()) state += testing_support::file_bytes(e.path()) + "\n";
  }
  return state;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// A project a silent run completes on, and its program started from the component folder as
// "./Quendrel_Config" with no display of any kind and a home inside the scratch folder.
struct ProjectWithProgram {
  ProjectWithProgram() {
    p.project.program_ini({"Press1"});
    p.project.cfg({.for_machine = {{1, "true"}}});
    p.project.source_mdb({source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
                          preset_table("Source_PRESET_DEFS",
                                       {{"10", "###machine", "REAL", "1", "Speed", "1", "False",
                                         "0", "Speed", "Main", "0", "100", "10", "90", "1"}})});
    p.project.component_mdb(
        {preset_table("PRESET_DEFS", {{"1", "Press1", "REAL", "1", "Press1.Speed", "1", "False",
                                       "0", "Speed", "Main", "1", "99", "20", "80", "7"}})});
  }

  ProcessStart start(const std::vector<std::string>& arguments) const {
    ProcessStart start = p.silent_start();
    start.program = "./Quendrel_Config";
    start.arguments = arguments;
    start.working_directory = p.host(HmiProject::kComponentDir);
    const fs::path base = p.project.drives.base();
    start.variables["HOME"] = (base / "home").string();
    start.variables["XDG_STATE_HOME"] = (base / "state").string();
    return start;
  }

  ProgramOnProject p;
};

TEST(InformationOptions, AnswerWithoutDisplayAndLeaveTheProjectAsItWas) {
  RELIABILITY_NEEDS_PROGRAM();
  struct Case {
    const char* option;
    const char* first_line;
  } cases[] = {
      {"--help", "Usage: Quendrel_Config [/EXTERNAL=Z4RCFG /LOGFILE=<path> | /EXTERNAL=SILENT]"},
      {"--version", "Quendrel_Config 1.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ProjectWithProgram project;
    const fs::path scratch = project.p.project.drives.base();
    const std::string before = tree_state(scratch);

    ProcessRun run = testing_support::run_process(project.start({c.option}));

    ASSERT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(run.status, exitstatus::kDone) << run.error_output;
    EXPECT_EQ(first_line(run.output), c.first_line);
    EXPECT_EQ(run.error_output, "");
    EXPECT_EQ(tree_state(scratch), before);
  }
}

TEST(InformationOptions, AmongOtherWordsTheyAreAnOrdinaryRun) {
  RELIABILITY_NEEDS_PROGRAM();
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message = "cannot start: no display available";
  } cases[] = {
      // A silent run: it works on the project and records its edit.
      {{"--help", "/EXTERNAL=SILENT"}, exitstatus::kDone},
      {{"--version", "/external=silent"}, exitstatus::kDone},
      // A standalone run, which needs a display that is not there.
      {{"--help", "x"}, exitstatus::kCannotStart},
      // After the first keyword word they are options placed after the keywords: bad use.
      {{"/EXTERNAL=SILENT", "--version"}, exitstatus::kCannotStart, "options stand first"},
      {{"--version", "--help"}, exitstatus::kCannotStart, "options stand first"},
      // Any other word starting with "--" before the keywords is an option we do not know.
      {{"--HELP"}, exitstatus::kCannotStart, "unknown option --HELP"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    ProjectWithProgram project;

    ProcessRun run = testing_support::run_process(project.start(c.arguments));

    ASSERT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(run.status, c.status) << run.error_output << project.p.project.fault_log();
    EXPECT_EQ(run.output.find("Usage:"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Quendrel_Config 1.0.1"), std::string::npos) << run.output;
    const std::string cfg = project.p.project.drives.read(HmiProject::kCfg);
    if (c.status == exitstatus::kDone) {
      EXPECT_NE(cfg.find("S_Prog=1.0.1 - Standalone"), std::string::npos) << cfg;
    } else {
      EXPECT_NE(run.error_output.find(c.message), std::string::npos) << run.error_output;
    }
  }
}

// Command lines the program does not understand are refused before anything is looked at: a
// first word starting with "-" that is no option, and an option after the keywords, which the
// run would otherwise read as part of a keyword's value (a real run where a preview was asked
// for). Status 4, a message saying that options stand first, and the project to the byte and
// time as it was.
TEST(InformationOptions, ACommandLineItDoesNotUnderstandTouchesNothing) {
  RELIABILITY_NEEDS_PROGRAM();
  const std::vector<std::vector<std::string>> cases = {
      {"-n", "/EXTERNAL=SILENT"},
      {"-"},
      {"/EXTERNAL=SILENT", "--dry-run"},
      {"/external=silent", "--DRY-RUN"},
      {"--dry-run", "/EXTERNAL=SILENT", "--dry-run"},
      {"/EXTERNAL=SILENT", "--history"},
      {"/EXTERNAL=SILENT", "--project", "."},
      {"--project", "..", "/EXTERNAL=SILENT", "--restore"},
      {"--dry-run", "-n", "/EXTERNAL=SILENT"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    std::string shown;
    for (const std::string& a : arguments) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    ProjectWithProgram project;
    const std::string before = tree_state(project.p.project.drives.base());

    ProcessRun run = testing_support::run_process(project.start(arguments));

    ASSERT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(run.status, exitstatus::kCannotStart) << run.error_output;
    EXPECT_NE(run.error_output.find("options stand first"), std::string::npos) << run.error_output;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(tree_state(project.p.project.drives.base()), before);
  }
}

// A host folder whose name holds a backslash would be read as several Windows folders:
// ".../HMI/Evil\..\Line1" as the project Line1 beside it. Given with --project or holding the
// placed program, it is refused before any file is looked at: status 4, a message, and both
// projects to the byte and time as they were.
TEST(InformationOptions, AFolderNameWithABackslashIsNoProject) {
  RELIABILITY_NEEDS_PROGRAM();
  ProjectWithProgram project;
  const fs::path evil = project.p.host("C:\\HMI") / "Evil\\..\\Line1";
  fs::create_directories(evil / "Quendrel");
  fs::create_symlink(testing_support::built_program(), evil / "Quendrel" / "Quendrel_Config");
  struct Case {
    const char* name;
    fs::path program;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"project option", "./Quendrel_Config", {"--project", evil.string(), "/EXTERNAL=SILENT"}},
      {"dry run of it", "./Quendrel_Config", {"--project", evil.string(), "--dry-run"}},
      {"its restore", "./Quendrel_Config", {"--project", evil.string(), "--restore"}},
      {"placed program", evil / "Quendrel" / "Quendrel_Config", {"/EXTERNAL=SILENT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = tree_state(project.p.project.drives.base());
    ProcessStart start = project.start(c.arguments);
    start.program = c.program;

    ProcessRun run = testing_support::run_process(start);

    ASSERT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(run.status, exitstatus::kCannotStart) << run.error_output;
    EXPECT_NE(run.error_output.find("cannot start: the folder "), std::string::npos)
        << run.error_output;
    EXPECT_NE(run.error_output.find("has a backslash in the name \"Evil\\..\\Line1\""),
              std::string::npos)
        << run.error_output;
    EXPECT_EQ(tree_state(project.p.project.drives.base()), before);
  }
}

// With Z: mapped to a folder of its own, a project below no mapped drive has no Windows path:
// read as the folder of the same name on Z:, it would be another project. A run of the program
// placed there, and its dry run, are refused before any file is looked at: status 4, a message
// naming the drive map, and the project as it was.
TEST(InformationOptions, AProjectBelowNoDriveIsNoProject) {
  RELIABILITY_NEEDS_PROGRAM();
  ProjectWithProgram project;
  const fs::path base = project.p.project.drives.base();
  fs::create_directories(base / "Z");
  const fs::path hmi = project.p.host("C:\\HMI");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"/EXTERNAL=SILENT"}, std::vector<std::string>{"--dry-run"}}) {
    SCOPED_TRACE(arguments.front());
    const std::string before = tree_state(hmi);
    ProcessStart start = project.start(arguments);
    start.variables["QUENDREL_DRIVES"] = "Z=" + (base / "Z").string();

    ProcessRun run = testing_support::run_process(start);

    ASSERT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(run.status, exitstatus::kCannotStart) << run.error_output;
    EXPECT_NE(run.error_output.find("lies on no drive of QUENDREL_DRIVES"), std::string::npos)
        << run.error_output;
    EXPECT_EQ(tree_state(hmi), before);
    EXPECT_TRUE(fs::is_empty(base / "Z"));
  }
}

}  // namespace
}  // namespace reliability
