#include "presetdb/database_preparation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/error_dispatch.h"
#include "core/identity.h"
#include "platform/file_io.h"
#include "platform/toolkit.h"
#include "presetdb/preset_tables.h"
#include "settings/file_locations.h"
#include "settings/machine_list.h"
#include "support/db_fixture.h"
#include "support/scripted_toolkit.h"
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

// A part without a naming pattern gives its row an empty var_name, and a naming system without a
// pattern for a part gives an empty name under that system. Old rows are never switched from an
// empty name: those are the nameless rows of other presets. A run on its own result keeps every
// row's values where they are.
TEST_F(PreparationTest, ASecondRunKeepsTheValuesBesideARowWithoutAName) {
  // Part 1 is named only the VISIWIN32 way; part 2 has no pattern at all.
  auto templ = [](const std::string& id, const std::string& part, const std::string& name,
                  const std::string& values) {
    return preset_row({id, "Press", "T", part, name, "7", "False", "0", "t", "page"}, values);
  };
  make_source({source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
               preset_table("Source_PRESET_DEFS", {templ("10", "1", "Speed", "0,100,10,90,1"),
                                                   templ("20", "2", "Count", "0,50,5,45,1")})});
  make_component(kComponent, {row("1", "M1.Speed", "0", "1,99,20,80,7")});
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("run " + std::to_string(pass));
    run();
    EXPECT_EQ(failures, 0);
    Rows rows = component_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][4], "M1.Speed");
    EXPECT_EQ(values_of(rows[0]), "1,99,20,80,7");
    EXPECT_EQ(rows[1][4], "");
    EXPECT_EQ(values_of(rows[1]), "0,50,5,45,1");
  }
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

