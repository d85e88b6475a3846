// The real program, run silently as automation runs it, on small HMI projects laid out on
// scratch drives. The program is placed in the component's folder as a link to the built binary,
// so that it finds the project from where it lies, as a copy placed there would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
  // Nothing shown, nothing printed: a box would have gone to stderr.
  EXPECT_EQ(run.error_output, "");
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
  EXPECT_EQ(run.error_output, "");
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
  EXPECT_EQ(run.error_output, "");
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
  EXPECT_EQ(run.error_output, "");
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
