/*
 * Tests for TakeoverMachineCopyMDBData, which copies abs_min, abs_max, min, max and pass from the
 * rows of an old PRESET_DEFS into the matching rows of a new one. The fixture builds both
 * databases on a temporary C drive and sets the additional-field globals. It also installs a
 * scripted toolkit that records each message box and answers them from a queue. run() opens both
 * databases, hands over a recordset on the old table and expects it closed afterwards. Results are
 * read back in ID order with taken_values, together with the error log, the fault log and
 * ReportedFailureCount.
 */
#include "presetdb/machine_copy_takeover.h"

#include <gtest/gtest.h>

#include "core/error_dispatch.h"
#include "core/identity.h"
#include "platform/toolkit.h"
#include "presetdb/additional_fields.h"
#include "support/db_fixture.h"
#include "support/scripted_toolkit.h"
#include "support/temp_drive.h"
#include "support/test_program.h"

using namespace testing_support;
using dblayer::Database;
using dblayer::Recordset;

namespace {

const char* kProgram = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.exe";
const char* kNewDb = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Source.mdb";
const char* kOldDb = "C:\\HMI\\Line1\\Quendrel\\Quendrel.mdb";
const char* kErrorLog = "C:\\HMI\\Line1\\Z4Rcfglog.txt";
const char* kFaultLog = "C:\\BraskServicePack.log";

// A preset row: ID, machine_type, type, part, var_name, category_id, isBitArray,
// offset_or_bitno, text, page_name, abs_min, abs_max, min, max, pass.
Row preset(const std::string& id, const std::string& machine, const std::string& var_name,
           const Cell& offset, const std::string& values = "0,0,0,0,0") {
  // Only id, machine, var_name and offset vary between rows. Type, part, category_id, isBitArray,
  // text and page_name are fixed, so rows differ only in the fields a takeover match can depend
  // on. The values string fills the five trailing columns, and its all-zero default is how a new
  // row that received nothing reads back.
  return preset_row({id, machine, "T", "1", var_name, "7", "False", offset, "text", "page"},
                    values);
}

// The five taken-over values of each new row, "abs_min,abs_max,min,max,pass".
std::vector<std::string> taken_values(const TempDrives& drives) {
  std::vector<std::string> out;
  for (const Row& row :
       read_rows(drives.host(kNewDb),
                 "SELECT abs_min, abs_max, min, max, pass FROM PRESET_DEFS ORDER BY ID")) {
    std::string joined;
    // The comma goes only between cells, and a null cell becomes "null", so a missing value is
    // told apart from 0. Cells 1, 100, 10, 90 and 3 join to "1,100,10,90,3".
    for (const Cell& cell : row) joined += (joined.empty() ? "" : ",") + cell.value_or("null");
    out.push_back(joined);
  }
  return out;
}

// Members are constructed in declaration order. installed is built from boxes, so boxes must stay
// declared above it.
struct TakeoverTest : ::testing::Test {
  TakeoverTest() {
    // All three Quendrel paths lie in this directory, which must exist before make writes the
    // databases into it.
    drives.make_dir("C:\\HMI\\Line1\\Quendrel");
    // Entry 0 is a placeholder, so the default names exactly one additional field, "part".
    set_additional_fields({"", "part"});
  }

  // The loop starts at 1, skipping names[0]. Each later name appends ", PRESET_DEFS.<name>", and
  // the count is the number of names after the first. {"", "part"} gives ", PRESET_DEFS.part" and
  // a count of 1, while {""} gives an empty text and 0.
  static void set_additional_fields(std::vector<std::string> names) {
    AdditionalFieldsSql.clear();
    for (size_t i = 1; i < names.size(); ++i) AdditionalFieldsSql += ", PRESET_DEFS." + names[i];
    AdditionalFieldCount = static_cast<int16_t>(names.size() - 1);
    AdditionalFields = std::move(names);
  }

  void make(const Table& new_table, const Table& old_table) {
    // drives.host maps a C: path to the file on the host; the code under test opens the same files
    // through the plain C: paths in run().
    make_database(drives.host(kNewDb), {new_table});
    make_database(drives.host(kOldDb), {old_table});
  }