// An HMI made on Windows keeps its machine copies as Access files: the copy goes in converted,
// and the save-and-restore folder stays as it was.
TEST_F(PreparationTest, IntegratedRunConvertsAnAccessMachineCopyAndLeavesTheBackupAlone) {
  const char* fixtures = std::getenv("QUENDREL_ACCESS_FIXTURES");
  const char* bin = std::getenv("QUENDREL_TEST_BIN_DIR");
  if (fixtures == nullptr || *fixtures == '\0' || bin == nullptr || *bin == '\0')
    GTEST_SKIP() << "needs QUENDREL_ACCESS_FIXTURES (the Access files) and QUENDREL_TEST_BIN_DIR";
  ::setenv("QUENDREL_ACCESS_CONVERTER", (fs::path(bin) / "quendrel-import-access").c_str(), 1);
  drives.make_dir("D:\\Backup\\parameter");
  drives.write("D:\\Backup\\parameter\\program.ini", "");
  drives.make_dir("D:\\Backup\\Quendrel");
  std::ifstream in(fs::path(fixtures) / "mdb-reader" / "V1997_test.mdb", std::ios::binary);
  const std::string access((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(access.empty());
  drives.write(kMachineCopy, access);
  make_component(kComponent, {row("1", "M1.Speed", "0", "1,1,1,1,1")});

  run("/EXTERNAL=Z4RCFG /LOGFILE=C:\\log.txt");
  ::unsetenv("QUENDREL_ACCESS_CONVERTER");

  EXPECT_TRUE(drives.read(kMachineCopy) == access);
  std::vector<std::string> backup;
  for (const fs::directory_entry& e : fs::directory_iterator(drives.host("D:\\Backup\\Quendrel")))
    backup.push_back(e.path().filename().string());
  EXPECT_EQ(backup, std::vector<std::string>{"Quendrel.mdb"});
  EXPECT_FALSE(drives.exists(std::string(kComponent) + ".access"));
  // The converted copy has no preset table of its own: its absence is reported as in any project
  // whose component database has none, and nothing is taken over.
  EXPECT_GE(failures, 1);
  Rows rows = component_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(values_of(rows[0]), "0,100,0,100,0");
  const std::string log = drives.read("C:\\log.txt");
  EXPECT_NE(log.find("Converted the Access machine copy D:\\Backup\\Quendrel\\Quendrel.mdb into "
                     "C:\\HMI\\Line1\\Quendrel\\Quendrel.mdb; the Access original stays at "
                     "D:\\Backup\\Quendrel\\Quendrel.mdb.\r\n"),
            std::string::npos)
      << log;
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

// ---- the component database is replaced by a whole result only ----

namespace {

// A table's rows and columns without one column.
Table without_column(Table table, const std::string& column) {
  size_t at = 0;
  while (table.columns[at].name != column) ++at;
  table.columns.erase(table.columns.begin() + static_cast<long>(at));
  for (Row& r : table.rows) r.erase(r.begin() + static_cast<long>(at));
  return table;
}

size_t count_of(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

}  // namespace

// The component database holds values set on the machine. A template the run cannot build a
// whole new table from leaves it byte for byte as it was, also where the run had changed it on
// the way for the takeover (its old category column renamed), and one report says so.
TEST_F(PreparationTest, ABrokenTemplateLeavesTheComponentDatabaseAsItWas) {
  const Table templates = preset_table("Source_PRESET_DEFS", {row("10", "Speed", "0")});
  const Table defs = source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}});
  Rows too_many;
  for (int i = 1; i <= 32768; ++i) too_many.push_back(row(std::to_string(i), "V", "0"));
  struct Case {
    const char* name;
    std::vector<Table> tables;
    const char* sql;  // run on the template after it is made
    const char* reported;
  } cases[] = {
      {"no Source_PRESET_DEFS", {defs}, nullptr, "Source_PRESET_DEFS"},
      {"Source_PRESET_DEFS without var_name",
       {defs, without_column(templates, "var_name")},
       nullptr,
       "the new PRESET_DEFS has no field 'var_name'"},
      {"more than 32767 template rows",
       {defs, preset_table("Source_PRESET_DEFS", too_many)},
       nullptr,
       "Overflow"},
      {"a view named PRESET_DEFS",
       {defs, templates},
       "CREATE VIEW PRESET_DEFS AS SELECT * FROM Source_PRESET_DEFS",
       "PRESET_DEFS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_source(c.tables);
    if (c.sql) exec_sql(drives.host(kSource), c.sql);
    Table old = preset_table("PRESET_DEFS", {row("1", "M1.Speed", "0", "1,2,3,4,5")});
    old.columns[5].name = "CATEGORIE";  // renamed during the run, for the takeover only
    make_database(drives.host(kComponent), {old});
    const std::string before = drives.read(kComponent);
    fs::remove(drives.host(kErrorLog));

    run("/EXTERNAL=SILENT");

    EXPECT_GE(failures, 2);
    EXPECT_EQ(drives.read(kComponent), before);
    const std::string log = drives.read(kErrorLog);
    EXPECT_NE(log.find(c.reported), std::string::npos) << log;
    EXPECT_EQ(count_of(log,
                       "Quendrel.mdb was not replaced, because the preparation of its new "
                       "contents failed"),
              1u)
        << log;
    // The words name the failure that made the run keep it, not the file it kept.
    const size_t because = log.find("contents failed: ");
    ASSERT_NE(because, std::string::npos) << log;
    const std::string cause =
        log.substr(because, log.find("; it is kept as it was", because) - because);
    EXPECT_NE(cause.find(c.reported), std::string::npos) << cause;
    EXPECT_EQ(log.find("Path/File access error: "), std::string::npos) << log;
    ExistingMachines.clear();
  }
}

// Where the old component database holds no preset rows, no failure can cost a value: the new
// result goes in, as far as it got.
TEST_F(PreparationTest, AFailedStepStillReplacesAComponentDatabaseWithoutPresetRows) {
  make_source({preset_table("Source_PRESET_DEFS", {row("1", "Speed", "0")})});  // no Source_DEFS
  make_database(drives.host(kComponent), {preset_table("PRESET_DEFS", {})});
  run("/EXTERNAL=SILENT");
  EXPECT_EQ(failures, 2);  // Source_DEFS missing; the empty old table has no first record
  EXPECT_EQ(drives.read(kComponent), drives.read(kSource));
  EXPECT_EQ(component_rows().size(), 1u);
}

// A trigger stored with the old table would empty it when the lookups rename its rows, and the
// takeover would find nothing: it does not run.
TEST_F(PreparationTest, ATriggerInTheOldPresetTableDoesNotRun) {
  make_component(kComponent, {row("1", "Ch_M1_Speed", "0", "1,2,3,4,5")});  // the other naming
  exec_sql(drives.host(kComponent),
           "CREATE TRIGGER wipe AFTER UPDATE ON PRESET_DEFS BEGIN DELETE FROM PRESET_DEFS; END");
  run("/EXTERNAL=SILENT");
  EXPECT_EQ(failures, 0);
  Rows rows = component_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(values_of(rows[0]), "1,2,3,4,5");
}

// A damaged machine copy is never put in place: the component database stays as it was and the
// report names the machine copy.
TEST_F(PreparationTest, ADamagedMachineCopyIsReportedAndTheComponentDatabaseKept) {
  drives.make_dir("D:\\Backup\\parameter");
  drives.write("D:\\Backup\\parameter\\program.ini", "");
  make_component(kMachineCopy, {row("1", "M1.Speed", "0", "2,2,2,2,2")});
  const std::string good_copy = drives.read(kMachineCopy);
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"random bytes", std::string(8192, '\x5A'), "is not an SQLite database file"},
      {"truncated", good_copy.substr(0, good_copy.size() / 2), "is damaged or incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_component(kComponent, {row("1", "M1.Speed", "0", "1,1,1,1,1")});
    const std::string before = drives.read(kComponent);
    drives.write(kMachineCopy, c.bytes);
    const size_t logged_before =
        drives.exists("C:\\log.txt") ? drives.read("C:\\log.txt").size() : 0;
    run("/EXTERNAL=Z4RCFG /LOGFILE=C:\\log.txt");
    EXPECT_GE(failures, 1);
    EXPECT_EQ(drives.read(kComponent), before);
    const std::string log = drives.read("C:\\log.txt").substr(logged_before);
    EXPECT_NE(log.find("The machine copy D:\\Backup\\Quendrel\\Quendrel.mdb cannot be used"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "was not replaced"), 1u) << log;
    ExistingMachines.clear();
  }
}

// A value the file keeps as binary data arrives in PRESET_DEFS as the same bytes.
TEST_F(PreparationTest, BinaryTemplateValuesArriveAsTheSameBytes) {
  exec_sql(drives.host(kSource),
           "UPDATE Source_PRESET_DEFS SET text = x'00FF23', page_name = x'' WHERE ID = 10");
  run();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(read_rows(drives.host(kComponent),
                      "SELECT typeof(text) || hex(text), typeof(page_name) FROM PRESET_DEFS "
                      "WHERE ID = 1"),
            (Rows{{"blob00FF23", "blob"}}));
}
