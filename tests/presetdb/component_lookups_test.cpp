/*
 * Tests the two lookups that adjust the component database's PRESET_DEFS table.
 * CategorieNachCategoryID renames a legacy category column to category_id. VarNameInQuelleErsetzen
 * switches var_name values between the two namings chosen by presetdb::SystemIndex. That switch
 * can run on its own, opening and closing the database per call, or inside a
 * ComponentDatabaseSession that keeps the database open and finds rows through an index in memory;
 * the parameterised suite and the randomised tests require both ways to leave identical rows and
 * reports. When the database is held, the session keeps switched names in memory, to be collected
 * with TakeSwitchedNames. Failures show up as report lines that name the routine and an error
 * number.
 */
#include "presetdb/component_lookups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "dblayer/database.h"
#include "dblayer/row_access.h"
#include "presetdb/preset_tables.h"
#include "support/project_fixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing_support::Cell;
using testing_support::Column;
using testing_support::HmiProject;
using testing_support::Lines;
using testing_support::Row;
using testing_support::Rows;
using testing_support::Table;

constexpr const char* kMdb = HmiProject::kComponentMdb;

// ---- CategorieNachCategoryID ----

TEST(CategorieNachCategoryIDTest, RenamesTheOldCategoryColumnAndKeepsItsValues) {
  // CATEGORIE is matched in any letter case, and the rename keeps the column order and every row
  // value. When category_id already sits beside it, nothing is renamed and one report is made.
  struct Case {
    const char* what;
    std::vector<Column> columns;
    std::vector<Column> expected;
    Lines reported;
  } cases[] = {
      {"upper case",
       {{"ID", "LONG"}, {"CATEGORIE", "LONG"}, {"var_name", "TEXT(50)"}},
       {{"ID", "LONG"}, {"category_id", "LONG"}, {"var_name", "TEXT(50)"}},
       {}},
      {"mixed case",
       {{"ID", "LONG"}, {"CaTegorie", "LONG"}, {"var_name", "TEXT(50)"}},
       {{"ID", "LONG"}, {"category_id", "LONG"}, {"var_name", "TEXT(50)"}},
       {}},
      {"already category_id",
       {{"ID", "LONG"}, {"category_id", "LONG"}, {"var_name", "TEXT(50)"}},
       {{"ID", "LONG"}, {"category_id", "LONG"}, {"var_name", "TEXT(50)"}},
       {}},
      {"CATEGORIE beside category_id: refused, both stay",
       {{"ID", "LONG"}, {"CATEGORIE", "LONG"}, {"category_id", "LONG"}},
       {{"ID", "LONG"}, {"CATEGORIE", "LONG"}, {"category_id", "LONG"}},
       {"DAO.Field / CategorieNachCategoryID (Nr. 3191)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HmiProject project;
    project.component_mdb({Table{"PRESET_DEFS", c.columns, {{"1", "7", "8"}, {"2", "9", "10"}}}});

    CategorieNachCategoryID();

    // Only column names are compared; the types in the expected list are not checked.
    std::vector<Column> columns = project.columns(kMdb, "PRESET_DEFS");
    ASSERT_EQ(columns.size(), c.expected.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      EXPECT_EQ(columns[i].name, c.expected[i].name);
    }
    EXPECT_EQ(project.rows(kMdb, "PRESET_DEFS"), (Rows{{"1", "7", "8"}, {"2", "9", "10"}}));
    EXPECT_EQ(project.reports(), c.reported);
  }
}

TEST(CategorieNachCategoryIDTest, AComponentDatabaseWithoutPresetDefsIsReportedAndLeftAlone) {
  HmiProject project;
  project.component_mdb({Table{"Other", {{"CATEGORIE", "LONG"}}, {{"1"}}}});
  CategorieNachCategoryID();
  EXPECT_EQ(project.reports(), (Lines{"DAO.TableDefs / CategorieNachCategoryID (Nr. 3265)"}));
  EXPECT_EQ(project.columns(kMdb, "Other")[0].name, "CATEGORIE");
}

// ---- VarNameInQuelleErsetzen ----

// Every case runs twice: a call on its own (open, switch, close) and calls through a session
// that keeps the database open. Both must leave the same rows and the same reports.
class VarNameInQuelleErsetzenTest : public testing::TestWithParam<bool> {
 protected:
  // The parameter picks the way: false runs each switch on its own, true wraps all the calls of a
  // case in one session.
  bool in_session() const { return GetParam(); }

  // Calls VarNameInQuelleErsetzen for each pair, in order.
  void switch_names(const std::vector<std::pair<std::string, std::string>>& calls) {
    // The session exists only in session mode, and close() is called before the rows are read
    // back.
    std::optional<ComponentDatabaseSession> session;
    if (in_session()) session.emplace();
    for (const auto& [name0, name1] : calls) VarNameInQuelleErsetzen(name0, name1);
    if (session) session->close();
  }

  // Rebuilds the component database with only ID and var_name, so each case starts from fresh
  // rows; the type sets the column's length or makes it a number column.
  void old_rows(const Rows& rows, const std::string& var_name_type = "TEXT(50)") {
    project.component_mdb(
        {Table{"PRESET_DEFS", {{"ID", "LONG"}, {"var_name", var_name_type}}, rows}});
  }

  Rows rows_now() const { return project.rows(kMdb, "PRESET_DEFS"); }

  HmiProject project;
};

INSTANTIATE_TEST_SUITE_P(Ways, VarNameInQuelleErsetzenTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "InSession" : "OnItsOwn";
                         });

// With SystemIndex 1, every row equal to name0 in any letter case becomes name1. With 0 the
// direction reverses, and here only row 2, spelled exactly as name1, changes.
TEST_P(VarNameInQuelleErsetzenTest, SwitchesOldRowsToTheProjectsNaming) {
  const Rows old = {{"1", "M1.Speed"}, {"2", "M1_Speed"}, {"3", "m1.speed"}, {"4", "Other"}};
  struct Case {
    const char* what;
    int16_t system;
    Rows expected;
  } cases[] = {
      {"VISIWINSTUDIO project: rows named name0 get name1 (letter case ignored)",
       1,
       {{"1", "M1_Speed"}, {"2", "M1_Speed"}, {"3", "M1_Speed"}, {"4", "Other"}}},
      {"VISIWIN32 project: rows named name1 get name0",
       0,
       {{"1", "M1.Speed"}, {"2", "M1.Speed"}, {"3", "m1.speed"}, {"4", "Other"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    old_rows(old);
    presetdb::SystemIndex = c.system;
    switch_names({{"M1.Speed", "M1_Speed"}});
    EXPECT_EQ(rows_now(), c.expected);
  }
  EXPECT_THAT(project.reports(), IsEmpty());
}

// An empty name0 matches neither the empty text nor the null name, a quote inside a name is
// compared literally, and the text with quotes and "Or" matches no row.
TEST_P(VarNameInQuelleErsetzenTest, SearchTextsMatchExactlyTheRowsOfThatName) {
  const Rows old = {{"1", ""}, {"2", std::nullopt}, {"3", "Q\"1"}, {"4", "Other"}};
  struct Case {
    const char* what;
    std::string name0;
    Rows expected;
  } cases[] = {
      {"the empty text names no variable: the rows without a name keep it", "", old},
      {"a name holding a quote matches itself",
       "Q\"1",
       {{"1", ""}, {"2", std::nullopt}, {"3", "New"}, {"4", "Other"}}},
      {"a quote cannot widen the query", "x\" Or \"1\"=\"1", old},
  };
  presetdb::SystemIndex = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    old_rows(old);
    switch_names({{c.name0, "New"}});
    EXPECT_EQ(rows_now(), c.expected);
  }
  EXPECT_THAT(project.reports(), IsEmpty());
}

// Traced: A→B makes all three rows B, B→C makes them C, X→A finds nothing, and C→C writes C over
// C. The result is only right if each call, including through the session's index, sees the writes
// of the calls before it.
TEST_P(VarNameInQuelleErsetzenTest, EachCallSeesWhatTheCallsBeforeItChanged) {
  old_rows({{"1", "A"}, {"2", "B"}, {"3", "A"}});
  presetdb::SystemIndex = 1;
  switch_names({{"A", "B"}, {"B", "C"}, {"X", "A"}, {"C", "C"}});
  EXPECT_EQ(rows_now(), (Rows{{"1", "C"}, {"2", "C"}, {"3", "C"}}));
}

TEST_P(VarNameInQuelleErsetzenTest, RowsAreFoundInAnyOrderInALargeTable) {
  old_rows({});
  // Fills 6000 rows where ID is i and var_name is N followed by i, for i from 0 to 5999.
  testing_support::exec_sql(project.drives.lookup(kMdb),
                            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                            "WHERE i < 5999) INSERT INTO PRESET_DEFS SELECT i, 'N' || i FROM n");
  // Traced: N10→B and then B→G leave row 10 as G; after N5999→A, the later N5999→F finds nothing;
  // n4000 matches N4000 regardless of case.
  presetdb::SystemIndex = 1;
  // Far apart, backwards, near each other, and a row met a second time under its new name.
  switch_names({{"N5999", "A"},
                {"N10", "B"},
                {"n4000", "C"},
                {"N4001", "D"},
                {"N3", "E"},
                {"N5999", "F"},
                {"B", "G"},
                {"N5998", "H"}});
  // Only switched rows lose their leading N, and the count check shows that no row was added or
  // lost.
  Rows changed = project.rows(kMdb,
                              "SELECT ID, var_name FROM PRESET_DEFS WHERE var_name NOT "
                              "LIKE 'N%' ORDER BY ID");
  EXPECT_EQ(
      changed,
      (Rows{{"3", "E"}, {"10", "G"}, {"4000", "C"}, {"4001", "D"}, {"5998", "H"}, {"5999", "A"}}));
  EXPECT_EQ(project.rows(kMdb, "SELECT count(*) FROM PRESET_DEFS"), (Rows{{"6000"}}));
}

// The session finds the rows by its index in memory; calls on their own run the query. On
// random tables and random calls (names differing in letter case only, duplicates, empty names and
// rows without one, quotes, number-like texts) both leave the same rows and the same reports.
TEST(VarNameInQuelleErsetzenSessionTest, TheIndexSelectsWhatTheQuerySelects) {
  // The pool holds names that differ only in letter case, dotted names, the empty text, quotes,
  // number-like texts and names with a leading or trailing blank, so that any gap between the
  // index's comparison and the query's shows up.
  const std::vector<std::string> pool = {"A",    "a",   "B",  "b.c",  "B.C", "",  "q\"x",
                                         "Q\"X", "012", "12", "12.0", " A",  "A "};
  // The fixed seed keeps every round reproducible.
  std::mt19937 random(20240613);
  auto pick = [&] { return pool[random() % pool.size()]; };
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Rows old;
    for (int id = 1; id <= 40; ++id) {
      // About one row in eight gets a null name.
      old.push_back({std::to_string(id), random() % 8 == 0 ? std::nullopt : Cell(pick())});
    }
    std::vector<std::pair<std::string, std::string>> calls;
    calls.reserve(30);
    for (int i = 0; i < 30; ++i) calls.emplace_back(pick(), pick());
    int16_t system = static_cast<int16_t>(random() % 2);

    std::vector<Rows> results;
    std::vector<Lines> reports;
    // The same table, calls and SystemIndex run first without and then with a session; the first
    // run's rows and reports are the reference.
    for (bool session_on : {false, true}) {
      HmiProject project;
      project.component_mdb({Table{"PRESET_DEFS", {{"ID", "LONG"}, {"var_name", "TEXT(5)"}}, old}});
      presetdb::SystemIndex = system;
      std::optional<ComponentDatabaseSession> session;
      if (session_on) session.emplace();
      for (const auto& [name0, name1] : calls) VarNameInQuelleErsetzen(name0, name1);
      if (session) session->close();
      results.push_back(project.rows(kMdb, "PRESET_DEFS"));
      reports.push_back(project.reports());
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(reports[1], reports[0]);
  }
}

// The old rows as a connection sees them, ID and var_name in row order, each name replaced by the
// one `switched` gives it when given.
Rows rows_seen(const dblayer::Database& db, const presetdb::SwitchedNames* switched = nullptr) {
  // Each row's stored var_name is looked up in switched. A hit replaces it; otherwise the stored
  // text stays, and a null name stays null.
  Rows rows;
  dblayer::RowReader reader = db.ReadRows("SELECT ID, var_name FROM PRESET_DEFS ORDER BY rowid");
  while (reader.Next()) {
    dblayer::Variant name = reader.Value(1);
    std::optional<std::string_view> now = switched != nullptr ? switched->Find(name) : std::nullopt;
    Cell cell = now ? Cell(std::string(*now)) : std::nullopt;
    if (!now && !name.is_null()) cell = name.as_text();
    rows.push_back({reader.Value(0).as_text(), cell});
  }
  return rows;
}

// While the run holds the component database (its changes are thrown away), a session keeps the
// names it switches in memory, and the old rows read with them are the rows the switch would have
// written, with the same reports; the file is not touched. A table with a unique index, a CHECK
// constraint or a generated column could refuse a name: there the names go into the held
// database, and none is kept in memory. On random tables and calls as above.
TEST(VarNameInQuelleErsetzenSessionTest, HeldNamesSwitchedInMemoryReadAsTheWrittenOnes) {
  // "Long name" has nine characters, one more than the TEXT(8) column, so a switch to it must be
  // refused and reported the same way in both modes.
  const std::vector<std::string> pool = {"A",    "a",   "B",  "b.c",  "B.C", "",   "q\"x",
                                         "Q\"X", "012", "12", "12.0", " A",  "A ", "Long name"};
  // The empty entry adds nothing that could refuse a name. Rounds take the entries in turn, so the
  // 12 rounds cover each of the four three times.
  const std::vector<std::string> refusing = {
      "", "CREATE UNIQUE INDEX named ON PRESET_DEFS (var_name)",
      "ALTER TABLE PRESET_DEFS ADD COLUMN checked TEXT CHECK (length(var_name) < 100)",
      "ALTER TABLE PRESET_DEFS ADD COLUMN upper_name TEXT AS (upper(var_name))"};
  std::mt19937 random(20261213);
  auto pick = [&] { return pool[random() % pool.size()]; };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string& refusal = refusing[static_cast<size_t>(round) % refusing.size()];
    Rows old;
    for (int id = 1; id <= 40; ++id)
      old.push_back({std::to_string(id), random() % 8 == 0 ? std::nullopt : Cell(pick())});
    // Only the calls give names too long for the column (the table could not hold them).
    for (Row& row : old)
      if (row[1] == "Long name") row[1] = "A";
    std::vector<std::pair<std::string, std::string>> calls;
    calls.reserve(30);
    for (int i = 0; i < 30; ++i) calls.emplace_back(pick(), pick());
    // Distinct names only where the unique index would refuse the table itself.
    if (refusal.find("UNIQUE") != std::string::npos)
      for (size_t i = 0; i < old.size(); ++i) old[i][1] = "Row" + std::to_string(i);
    const int16_t system = static_cast<int16_t>(random() % 2);

    std::vector<Rows> results;
    std::vector<Lines> reports;
    std::vector<std::string> logs;
    for (bool held : {false, true}) {
      SCOPED_TRACE(held ? "held" : "written");
      HmiProject project;
      project.component_mdb({Table{"PRESET_DEFS", {{"ID", "LONG"}, {"var_name", "TEXT(8)"}}, old}});
      const std::string host = project.drives.lookup(kMdb);
      if (!refusal.empty()) testing_support::exec_sql(host, refusal);
      // The file's bytes are kept so the held run can be shown to leave the file unchanged.
      const std::string before = testing_support::file_bytes(host);
      presetdb::SystemIndex = system;
      // In held mode db is a scratch connection to the file and SetComponentDatabaseHeld marks it
      // as held for the lookups; in written mode both stay empty.
      dblayer::Database db = held ? dblayer::Database::OpenScratch(kMdb) : dblayer::Database();
      SetComponentDatabaseHeld(held ? kMdb : "");
      {
        ComponentDatabaseSession session;
        for (const auto& [name0, name1] : calls) VarNameInQuelleErsetzen(name0, name1);
        session.close();
      }
      if (held) {
        const presetdb::SwitchedNames switched = TakeSwitchedNames();
        // In memory, the held database itself keeps every name it had.
        if (refusal.empty()) {
          // With nothing to refuse a name, the held database's rows stay as they were and every
          // switch lives in memory. With a refusing feature, the names went into the held database
          // and memory holds none.
          EXPECT_EQ(rows_seen(db), old);
        } else {
          EXPECT_TRUE(switched.Empty());
        }
        // Read through the switched names, the held rows must equal what the written run stored in
        // the file.
        results.push_back(rows_seen(db, &switched));
        // The hold is released and the connection closed before the file's bytes are compared.
        SetComponentDatabaseHeld("");
        db = dblayer::Database();
        EXPECT_EQ(testing_support::file_bytes(host), before);
      } else {
        results.push_back(
            project.rows(kMdb, "SELECT ID, var_name FROM PRESET_DEFS ORDER BY rowid"));
      }
      reports.push_back(project.reports());
      logs.push_back(project.error_log());
    }
    // Rows, reports and the error log must all match between the written and held modes.
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(reports[1], reports[0]);
    EXPECT_EQ(logs[1], logs[0]);
  }
}

TEST_P(VarNameInQuelleErsetzenTest, ANameTooLongForTheColumnIsReportedAndTheRowKeepsItsName) {
  // In TEXT(5), "TooLongName" (11 characters) fails for both A rows with one report each, while
  // B→"Short" (5 characters) succeeds.
  old_rows({{"1", "A"}, {"2", "B"}, {"3", "A"}}, "TEXT(5)");
  presetdb::SystemIndex = 1;
  switch_names({{"A", "TooLongName"}, {"B", "Short"}});
  EXPECT_EQ(rows_now(), (Rows{{"1", "A"}, {"2", "Short"}, {"3", "A"}}));
  EXPECT_EQ(project.reports(), (Lines{"DAO.Field / VarNameInQuelleErsetzen (Nr. 3163)",
                                      "DAO.Field / VarNameInQuelleErsetzen (Nr. 3163)"}));
}

// The missing table is reported at every call, not once per session, and the other table is left
// untouched.
TEST_P(VarNameInQuelleErsetzenTest, AComponentDatabaseWithoutPresetDefsIsReportedAtEveryCall) {
  project.component_mdb({Table{"Other", {{"var_name", "TEXT(50)"}}, {{"A"}}}});
  presetdb::SystemIndex = 1;
  switch_names({{"A", "B"}, {"C", "D"}});
  EXPECT_THAT(project.reports(), ElementsAre(HasSubstr("/ VarNameInQuelleErsetzen (Nr. 3011)"),
                                             HasSubstr("/ VarNameInQuelleErsetzen (Nr. 3011)")));
  EXPECT_EQ(project.rows(kMdb, "Other"), (Rows{{"A"}}));
}

// The stored 12 equals the text "12.0" only as a number, and row 1 is expected to be switched.
TEST_P(VarNameInQuelleErsetzenTest, ANumberColumnIsComparedByTheDatabase) {
  // Not a text column: the session leaves the comparison to the query itself.
  old_rows({{"1", "12"}, {"2", "13"}}, "LONG");
  presetdb::SystemIndex = 1;
  switch_names({{"12.0", "14"}});
  EXPECT_EQ(rows_now(), (Rows{{"1", "14"}, {"2", "13"}}));
}

// With the folder present but no database file, both lookups and a session do nothing: no file is
// created, nothing is logged and no failure is counted.
TEST(ComponentLookupsTest, WithoutAComponentDatabaseNothingIsOpenedOrReported) {
  HmiProject project;
  project.drives.make_dir("C:\\HMI\\Line1\\Quendrel");
  presetdb::SystemIndex = 1;
  CategorieNachCategoryID();
  VarNameInQuelleErsetzen("A", "B");
  {
    ComponentDatabaseSession session;
    VarNameInQuelleErsetzen("A", "B");
    session.close();
  }
  EXPECT_FALSE(project.drives.exists(kMdb));
  EXPECT_EQ(project.error_log(), "");
  EXPECT_EQ(ReportedFailureCount(), 0);
}

TEST(ComponentLookupsTest, AFileThatIsNoDatabaseIsReportedAtEveryCallAlsoInASession) {
  HmiProject project;
  // The file holds plain text rather than a database, and each call inside the session reports it
  // again.
  project.drives.write(kMdb, "Standard Jet DB");
  presetdb::SystemIndex = 0;
  {
    ComponentDatabaseSession session;
    VarNameInQuelleErsetzen("A", "B");
    VarNameInQuelleErsetzen("C", "D");
    session.close();
  }
  EXPECT_EQ(project.reports(), (Lines{"DAO.Database / VarNameInQuelleErsetzen (Nr. 3343)",
                                      "DAO.Database / VarNameInQuelleErsetzen (Nr. 3343)"}));
}

}  // namespace