  // Runs the takeover as the preparation does: new database open, recordset over the old table.
  void run() {
    Database db = Database::Open(kNewDb);
    Database old_db = Database::Open(kOldDb);
    Recordset old_table = old_db.OpenRecordset("PRESET_DEFS");
    TakeoverMachineCopyMDBData(db, old_table);
    EXPECT_FALSE(old_table.IsOpen());  // released before the first write
    db.Close();
  }

  TempDrives drives{"C"};
  quendrel::ScriptedToolkit boxes;
  quendrel::ScopedToolkit installed{boxes};
  TestProgram program{kProgram};
};

Table with_extra_column(Table table, const std::string& name) {
  table.columns.push_back({name, "LONG"});
  for (Row& row : table.rows) row.push_back("5");
  return table;
}

}  // namespace

// Old rows are applied in order, each to the first new row whose machine_type and var_name match
// regardless of case and whose offset is equal. Old 9 reaches new 1 despite "m1" and "speed". Old
// 10 has no counterpart. Old 12 comes after old 11 with the same key, so new 4 ends with 12's
// values.
TEST_F(TakeoverTest, MatchingRecordsGetTheFiveValuesOthersKeepTheirs) {
  make(preset_table("PRESET_DEFS", {preset("1", "M1", "M1.Speed", "0"),
                                    preset("2", "M1", "M1.Speed", "1"),  // other offset
                                    preset("3", "M1", "m1.SPEED", "0"),  // second match: untouched
                                    preset("4", "M1", "M1.Feed", "0")}),
       preset_table("PRESET_DEFS", {preset("9", "m1", "M1.speed", "0", "1,100,10,90,3"),
                                    preset("10", "M1", "M1.Gone", "0", "5,5,5,5,5"),
                                    preset("11", "M1", "M1.Feed", "0", "2,3,4,5,6"),
                                    preset("12", "M1", "M1.Feed", "0", "7,8,9,10,11")}));
  run();
  EXPECT_EQ(taken_values(drives),
            (std::vector<std::string>{"1,100,10,90,3", "0,0,0,0,0", "0,0,0,0,0", "7,8,9,10,11"}));
  // A clean takeover shows no box and writes no error log.
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_FALSE(drives.exists(kErrorLog));
  // The old database is only read.
  EXPECT_EQ(read_rows(drives.host(kOldDb), "PRESET_DEFS").size(), 4u);
}

// The lookups go through an index of the takeover's own; the new database keeps no trace of it
// in its tables, and an index of the table's own is left as it was.
TEST_F(TakeoverTest, TheLookupIndexIsGoneAfterTheTakeover) {
  // The table's own index "own" must survive, while the lookup index the takeover adds must not
  // appear in sqlite_schema afterwards.
  make(preset_table("PRESET_DEFS", {preset("1", "M1", "M1.Speed", "0")}),
       preset_table("PRESET_DEFS", {preset("1", "M1", "M1.Speed", "0", "1,2,3,4,5")}));
  exec_sql(drives.host(kNewDb), "CREATE INDEX own ON PRESET_DEFS (ID)");
  run();
  EXPECT_EQ(taken_values(drives), (std::vector<std::string>{"1,2,3,4,5"}));
  // Only "own" is listed, so the takeover's lookup index was dropped and the table's own index
  // kept.
  EXPECT_EQ(read_rows(drives.host(kNewDb), "SELECT name FROM sqlite_schema WHERE type = 'index'"),
            (Rows{{"own"}}));
}

