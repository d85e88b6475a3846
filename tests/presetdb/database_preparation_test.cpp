#include "support/scripted_toolkit.h"
#include "presetdb/database_preparation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/identity.h"
#include "core/error_dispatch.h"
#include "platform/file_io.h"
#include "platform/toolkit.h"
#include "presetdb/preset_tables.h"
#include "settings/file_locations.h"
#include "settings/machine_list.h"
#include "support/db_fixture.h"
#include "support/temp_drive.h"
#include "support/test_program.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

const char* kProgram = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.exe";
const char* kSource = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Source.mdb";
const char* kComponent = "C:\\HMI\\Line1\\Quendrel\\Quendrel.mdb";
const char* kMachineCopy = "D:\\Backup\\Quendrel\\Quendrel.mdb";
const char* kErrorLog = "C:\\HMI\\Line1\\Z4Rcfglog.txt";

// A template row: ID, machine_type, type, part, var_name, category_id, isBitArray,
// offset_or_bitno, text, page_name, abs_min, abs_max, min, max, pass.
Row row(const std::string& id, const std::string& var_name, const std::string& offset,
        const std::string& values = "0,100,0,100,0") {
  return preset_row(
      {id, "Press", "T", "1", var_name, "7", "False", offset, "Text of ###machine", "page"},
      values);
}

std::string values_of(const Row& r) {
  std::string out;
  for (size_t i = 10; i < 15; ++i) out += (i > 10 ? "," : "") + r[i].value_or("null");
  return out;
}

// A small HMI project with machine M1 and a component whose template makes two presets.
struct PreparationTest : ::testing::Test {
  PreparationTest() {
    ExistingMachines.clear();
    drives.write("C:\\HMI\\Line1\\parameter\\z4rconfiguration.ini",
                 "[Common]\r\nNameM1=M1\r\nNameM2=-\r\nSaveAndRestore=D:\\Backup\r\n");
    drives.write(
        "C:\\HMI\\Line1\\parameter\\Program.ini",
        "[Project]\r\nNumberOfMachines=1\r\nVWStudio=false\r\n[Machine1]\r\nMachineName=M1\r\n");
    drives.write("C:\\HMI\\Line1\\Quendrel\\Quendrel.cfg",
                 "[Project]\r\nValidMachines=ALL\r\nForMachine1=true\r\n");
    make_source(
        {source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"},
                      {"visiwinstudio", "Ch_###machine_###Var_Name", "1"}}),
         preset_table("Source_PRESET_DEFS", {row("10", "Speed", "0"), row("20", "Feed", "1")})});
  }
  ~PreparationTest() override { ExistingMachines.clear(); }

  void make_source(const std::vector<Table>& tables) {
    make_database(drives.host(kSource), tables);
  }
  void make_component(const char* path, Rows rows) {
    std::string folder(path);
    drives.make_dir(folder.substr(0, folder.rfind('\\')));
    make_database(drives.host(path), {preset_table("PRESET_DEFS", std::move(rows))});
  }

  // The run as the window's closing action makes it, after the load sequence.
  void run(const std::string& command_line = "") {
    TestProgram mode(kProgram, command_line);
    GetStartModeIntegrated();
    GetExistingMachines(GetZ4RConfigurationIniPath());
    WorkOnMDB();
    failures = ReportedFailureCount();
  }

  Rows component_rows() { return read_rows(drives.lookup(kComponent), "PRESET_DEFS"); }

  TempDrives drives{"CD"};
  quendrel::ScriptedToolkit boxes;
  quendrel::ScopedToolkit installed{boxes};
  TestProgram program{kProgram};
  int failures = 0;
};

}  // namespace

TEST_F(PreparationTest, FirstRunCreatesTheComponentDatabaseAsACopyOfTheRebuiltSource) {
  // The source's time stamp is given back after the run.
  quendrel::FileTimes old_times;
  old_times.last_write = 130000000000000000ull;
  ASSERT_TRUE(quendrel::write_file_times(kSource, old_times));

  run();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(boxes.boxes.empty());
  Rows rows = component_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "1");
  EXPECT_EQ(rows[0][4], "M1.Speed");
  EXPECT_EQ(rows[0][8], "Text of M1");
  EXPECT_EQ(rows[1][0], "2");
  EXPECT_EQ(rows[1][4], "M1.Feed");
  EXPECT_EQ(drives.read(kComponent), drives.read(kSource));
  EXPECT_EQ(quendrel::read_file_times(kSource)->last_write, old_times.last_write);
  // The template tables are left as they were.
  EXPECT_EQ(read_rows(drives.host(kSource), "Source_PRESET_DEFS").size(), 2u);
}

