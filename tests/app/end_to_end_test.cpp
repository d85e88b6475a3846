// The real program, run silently as automation runs it, on small HMI projects laid out on
// scratch drives. The program is placed in the component's folder as a link to the built binary,
// so that it finds the project from where it lies, as a copy placed there would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "platform/process_identity.h"
#include "settings/edit_record.h"
#include "support/db_fixture.h"
#include "support/program_process.h"
#include "support/project_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Column;
using testing_support::HmiProject;
using testing_support::Lines;
using testing_support::preset_table;
using testing_support::ProcessRun;
using testing_support::ProcessStart;
using testing_support::Rows;
using testing_support::RunMode;
using testing_support::source_defs;
using testing_support::Table;

const Rows kTemplate = {
    {"10", "###machine", "REAL", "1", "Speed", "1", "False", "0", "Speed of ###machine", "Main",
     "0", "100", "10", "90", "1"},
    {"20", "###machine", "INT", "1", "Pressure", "1", "False", "4", "Pressure", "Main", "0", "250",
     "5", "200", "1"},
};

// The previous run's rows, with limits and a password changed on the machine since.
const Rows kOldRows = {
    {"1", "Press1", "REAL", "1", "Press1.Speed", "1", "False", "0", "Speed of Press1", "Main", "1",
     "99", "20", "80", "7"},
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::built_program().empty())
      GTEST_SKIP() << "QUENDREL_TEST_BIN_DIR is not set (run through ctest)";
    // The program lies in the component's folder, as the HMI places it.
    program_ = project_.drives.host(HmiProject::kComponentDir) / "Quendrel_Config";
    fs::create_symlink(testing_support::built_program(), program_);
  }

  // A project that a run can work on: machine Press1, enabled; the template; the old database.
  void complete_project() {
    project_.program_ini({"Press1"});
    project_.cfg({.for_machine = {{1, "true"}}});
    project_.source_mdb({source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
                         preset_table("Source_PRESET_DEFS", kTemplate)});
    project_.component_mdb({preset_table("PRESET_DEFS", kOldRows)});
  }

  // Runs the program silently, with no display of any kind. The environment's first entry is a
  // secret, as it can be under cron, systemd or CI: the edit record must not carry it.
  ProcessRun run_silent() {
    ProcessStart start;
    start.program = program_;
    start.arguments = {"/EXTERNAL=SILENT"};
    start.removed = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    start.first_entry = "AWS_SECRET=hunter2";
    start.working_directory = project_.drives.host(HmiProject::kProjectDir);
    return testing_support::run_process(start);
  }

  std::string component_mdb_bytes() const {
    return project_.drives.read(HmiProject::kComponentMdb);
  }

  HmiProject project_{RunMode::Silent};
  fs::path program_;
};

TEST_F(EndToEnd, SilentRunReplacesTheComponentDatabaseAndRecordsTheEdit) {
  complete_project();
  // The source database's last-write time is given back after the run (whole seconds: file
  // times pass through the 100 ns steps of Windows file times).
  fs::path source = project_.drives.host(HmiProject::kSourceMdb);
  fs::file_time_type source_time = std::chrono::floor<std::chrono::seconds>(
      fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
  fs::last_write_time(source, source_time);

  ProcessRun run = run_silent();

  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kDone) << run.error_output;
  // Nothing shown, nothing printed but the last line: a box would have gone to stderr.
  EXPECT_EQ(run.error_output.find('\n'), run.error_output.size() - 1) << run.error_output;
  EXPECT_EQ(run.error_output.rfind("Quendrel_Config: replaced ", 0), 0) << run.error_output;
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(project_.rows(HmiProject::kComponentMdb, "PRESET_DEFS"),
            (Rows{
                {"1", "Press1", "REAL", "1", "Press1.Speed", "1", "False", "0", "Speed of Press1",
                 "Main", "1", "99", "20", "80", "7"},
                {"2", "Press1", "INT", "1", "Press1.Pressure", "1", "False", "4", "Pressure",
                 "Main", "0", "250", "5", "200", "1"},
            }));
  // The component database is now a copy of the source database, templates included.
  EXPECT_EQ(project_.rows(HmiProject::kComponentMdb, "Source_PRESET_DEFS"), kTemplate);
  EXPECT_EQ(fs::last_write_time(source), source_time);
  // The editor is the user who ran the program (the same as this test's), never a value of the
  // environment: "hunter2" would be 6D7A73796A7737.
  std::string cfg = project_.drives.read(HmiProject::kCfg);
  EXPECT_NE(cfg.find("[Info]\r\nS_Prog=1.0.1 - Standalone\r\nS_Editor=" +
                     quendrel::encode_editor(quendrel::login_name()) + "\r\n"),
            std::string::npos)
      << cfg;
  EXPECT_EQ(cfg.find("6D7A73796A7737"), std::string::npos) << cfg;
  // The language file beside the program lists the window's texts.
  EXPECT_TRUE(project_.drives.exists("C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.ini"));
  EXPECT_EQ(project_.error_log(), "");
  EXPECT_EQ(project_.fault_log(), "");
}

