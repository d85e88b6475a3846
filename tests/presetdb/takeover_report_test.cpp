// The takeover report of a whole preparation run: what it lists, that its counts add up, and that
// it changes nothing else, also when it cannot be written.
#include "presetdb/takeover_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "core/identity.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/toolkit.h"
#include "presetdb/database_preparation.h"
#include "settings/file_locations.h"
#include "settings/machine_list.h"
#include "support/db_fixture.h"
#include "support/scripted_toolkit.h"
#include "support/temp_drive.h"
#include "support/test_program.h"

using namespace testing_support;

namespace {

// While it lives, local time is UTC (TZ), so that the report's local date is known.
class UtcZone {
 public:
  UtcZone() {
    const char* zone = std::getenv("TZ");
    if (zone != nullptr) before_ = zone;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  ~UtcZone() {
    if (before_) {
      ::setenv("TZ", before_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  UtcZone(const UtcZone&) = delete;
  UtcZone& operator=(const UtcZone&) = delete;

 private:
  std::optional<std::string> before_;
};

const char* kProgram = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.exe";
const char* kSource = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Source.mdb";
const char* kComponent = "C:\\HMI\\Line1\\Quendrel\\Quendrel.mdb";
const char* kReport = "C:\\HMI\\Line1\\Quendrel_Takeover.txt";

// A preset row: ID, machine_type, type, part, var_name, category_id, isBitArray,
// offset_or_bitno, text, page_name, abs_min, abs_max, min, max, pass.
Row row(const std::string& id, const std::string& var_name, const std::string& offset,
        const std::string& values = "0,100,0,100,0") {
  return preset_row({id, "Press", "T", "1", var_name, "7", "False", offset, "Text", "page"},
                    values);
}

// A project with machine M1 whose template makes the presets Speed (offset 0), Feed (1),
// Pressure (2) and Temp (3); the old component database had Speed, Feed under an older name,
// Pressure at another offset, and Level, which the template no longer makes.
struct TakeoverReportTest : ::testing::Test {
  TakeoverReportTest() {
    ExistingMachines.clear();
    drives.write("C:\\HMI\\Line1\\parameter\\z4rconfiguration.ini",
                 "[Common]\r\nNameM1=M1\r\nNameM2=-\r\nSaveAndRestore=D:\\Backup\r\n");
    drives.write(
        "C:\\HMI\\Line1\\parameter\\Program.ini",
        "[Project]\r\nNumberOfMachines=1\r\nVWStudio=false\r\n[Machine1]\r\nMachineName=M1\r\n");
    drives.write("C:\\HMI\\Line1\\Quendrel\\Quendrel.cfg",
                 "[Project]\r\nValidMachines=ALL\r\nForMachine1=true\r\n");
    template_rows = {
        source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"},
                     {"visiwinstudio", "Ch_###machine_###Var_Name", "1"}}),
        preset_table("Source_PRESET_DEFS", {row("10", "Speed", "0"), row("20", "Feed", "1"),
                                            row("30", "Pressure", "2"), row("40", "Temp", "3")})};
    old_rows = {row("1", "M1.Speed", "0", "1,2,3,4,5"),
                row("2", "M1.FeedRate", "1", "6,7,8,9,10"),      // renamed in the template
                row("3", "M1.Pressure", "7", "11,12,13,14,15"),  // moved to offset 2
                row("4", "M1.Level", "4", "16,17,18,19,20")};    // removed from the template
  }
  ~TakeoverReportTest() override { ExistingMachines.clear(); }

  void run() {
    make_database(drives.host(kSource), template_rows);
    make_database(drives.host(kComponent), {Table{"PRESET_DEFS", old_columns, old_rows}});
    TestProgram mode(kProgram, "/EXTERNAL=SILENT");
    GetStartModeIntegrated();
    GetExistingMachines(GetZ4RConfigurationIniPath());
    WorkOnMDB();
    failures = ReportedFailureCount();
    status = normal_end_status();
  }

  // The report's lines (CR LF ended, Windows-1252).
  std::vector<std::string> report_lines() {
    std::string bytes = drives.read(kReport);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
      std::string line = quendrel::cp1252_to_utf8(bytes.substr(start, end - start));
      lines.push_back(line);
    }
    EXPECT_EQ(start, bytes.size()) << "every line ends with CR LF";
    return lines;
  }

  // The section of the report that follows the line `title`, up to the next empty line.
  std::vector<std::string> section(const std::string& title) {
    std::vector<std::string> lines = report_lines(), out;
    auto at = std::find(lines.begin(), lines.end(), title);
    if (at == lines.end()) return {"(no section " + title + ")"};
    for (++at; at != lines.end() && !at->empty(); ++at) out.push_back(*at);
    return out;
  }

  Rows component() { return read_rows(drives.host(kComponent), "PRESET_DEFS"); }

  std::vector<Table> template_rows;
  std::vector<Column> old_columns = preset_columns();
  Rows old_rows;
  // The run's time: 2024-05-01 11:55:30, in UTC as in local time.
  UtcZone utc;
  quendrel::FakeClock clock{1714564530};
  quendrel::ScopedClock using_clock{clock};
  TempDrives drives{"CD"};
  quendrel::ScriptedToolkit boxes;
  quendrel::ScopedToolkit installed{boxes};
  TestProgram program{kProgram};
  int failures = 0;
  int status = 0;
};

const char* kDropped =
    "Dropped old rows (no new row has their key, or a row without a name whose key does not "
    "single out one new row; their values were not carried over):";
const char* kSwitched = "Switched names:";
const char* kOverwritten = "Old rows overwritten by a later old row with the same key:";
const char* kColumns = "machine_type\tvar_name\toffset_or_bitno\tabs_min\tabs_max\tmin\tmax\tpass";
const char* kSuggested =
    "Suggested rename table rows (a dropped old row and the one new row of its machine without "
    "values that has its offset, or its name at another offset; a line copied into "
    "Source_RENAMES carries the values over on the next run):";

}  // namespace

TEST_F(TakeoverReportTest, ListsTheRenamedTheMovedAndTheRemovedPresetWithTheirValues) {
  run();
  EXPECT_EQ(failures, 0);
  std::vector<std::string> lines = report_lines();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Quendrel takeover report");
  EXPECT_EQ(lines[1].rfind("Program: Quendrel_Config ", 0), 0u);
  EXPECT_EQ(lines[2], "Run mode: Standalone, silent");
  EXPECT_EQ(lines[3], "Date: 2024-05-01 11:55:30");
  EXPECT_EQ(lines[4], "Component database: C:\\HMI\\Line1\\Quendrel\\Quendrel.mdb");
  EXPECT_EQ(lines[5], "Component database replaced: yes");
  // The replaced file is in the history, named by the run's UTC time.
  EXPECT_EQ(lines[6],
            "Replaced component database kept in the history as: "
            "C:\\HMI\\Line1\\Quendrel\\History\\20240501T115530Z.mdb");
  // 4 old rows = 1 carried over + 3 dropped; 4 new rows = 1 written + 3 with template values.
  EXPECT_EQ(lines[8],
            "Old rows: 4; new rows: 4; carried over: 1; dropped: 3; new rows with template "
            "values: 3; names switched: 0; overwritten by a later old row: 0");
  EXPECT_EQ(section(kDropped),
            (std::vector<std::string>{kColumns, "Press\tM1.FeedRate\t1\t6\t7\t8\t9\t10",
                                      "Press\tM1.Pressure\t7\t11\t12\t13\t14\t15",
                                      "Press\tM1.Level\t4\t16\t17\t18\t19\t20"}));
  EXPECT_EQ(section(kSwitched), (std::vector<std::string>{"old name\tnew name"}));
  EXPECT_EQ(section(kOverwritten), (std::vector<std::string>{kColumns}));
  // The renamed and the moved preset each have one new row without values that shares their
  // offset or name; the removed one has none, so nothing is suggested for it.
  EXPECT_EQ(section(kSuggested),
            (std::vector<std::string>{
                "old_var_name\tnew_var_name\told_offset_or_bitno\tnew_offset_or_bitno",
                "FeedRate\tFeed\t1\t1", "Pressure\tPressure\t7\t2"}));

  // The component database is what the takeover alone makes of it.
  Rows rows = component();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][10], "1");
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(rows[i][10], "0") << i;
  EXPECT_EQ(drives.read(kComponent), drives.read(kSource));
}