// Old row 1's quote matches only new row 1. Old row 2's var_name mixes quotes with OR, so a lookup
// could not be written with it; no new row gets its nines. Old row 3 has a null offset and is
// passed over, so new row 3 keeps zeros.
TEST_F(TakeoverTest, KeysHoldingQuotesMatchOnlyThemselvesAndBadOffsetsAreSkipped) {
  make(preset_table("PRESET_DEFS", {preset("1", "M1", "a\"b", "0"), preset("2", "M1", "a", "0"),
                                    preset("3", "M1", "c", "0")}),
       preset_table("PRESET_DEFS", {preset("1", "M1", "a\"b", "0", "1,1,1,1,1"),
                                    preset("2", "M1", "\") OR (\"\"=\"", "0", "9,9,9,9,9"),
                                    preset("3", "M1", "c", std::nullopt, "8,8,8,8,8")}));
  run();
  EXPECT_EQ(taken_values(drives),
            (std::vector<std::string>{"1,1,1,1,1", "0,0,0,0,0", "0,0,0,0,0"}));
  EXPECT_FALSE(drives.exists(kErrorLog));  // keys no lookup can be written with are skipped quietly
}

// A lookup that fails (here through an index of the table's own whose page the disk damaged) is
// reported, and nothing is taken over: the run keeps the component database instead of writing
// one without the old values.
TEST_F(TakeoverTest, ALookupThatFailsIsReportedAndNothingIsTakenOver) {
  make(preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0"), preset("2", "M1", "w", "0")}),
       preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0", "1,2,3,4,5"),
                                    preset("2", "M1", "w", "0", "6,7,8,9,10")}));
  exec_sql(drives.host(kNewDb), "CREATE INDEX by_name ON PRESET_DEFS (var_name)");
  damage_index(drives.host(kNewDb), "by_name");
  // A silent command line makes the failure go to the log instead of a box. GetStartModeIntegrated
  // is called after the TestProgram is set up, as in every silent test here.
  TestProgram silent(kProgram, "/EXTERNAL=SILENT");
  GetStartModeIntegrated();
  {
    Database db = Database::Open(kNewDb);
    Database old_db = Database::Open(kOldDb);
    Recordset old_table = old_db.OpenRecordset("PRESET_DEFS");
    TakeoverMachineCopyMDBData(db, old_table);
    // (Saving a damaged database fails as well; the preparation reports that on its own.)
  }
  // Both lookups would fail on the damaged index, yet only one failure is reported, and neither
  // row is written.
  EXPECT_EQ(ReportedFailureCount(), 1);
  EXPECT_NE(drives.read(kErrorLog).find("/ TakeoverMachineCopyMDBData"), std::string::npos);
  EXPECT_EQ(taken_values(drives), (std::vector<std::string>{"0,0,0,0,0", "0,0,0,0,0"}));
}