TEST_F(EndToEnd, SilentRunWithFailuresLogsThemAndEndsWithStatus3) {
  complete_project();
  project_.program_ini({});  // the project lists no machine
  const std::string old_database = component_mdb_bytes();

  ProcessRun run = run_silent();

  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kDoneWithFailures) << run.error_output;
  EXPECT_EQ(run.error_output.rfind("Quendrel_Config: kept ", 0), 0) << run.error_output;
  // The window set-up finds no machine in each of its two walks; generation finds no machine 1,
  // so the new table is empty and the component database, with the machine's values, is kept.
  Lines reports = project_.reports();
  EXPECT_EQ(reports, (Lines{"Quendrel_Config / SetupUserInterFace (Nr. 9)",
                            "Quendrel_Config / SetupUserInterFace (Nr. 9)",
                            "Quendrel_Config / CreateRecordSets (Nr. 9)",
                            "Quendrel_Config / WorkOnMDB (Nr. 75)"}));
  EXPECT_EQ(component_mdb_bytes(), old_database);
  // Every report reached the fault log too, in the same order, and the run went to its end.
  std::string faults = project_.fault_log();
  size_t entries = 0;
  for (size_t at = 0;
       (at = faults.find("! Fault Quendrel_Config: Unexpected error!", at)) != std::string::npos;
       ++at) {
    ++entries;
  }
  EXPECT_EQ(entries, reports.size()) << faults;
  EXPECT_NE(project_.drives.read(HmiProject::kCfg).find("S_Prog=1.0.1 - Standalone"),
            std::string::npos);
}

TEST_F(EndToEnd, MissingConfigurationFileGivesOneFaultMessageAndEndsWithStatus1) {
  complete_project();
  fs::remove(project_.drives.host(HmiProject::kCfg));
  std::string old_database = component_mdb_bytes();

  ProcessRun run = run_silent();

  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kEnded) << run.error_output;
  EXPECT_EQ(run.error_output.rfind("Quendrel_Config: kept ", 0), 0) << run.error_output;
  EXPECT_EQ(project_.fault_log(),
            "! Fault Quendrel_Config: File not found: \n\rC:\\HMI\\LINE1\\QUENDREL\\QUENDREL.CFG"
            "\r\n");
  EXPECT_EQ(project_.error_log(), "");
  // The run ended before the component database was replaced, and no configuration file was
  // made up.
  EXPECT_EQ(component_mdb_bytes(), old_database);
  EXPECT_FALSE(project_.drives.exists(HmiProject::kCfg));
}