TEST_F(PreparationTest, ASecondRunTakesTheOldValuesOverAcrossNamings) {
  make_component(kComponent, {row("1", "M1.Speed", "0", "1,2,3,4,5"),
                              row("2", "Ch_M1_Feed", "1", "6,7,8,9,10"),  // the other naming
                              row("3", "M1.Gone", "0", "9,9,9,9,9")});
  run();
  EXPECT_EQ(failures, 0);
  Rows rows = component_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(values_of(rows[0]), "1,2,3,4,5");
  EXPECT_EQ(values_of(rows[1]), "6,7,8,9,10");
  EXPECT_EQ(drives.read(kComponent), drives.read(kSource));
}

TEST_F(PreparationTest, StudioProjectsNameTheirVariablesTheStudioWay) {
  drives.write(
      "C:\\HMI\\Line1\\parameter\\Program.ini",
      "[Project]\r\nNumberOfMachines=1\r\nVWStudio=True\r\n[Machine1]\r\nMachineName=M1\r\n");
  make_component(kComponent, {row("1", "M1.Speed", "0", "1,2,3,4,5")});
  run();
  Rows rows = component_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][4], "Ch_M1_Speed");
  EXPECT_EQ(values_of(rows[0]), "1,2,3,4,5");
  EXPECT_EQ(presetdb::SystemIndex, 1);
}

TEST_F(PreparationTest, IntegratedRunTakesTheValuesFromTheMachineCopy) {
  drives.write("C:\\HMI\\Line1\\parameter\\Program.ini",
               "[Project]\r\nVWStudio=true\r\n");  // not read in an integrated run
  drives.make_dir("D:\\Backup\\parameter");
  drives.write("D:\\Backup\\parameter\\program.ini", "");
  make_component(kComponent, {row("1", "M1.Speed", "0", "1,1,1,1,1")});
  make_component(kMachineCopy, {row("1", "M1.Speed", "0", "2,2,2,2,2")});
  std::string copy_before = drives.read(kMachineCopy);
  run("/EXTERNAL=Z4RCFG /LOGFILE=C:\\log.txt");
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(presetdb::SystemIndex, 0);
  Rows rows = component_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][4], "M1.Speed");
  EXPECT_EQ(values_of(rows[0]), "2,2,2,2,2");
  EXPECT_EQ(drives.read(kMachineCopy), copy_before);  // the machine copy is only read
}

TEST_F(PreparationTest, IntegratedRunWithoutMachineCopySaysSoAndCompletes) {
  make_component(kComponent, {row("1", "M1.Speed", "0", "1,1,1,1,1")});
  run("/EXTERNAL=Z4RCFG /LOGFILE=C:\\log.txt");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(
      boxes.boxes[0],
      (quendrel::MessageBox{
          "Konnte die Datei:\"Quendrel.mdb\" in der Vorlage nicht finden!\r\n\r\n"
          "Ist das Bild in der Vorlage noch nicht vorhanden (also neu)?\r\n"
          "Dann ist diese Meldung v\xC3\xB6llig normal und es wird eine neue Datei mit den "
          "Standardwerten erzeugt.",
          "Quendrel_Config", quendrel::BoxButtons::Ok, quendrel::BoxIcon::Information, false}));
  Rows rows = component_rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(values_of(rows[0]), "1,1,1,1,1");
}

TEST_F(PreparationTest, SilentRunIsNotIntegrated) {
  drives.write(
      "C:\\HMI\\Line1\\parameter\\Program.ini",
      "[Project]\r\nNumberOfMachines=1\r\nVWStudio=true\r\n[Machine1]\r\nMachineName=M1\r\n");
  make_component(kComponent, {row("1", "Ch_M1_Speed", "0", "1,1,1,1,1")});
  make_component(kMachineCopy, {row("1", "Ch_M1_Speed", "0", "2,2,2,2,2")});
  run("/EXTERNAL=SILENT");
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(presetdb::SystemIndex, 1);
  Rows rows = component_rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(values_of(rows[0]), "1,1,1,1,1");
}