TEST_F(TakeoverReportTest, DuplicateOldKeysAndSwitchedNamesHaveTheirSections) {
  old_rows = {row("1", "M1.Speed", "0", "1,2,3,4,5"), row("2", "Ch_M1_Feed", "1", "6,7,8,9,10"),
              row("3", "m1.speed", "0", "21,22,23,24,25")};  // the same key as row 1
  run();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(report_lines()[8],
            "Old rows: 3; new rows: 4; carried over: 3; dropped: 0; new rows with template "
            "values: 2; names switched: 1; overwritten by a later old row: 1");
  EXPECT_EQ(section(kSwitched),
            (std::vector<std::string>{"old name\tnew name", "Ch_M1_Feed\tM1.Feed"}));
  EXPECT_EQ(section(kOverwritten),
            (std::vector<std::string>{kColumns, "Press\tM1.Speed\t0\t1\t2\t3\t4\t5"}));
  EXPECT_EQ(section(kDropped), (std::vector<std::string>{kColumns}));
  EXPECT_EQ(component()[0][10], "21");  // the later old row's values remain
}

// Rows whose part has no naming pattern are generated without a name: machine_type and offset
// are all that tell them apart. An old nameless row is carried over only where that singles out
// one new row and no other old nameless row goes there; otherwise it is dropped, not guessed.
TEST_F(TakeoverReportTest, RowsWithoutANameAreCarriedOverOnlyWhereTheirKeyIsUnambiguous) {
  auto nameless = [](const std::string& id, const std::string& template_name,
                     const std::string& offset, const std::string& values = "0,100,0,100,0") {
    return preset_row({id, "Press", "T", "2", template_name, "7", "False", offset, "Text", "page"},
                      values);
  };
  template_rows[1] =
      preset_table("Source_PRESET_DEFS", {row("10", "Speed", "0"), nameless("20", "Count", "0"),
                                          nameless("30", "Mode", "0"), nameless("40", "Level", "5"),
                                          nameless("50", "Volume", "6")});
  old_rows = {row("1", "M1.Speed", "0", "1,2,3,4,5"),
              nameless("2", "", "0", "31,32,33,34,35"),  // two new nameless rows at offset 0
              nameless("3", "", "5", "36,37,38,39,40"),  // two old nameless rows at offset 5
              nameless("4", "", "5", "41,42,43,44,45"),
              nameless("5", "", "6", "46,47,48,49,50")};  // the one at offset 6
  run();
  EXPECT_EQ(failures, 0);
  Rows rows = component();
  ASSERT_EQ(rows.size(), 5u);
  const std::vector<std::string> expected = {"1", "0", "0", "0", "46"};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][10], expected[i]) << i;
  EXPECT_EQ(report_lines()[8],
            "Old rows: 5; new rows: 5; carried over: 2; dropped: 3; new rows with template "
            "values: 3; names switched: 0; overwritten by a later old row: 0");
  EXPECT_EQ(section(kDropped), (std::vector<std::string>{kColumns, "Press\t\t0\t31\t32\t33\t34\t35",
                                                         "Press\t\t5\t36\t37\t38\t39\t40",
                                                         "Press\t\t5\t41\t42\t43\t44\t45"}));
}