TEST_F(EndToEnd, NoComponentSourceDatabaseChangesNoDatabase) {
  complete_project();
  fs::remove(project_.drives.host(HmiProject::kSourceMdb));
  std::string old_database = component_mdb_bytes();

  ProcessRun run = run_silent();

  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kDone) << run.error_output;
  EXPECT_EQ(run.error_output, "Quendrel_Config: kept " +
                                  project_.drives.host(HmiProject::kComponentMdb).string() +
                                  " as it was\n");
  EXPECT_EQ(component_mdb_bytes(), old_database);
  EXPECT_FALSE(project_.drives.exists(HmiProject::kSourceMdb));
  EXPECT_EQ(project_.error_log(), "");
  EXPECT_EQ(project_.fault_log(), "");
  // The closing action still records the run.
  EXPECT_NE(project_.drives.read(HmiProject::kCfg).find("S_Prog=1.0.1 - Standalone"),
            std::string::npos);
}

TEST_F(EndToEnd, FractionalLimitsAndPasswordAreCarriedOverAsTheExactReals) {
  // A component whose password is a DOUBLE too; limits and password set on the machine with
  // fractions, one of them with the fifteen significant digits a DOUBLE holds.
  std::vector<Column> columns = testing_support::preset_columns();
  columns[14].type = "DOUBLE";
  project_.program_ini({"Press1"});
  project_.cfg({.for_machine = {{1, "true"}}});
  project_.source_mdb({source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
                       Table{"Source_PRESET_DEFS", columns, kTemplate}});
  project_.component_mdb(
      {Table{"PRESET_DEFS",
             columns,
             {{"1", "Press1", "REAL", "1", "Press1.Speed", "1", "False", "0", "Speed of Press1",
               "Main", "-0.25", "12.5", "0.1", "99.1234567890123", "7.5"}}}});

  ProcessRun run = run_silent();

  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kDone) << run.error_output << project_.fault_log();
  EXPECT_EQ(project_.rows(HmiProject::kComponentMdb,
                          "SELECT var_name, abs_min, abs_max, min, max, pass FROM PRESET_DEFS"),
            (Rows{{"Press1.Speed", "-0.25", "12.5", "0.1", "99.1234567890123", "7.5"},
                  {"Press1.Pressure", "0", "250", "5", "200", "1"}}));
  // Stored as SQLite reals, each the very double its decimal text names.
  EXPECT_EQ(project_.rows(HmiProject::kComponentMdb,
                          "SELECT typeof(abs_min) || typeof(abs_max) || typeof(min) || "
                          "typeof(max) || typeof(pass), abs_min = -0.25 AND abs_max = 12.5 AND "
                          "min = 0.1 AND max = 99.1234567890123 AND pass = 7.5 "
                          "FROM PRESET_DEFS WHERE ID = 1"),
            (Rows{{"realrealrealrealreal", "1"}}));
  EXPECT_EQ(project_.error_log(), "");
}

}  // namespace

// The one history entry a run made (the only .mdb in the history folder), as a host path.
fs::path only_history_entry(const HmiProject& project, const std::string& other = "") {
  fs::path found;
  const fs::path folder = project.drives.host("C:\\HMI\\Line1\\Quendrel\\History");
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".mdb" && entry.path().filename() != other) {
      EXPECT_TRUE(found.empty()) << "more than one history entry";
      found = entry.path();
    }
  }
  return found;
}