TEST_F(PreparationTest, MissingSourceDefsLeavesThePlainTemplateNames) {
  make_source({preset_table("Source_PRESET_DEFS", {row("1", "Speed", "0")})});
  run("/EXTERNAL=SILENT");
  EXPECT_EQ(failures, 1);  // Source_DEFS could not be opened
  Rows rows = component_rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0][4], "Speed");
  EXPECT_EQ(presetdb::VarNamePatterns.at(0, 1), "###Var_Name");
  EXPECT_EQ(presetdb::VarNamePatterns.at(1, 1), "###Var_Name");
  EXPECT_EQ(presetdb::VarNamePatterns.at(0, 2), "");
}

TEST_F(PreparationTest, AnExistingPresetTableIsReplacedByAFreshCopyOfTheTemplateColumns) {
  Table stale{"PRESET_DEFS", {{"ID", "LONG"}, {"old_column", "TEXT(10)"}}, {{"1", "x"}}};
  make_source({source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
               preset_table("Source_PRESET_DEFS", {row("10", "Speed", "0")}), stale});
  drives.write("C:\\HMI\\Line1\\Quendrel\\Quendrel.cfg", "[Project]\r\nForMachine1=false\r\n");
  run();
  auto columns = [&](const char* table) {
    std::vector<std::string> out;
    for (const Column& c : read_columns(drives.host(kSource), table))
      out.push_back(c.name + " " + c.type);
    return out;
  };
  EXPECT_EQ(columns("PRESET_DEFS"), columns("Source_PRESET_DEFS"));
  EXPECT_TRUE(component_rows().empty());
}

TEST_F(PreparationTest, NoSourceDatabaseChangesNothing) {
  fs::remove(drives.host(kSource));
  make_component(kComponent, {row("1", "M1.Speed", "0", "1,1,1,1,1")});
  std::string before = drives.read(kComponent);
  run();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(drives.read(kComponent), before);
  EXPECT_FALSE(drives.exists(kErrorLog));
}

TEST_F(PreparationTest, AFinalCopyThatCannotOverwriteLeavesTheTargetAndStillRestoresTimes) {
  make_component(kComponent, {row("1", "M1.Speed", "0", "1,1,1,1,1")});
  quendrel::FileTimes old_times;
  old_times.last_write = 130000000000000000ull;
  ASSERT_TRUE(quendrel::write_file_times(kSource, old_times));
  fs::permissions(drives.host(kComponent), fs::perms::owner_read | fs::perms::group_read);
  std::string before = drives.read(kComponent);
  run("/EXTERNAL=SILENT");
  EXPECT_GE(failures, 1);
  EXPECT_NE(drives.read(kErrorLog).find("Permission denied"), std::string::npos);
  EXPECT_EQ(drives.read(kComponent), before);
  EXPECT_EQ(quendrel::read_file_times(kSource)->last_write, old_times.last_write);
}

// It may be the only copy of the machine's settings, in a form this program cannot read (an
// Access file): it is kept, not replaced by a template.
TEST_F(PreparationTest, AComponentFileThatIsNoDatabaseIsReportedAndKept) {
  drives.write(kComponent, "this is not a database at all, just some text");
  run("/EXTERNAL=SILENT");
  EXPECT_GE(failures, 1);
  EXPECT_EQ(drives.read(kComponent), "this is not a database at all, just some text");
  // Once it is moved away, the next run makes a new one.
  fs::remove(drives.host(kComponent));
  run("/EXTERNAL=SILENT");
  EXPECT_EQ(component_rows().size(), 2u);
}

TEST_F(PreparationTest, AReadOnlySourceLeavesTheComponentDatabaseAlone) {
  make_component(kComponent, {row("1", "M1.Speed", "0", "1,1,1,1,1")});
  std::string before = drives.read(kComponent);
  fs::permissions(drives.host(kSource), fs::perms::owner_read | fs::perms::group_read);
  run("/EXTERNAL=SILENT");
  EXPECT_GE(failures, 1);
  EXPECT_EQ(drives.read(kComponent), before);
}