// A rename table line without offsets renames a preset at every offset it has: each old bit of
// a renamed bit array goes to the new bit at its own offset. The old rows named the other
// system's way are found as the name switch finds them.
TEST_F(TakeoverReportTest, ARenameWithoutOffsetsCarriesEveryOffsetOfThePresetToItsOwnNewRow) {
  template_rows[1] =
      preset_table("Source_PRESET_DEFS", {row("10", "Flags", "0"), row("20", "Flags", "1"),
                                          row("30", "Flags", "2"), row("40", "Speed", "3")});
  template_rows.push_back(Table{"Source_RENAMES",
                                {{"old_var_name", "TEXT(255)"}, {"new_var_name", "TEXT(255)"}},
                                {{"Alarm_Flags", "flags"}}});
  old_rows = {row("1", "M1.Alarm_Flags", "2", "1,2,3,4,5"),
              row("2", "Ch_M1_Alarm_Flags", "0", "6,7,8,9,10"),
              row("3", "M1.Alarm_Flags", "1", "11,12,13,14,15"),
              row("4", "M1.Alarm_Flags", "3", "16,17,18,19,20")};  // no new Flags at 3
  run();
  EXPECT_EQ(failures, 0);
  Rows rows = read_rows(drives.host(kComponent),
                        "SELECT var_name, offset_or_bitno, abs_min FROM PRESET_DEFS ORDER BY ID");
  EXPECT_EQ(rows, (Rows{{"M1.Flags", "0", "6"},
                        {"M1.Flags", "1", "11"},
                        {"M1.Flags", "2", "1"},
                        {"M1.Speed", "3", "0"}}));
  EXPECT_EQ(section("Carried over by the rename table (the old row's values went to the new row "
                    "the table names):"),
            (std::vector<std::string>{
                "machine_type\told var_name\told offset_or_bitno\tnew var_name\tnew "
                "offset_or_bitno\tabs_min\tabs_max\tmin\tmax\tpass",
                "Press\tM1.Alarm_Flags\t2\tM1.Flags\t2\t1\t2\t3\t4\t5",
                "Press\tCh_M1_Alarm_Flags\t0\tM1.Flags\t0\t6\t7\t8\t9\t10",
                "Press\tM1.Alarm_Flags\t1\tM1.Flags\t1\t11\t12\t13\t14\t15"}));
  // The bit at offset 3 has no new row of the new name: it is dropped, and the one new row
  // without values at its offset is suggested.
  EXPECT_EQ(section(kDropped),
            (std::vector<std::string>{kColumns, "Press\tM1.Alarm_Flags\t3\t16\t17\t18\t19\t20"}));
  EXPECT_EQ(section(kSuggested),
            (std::vector<std::string>{
                "old_var_name\tnew_var_name\told_offset_or_bitno\tnew_offset_or_bitno",
                "Alarm_Flags\tSpeed\t3\t3"}));
}