// A run that shows nothing ends with one line on stderr saying what happened, in host paths a
// shell can open; the logs and the status stay what they are without it.
TEST_F(EndToEnd, RunThatShowsNothingEndsWithOneLineSayingWhatHappened) {
  const std::string mdb = project_.drives.host(HmiProject::kComponentMdb).string();
  const std::string report = project_.drives.host("C:\\HMI\\Line1\\Quendrel_Takeover.txt").string();
  const std::string fault_log = project_.drives.host(HmiProject::kFaultLog).string();
  auto replaced = [&](const std::string& counts) {
    return "Quendrel_Config: replaced " + mdb + ": " + counts + "; report " + report +
           "; replaced database kept as " + only_history_entry(project_).string() + "\n";
  };
  struct Case {
    std::string name;
    std::function<void()> change;  // to the complete project
    std::vector<std::string> arguments;
    int status;
    std::function<std::string()> line;
    std::string report_warning;  // the takeover report's header line; "" when none
  };
  const std::vector<Case> cases = {
      {"replaced",
       [] {},
       {},
       exitstatus::kDone,
       [&] { return replaced("2 rows, 1 value carried over, 0 dropped"); },
       ""},
      {"kept after failures",
       [&] { project_.program_ini({}); },
       {},
       exitstatus::kDoneWithFailures,
       [&] {
         return "Quendrel_Config: kept " + mdb + " as it was: 4 failures reported, see " +
                fault_log + "\n";
       },
       ""},
      {"ended early",
       [&] { fs::remove(project_.drives.host(HmiProject::kCfg)); },
       {},
       exitstatus::kEnded,
       [&] {
         return "Quendrel_Config: kept " + mdb + " as it was: 1 failure reported, see " +
                fault_log + "\n";
       },
       ""},
      {"dry run",
       [] {},
       {"--dry-run"},
       exitstatus::kDone,
       [&] {
         return "Quendrel_Config: dry run, nothing was changed: would replace " + mdb +
                ": 2 rows, 1 value carried over, 0 dropped\n";
       },
       ""},
      // A configuration file that enables no machine, and a machine without a name: the run
      // carries nothing over, and says so.
      {"no ForMachine1",
       [&] { project_.cfg({}); },
       {},
       exitstatus::kDone,
       [&] {
         return replaced(
             "0 rows, 0 values carried over, 1 dropped (the machine's only value was dropped)");
       },
       "Warning: the machine's only value was dropped\r\n"},
      {"no MachineName",
       [&] {
         project_.drives.write(HmiProject::kProgramIni,
                               "[Project]\r\nNumberOfMachines=1\r\n[Machine1]\r\n");
       },
       {},
       exitstatus::kDone,
       [&] {
         return replaced(
             "2 rows, 0 values carried over, 1 dropped (the machine's only value was dropped)");
       },
       "Warning: the machine's only value was dropped\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(project_.drives.host("C:\\HMI\\Line1\\Quendrel\\History"));
    fs::remove(project_.drives.host(HmiProject::kFaultLog));
    fs::remove(project_.drives.host("C:\\HMI\\Line1\\Quendrel_Takeover.txt"));
    complete_project();
    c.change();
    ProcessStart start;
    start.program = program_;
    start.arguments = c.arguments;
    start.arguments.emplace_back("/EXTERNAL=SILENT");
    start.removed = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    start.working_directory = project_.drives.host(HmiProject::kProjectDir);
    ProcessRun run = testing_support::run_process(start);
    ASSERT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(run.status, c.status) << run.error_output;
    // The dry run's log entries come first on stderr; the line is the last.
    std::string last = run.error_output;
    if (size_t end = last.rfind('\n', last.size() - 2); end != std::string::npos)
      last.erase(0, end + 1);
    EXPECT_EQ(last, c.line());
    if (!c.report_warning.empty()) {
      EXPECT_NE(
          project_.drives.read("C:\\HMI\\Line1\\Quendrel_Takeover.txt").find(c.report_warning),
          std::string::npos);
    }
  }
}

// --restore ends the same way: what was put in place, and where the replaced database is kept.
TEST_F(EndToEnd, RestoreEndsWithOneLineSayingWhatHappened) {
  complete_project();
  ProcessRun first = run_silent();
  ASSERT_EQ(first.status, exitstatus::kDone) << first.error_output;
  const fs::path entry = only_history_entry(project_);
  ProcessStart start;
  start.program = program_;
  start.arguments = {"--restore"};
  start.working_directory = project_.drives.host(HmiProject::kProjectDir);
  ProcessRun restore = testing_support::run_process(start);
  ASSERT_EQ(restore.status, exitstatus::kDone) << restore.error_output;
  const fs::path kept = only_history_entry(project_, entry.filename().string());
  EXPECT_EQ(restore.error_output, "Quendrel_Config: replaced " +
                                      project_.drives.host(HmiProject::kComponentMdb).string() +
                                      " by the history entry " + entry.stem().string() +
                                      ": 1 row; replaced database kept as " + kept.string() + "\n");
}