// The report's count of the new rows: a count that fails is reported, never taken for 0 rows.
TEST_F(TakeoverTest, ANewTableThatCannotBeCountedIsReportedNotCountedAsEmpty) {
  make(preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0"), preset("2", "M1", "w", "0")}),
       preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0", "1,2,3,4,5")}));
  // The count reads the table's narrowest index, damaged here; so do the lookups.
  exec_sql(drives.host(kNewDb), "CREATE INDEX by_name ON PRESET_DEFS (var_name)");
  damage_index(drives.host(kNewDb), "by_name");
  TestProgram silent(kProgram, "/EXTERNAL=SILENT");
  GetStartModeIntegrated();
  // outcome collects what the takeover could not apply; here it is checked for the one old row.
  presetdb::TakeoverOutcome outcome;
  {
    Database db = Database::Open(kNewDb);
    Database old_db = Database::Open(kOldDb);
    Recordset old_table = old_db.OpenRecordset("PRESET_DEFS");
    TakeoverMachineCopyMDBData(db, old_table, &outcome);
  }
  // The failed lookup, then the failed count.
  EXPECT_EQ(ReportedFailureCount(), 2);
  // The lookup failure is logged with its number in the "(Nr. " form.
  EXPECT_NE(drives.read(kErrorLog).find("/ TakeoverMachineCopyMDBData (Nr. "), std::string::npos);
  EXPECT_NE(drives.read(kErrorLog).find("The rows of the new PRESET_DEFS could not be counted: "),
            std::string::npos)
      << drives.read(kErrorLog);
  // The single old row, whose lookup failed, is the one entry in dropped.
  EXPECT_EQ(outcome.dropped.size(), 1u);
}

TEST_F(TakeoverTest, OldCategorieColumnInAnyCaseIsRead) {
  Table old_table = preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0", "1,2,3,4,5")});
  // Column 5 is category_id in the preset layout. The old table names it in mixed case, and its
  // values must still arrive.
  old_table.columns[5].name = "CateGorie";
  make(preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0")}), old_table);
  run();
  EXPECT_EQ(taken_values(drives), (std::vector<std::string>{"1,2,3,4,5"}));
  EXPECT_FALSE(drives.exists(kErrorLog));
}

// A warning box appears only for an old table with a column the new one lacks while no additional
// field is named. In the second case the named field is "part", not "extra", so a count above zero
// is enough to suppress it. Each case answers Yes, so every case still takes over.
TEST_F(TakeoverTest, ExtraFieldWarningOnlyWhenNoAdditionalFieldIsNamed) {
  struct Case {
    bool extra_column;
    int16_t additional_count;
    bool warned;
  } cases[] = {{false, 0, false}, {true, 1, false}, {true, 0, true}};
  for (const Case& c : cases) {
    Table old_table = preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0", "1,2,3,4,5")});
    if (c.extra_column) old_table = with_extra_column(old_table, "extra");
    make(preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0")}), old_table);
    set_additional_fields(c.additional_count == 0 ? std::vector<std::string>{""}
                                                  : std::vector<std::string>{"", "part"});
    // Clearing each round leaves only the last case's box for the check after the loop.
    boxes.boxes.clear();
    boxes.answers = {quendrel::BoxAnswer::Yes};
    run();
    EXPECT_EQ(boxes.boxes.size(), c.warned ? 1u : 0u);
    EXPECT_EQ(taken_values(drives), (std::vector<std::string>{"1,2,3,4,5"}));
  }
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(
      boxes.boxes[0],
      (quendrel::MessageBox{
          "WARNING!\n\rMachinecopy contains data in fields that won't be taken over!\n\r"
          "Configurationfile \"QUENDREL.CFG\", missing entry \"DataBaseAdditionalFields \"\n\r"
          "If you continue now this data will be lost.\n\rContinue?",
          "Quendrel_Config", quendrel::BoxButtons::YesNo, quendrel::BoxIcon::Warning, true}));
}

// Answering No to the extra-field warning throws ProgramEnd before anything is written. It leaves
// a two-line error log and a second box titled "Fatal error" after the warning.
TEST_F(TakeoverTest, NoToTheWarningRefusesTheTakeoverAndEndsTheProgram) {
  make(preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0")}),
       with_extra_column(preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0", "1,2,3,4,5")}),
                         "extra"));
  set_additional_fields({""});
  boxes.answers = {quendrel::BoxAnswer::No};
  EXPECT_THROW(run(), ProgramEnd);
  EXPECT_EQ(taken_values(drives), (std::vector<std::string>{"0,0,0,0,0"}));
  EXPECT_EQ(drives.read(kErrorLog),
            "Quendrel_Config :Database-Error - Contact Administrator! Configurationprogram "
            "\"QUENDREL\" terminated. Please check Configuration in \"QUENDREL.CFG\" Restart "
            "C:\\HMI\\LINE1\\QUENDREL\\QUENDREL_CONFIG.EXE!\r\n"
            "Fehler in Quendrel / Quendrel_Config / TakeoverMachineCopyMDBData (Nr. 9999) "
            ":Database-Error - Contact Administrator!\r\n");
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].title, "Fatal error");
}

// In silent mode the same warning goes to the fault log without a box, with its line breaks
// dropped, and the takeover goes on as after a Yes.
TEST_F(TakeoverTest, SilentRunLogsTheWarningAsOneLineAndTakesOver) {
  make(preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0")}),
       with_extra_column(preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0", "1,2,3,4,5")}),
                         "extra"));
  set_additional_fields({""});
  TestProgram silent(kProgram, "/EXTERNAL=SILENT");
  GetStartModeIntegrated();
  run();
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(
      drives.read(kFaultLog),
      "! Fault Quendrel_Config: WARNING!Machinecopy contains data in fields that won't be "
      "taken over!Configurationfile \"QUENDREL.CFG\", missing entry "
      "\"DataBaseAdditionalFields \"If you continue now this data will be lost.Continue?\r\n");
  EXPECT_EQ(taken_values(drives), (std::vector<std::string>{"1,2,3,4,5"}));
}

// The new table has "Extra" and "extra" is demanded, but the old table lacks the field. In both
// modes the program ends and nothing is taken over, and the log names the field in capitals.
TEST_F(TakeoverTest, DemandedFieldMissingEndsTheProgramInEveryMode) {
  for (const char* command_line : {"", "/EXTERNAL=SILENT"}) {
    TestProgram mode(kProgram, command_line);
    GetStartModeIntegrated();
    make(with_extra_column(preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0")}), "Extra"),
         preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0", "1,2,3,4,5")}));
    // Differs from the new table's field only in letter case.
    set_additional_fields({"", "part", "extra"});
    // Emptying the log each round lets each mode's log be compared on its own.
    drives.write(kErrorLog, "");
    EXPECT_THROW(run(), ProgramEnd) << command_line;
    EXPECT_EQ(taken_values(drives), (std::vector<std::string>{"0,0,0,0,0"}));
    EXPECT_EQ(drives.read(kErrorLog),
              "Conflict while attempting to extend database!Configurationsfile \"QUENDREL.CFG\", "
              "demanded field \"EXTRA\"missing in machinecopy-database\n\rConfiguration of "
              "\"QUENDREL\" aborted.\r\nFehler in Quendrel / Quendrel_Config / "
              "TakeoverMachineCopyMDBData (Nr. 9999) :Database-Error - Contact Administrator!\r\n")
        << command_line;
  }
}

// An old table with no rows gives one box, queued a Yes, and one log entry numbered 3021, and it
// leaves the new row at zeros.
TEST_F(TakeoverTest, AnOldTableWithoutRecordsIsReportedOnceAndNothingIsTakenOver) {
  make(preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0")}), preset_table("PRESET_DEFS", {}));
  boxes.answers = {quendrel::BoxAnswer::Yes};
  run();
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(drives.read(kErrorLog).find("/ TakeoverMachineCopyMDBData (Nr. 3021)"),
            std::string::npos);
  EXPECT_EQ(taken_values(drives), (std::vector<std::string>{"0,0,0,0,0"}));
}

TEST_F(TakeoverTest, AMissingOldFieldIsReportedPerRecordAndTheRestIsTakenOver) {
  Table old_table = preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0", "1,2,3,4,5"),
                                                 preset("2", "M1", "w", "0", "6,7,8,9,10")});
  // Index 8 is "text" in the preset layout, so it is removed from the columns and from each row to
  // keep them aligned.
  old_table.columns.erase(old_table.columns.begin() + 8);  // no "text"
  for (Row& row : old_table.rows) row.erase(row.begin() + 8);
  make(preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0"), preset("2", "M1", "w", "0")}),
       old_table);
  TestProgram silent(kProgram, "/EXTERNAL=SILENT");
  GetStartModeIntegrated();
  run();
  // One failure per old record for the missing field, yet both records still get all five values.
  EXPECT_EQ(ReportedFailureCount(), 2);
  EXPECT_EQ(taken_values(drives), (std::vector<std::string>{"1,2,3,4,5", "6,7,8,9,10"}));
}

TEST_F(TakeoverTest, AValueTheNewColumnRefusesIsReportedAndTheOthersStillLand) {
  Table new_table = preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0")});
  Table old_table = preset_table("PRESET_DEFS", {preset("1", "M1", "v", "0", "1,2,3,4,5")});
  // Index 14 is pass. As text holding "secret" it cannot go into the new numeric column, so one
  // failure is reported, the first four values land and pass stays 0.
  old_table.columns[14].type = "TEXT(10)";
  old_table.rows[0][14] = "secret";  // pass is a number in the new table
  make(new_table, old_table);
  TestProgram silent(kProgram, "/EXTERNAL=SILENT");
  GetStartModeIntegrated();
  run();
  EXPECT_EQ(ReportedFailureCount(), 1);
  EXPECT_EQ(taken_values(drives), (std::vector<std::string>{"1,2,3,4,0"}));
}