TEST_F(TakeoverReportTest, TabsAndLineBreaksInsideADroppedRowStayInsideItsCells) {
  // Old limits and password kept as texts, as an edited machine copy may hold them; a dropped
  // row's values are reported as they were, escaped so that they read back exactly.
  for (size_t i = 10; i < 15; ++i) old_columns[i].type = "TEXT(50)";
  old_rows = {row("1", "M1.Old\tSpeed\\1", "9", "1\r\n2,3\r4,5\n6,\t7\t,8\r\n")};
  run();
  EXPECT_EQ(failures, 0);
  std::vector<std::string> dropped = section(kDropped);
  // A spreadsheet that opens the report must find the header's eight columns in the data line.
  ASSERT_EQ(dropped.size(), 2u) << "the column header and exactly one data line";
  EXPECT_EQ(std::count(dropped[1].begin(), dropped[1].end(), '\t'), 7) << dropped[1];
  EXPECT_EQ(dropped[1], "Press\tM1.Old\\tSpeed\\\\1\t9\t1\\r\\n2\t3\\r4\t5\\n6\t\\t7\\t\t8\\r\\n");
  // The sections after it start where they should.
  EXPECT_EQ(section(kSwitched), (std::vector<std::string>{"old name\tnew name"}));
}

TEST_F(TakeoverReportTest, ADroppedRowsFractionalValuesAreReportedExactly) {
  // Values a user puts back by hand from the report: rounding one would change the machine.
  old_columns[14].type = "DOUBLE";
  old_rows = {row("1", "M1.Level", "4", "-0.25,12.5,0.1,99.1234567890123,7.5")};
  run();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(section(kDropped),
            (std::vector<std::string>{
                kColumns, "Press\tM1.Level\t4\t-0.25\t12.5\t0.1\t99.1234567890123\t7.5"}));
}

TEST_F(TakeoverReportTest, AReportThatCannotBeWrittenIsReportedOnceAndTheDatabasesAreTheSame) {
  run();
  const Rows written = component();

  for (const char* obstacle : {"folder", "read-only file"}) {
    SCOPED_TRACE(obstacle);
    std::filesystem::remove_all(drives.host(kReport));
    if (std::string(obstacle) == "folder") {
      drives.make_dir(kReport);
    } else {
      drives.write(kReport, "an earlier report\r\n");
      ::chmod(drives.host(kReport).c_str(), 0444);
    }
    run();
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(status, 3);
    // The one entry of the error log names the report.
    std::string log = drives.read("C:\\HMI\\Line1\\Z4Rcfglog.txt");
    EXPECT_NE(log.find("Quendrel_Takeover.txt"), std::string::npos) << log;
    std::filesystem::remove(drives.host("C:\\HMI\\Line1\\Z4Rcfglog.txt"));
    EXPECT_EQ(component(), written);
    EXPECT_EQ(drives.read(kComponent), drives.read(kSource));
    if (std::string(obstacle) != "folder") {
      EXPECT_EQ(drives.read(kReport), "an earlier report\r\n");  // left as it was
    }
    ::chmod(drives.host(kReport).c_str(), 0755);
  }
}

TEST_F(TakeoverReportTest, ARunThatDoesNotReachTheTakeoverLeavesTheLastReport) {
  drives.write(kReport, "an earlier report\r\n");
  old_rows = {};
  make_database(drives.host(kSource), template_rows);
  make_database(drives.host(kComponent), {Table{"Other", {{"ID", "LONG"}}, {}}});
  TestProgram mode(kProgram, "/EXTERNAL=SILENT");
  GetStartModeIntegrated();
  GetExistingMachines(GetZ4RConfigurationIniPath());
  WorkOnMDB();
  EXPECT_EQ(drives.read(kReport), "an earlier report\r\n");
}
