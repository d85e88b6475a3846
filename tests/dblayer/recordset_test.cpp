// Recordsets over tables and over the program's query texts: values of every kind, the query
// shapes the preset code builds, and changes through a recordset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "dblayer/database.h"
#include "support/db_fixture.h"
#include "support/failure_of.h"
#include "support/temp_drive.h"

namespace dblayer {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::exec_sql;
using testing_support::failure_of;
using testing_support::make_database;
using testing_support::preset_table;
using testing_support::read_columns;
using testing_support::read_rows;
using testing_support::Rows;
using testing_support::Table;
using testing_support::TempDrives;

// Database::Open takes this path, while make_database, exec_sql, read_rows and bytes_of take
// host(), the file drives_ maps it to. Each test goes through both, so both sides reach the same
// file.
constexpr const char* kPath = "C:\\HMI\\Quendrel\\Quendrel_Source.mdb";

// Starts at MoveFirst and reads the named field of each row as text until Eof. The recordset is
// left at Eof.
std::vector<std::string> column(Recordset& rs, const char* name) {
  std::vector<std::string> out;
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) out.push_back(rs.Fields()[name].Value().as_text());
  return out;
}

// Reads the whole file in binary mode, so two snapshots can be compared byte for byte.
std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// gtest builds a new fixture for every test, so each test gets its own drives_ and its own
// database file.
class RecordsetTest : public testing::Test {
 protected:
  fs::path host() const { return drives_.host(kPath); }
  TempDrives drives_;
};

// ---- values ----

const Table kKinds{"Kinds",
                   {{"T", "TEXT(40)"},
                    {"M", "MEMO"},
                    {"L", "LONG"},
                    {"S", "SHORT"},
                    {"B", "BYTE"},
                    {"D", "DOUBLE"},
                    {"SG", "SINGLE"},
                    {"C", "CURRENCY"},
                    {"Y", "YESNO"},
                    {"DT", "DATETIME"}},
                   {}};

// Rows of values, one per column of kKinds, each to come back exactly as written.
std::vector<std::vector<Variant>> kind_rows() {
  // Row one holds the lowest Long and Short values, a 1000-character memo and a leap-day date with
  // a time. Row two holds the highest Long and Short, 1e300 and the date of year 100, and "012"
  // and "007" must keep their leading zeros. Row three is all null. Row four holds empty texts,
  // zeros and the last second of 9999.
  return {
      {Variant("it's \"quoted\" \xC3\x9Cnicode"), Variant(std::string(1000, 'm')),
       Variant(-2147483648LL), Variant(-32768), Variant(255), Variant(0.1), Variant(1.5),
       Variant(12.3456), Variant(true), Variant(Date::from_civil(2024, 2, 29, 13, 14, 15))},
      {Variant("012"), Variant("007"), Variant(2147483647), Variant(32767), Variant(0),
       Variant(1e300), Variant(-2.0), Variant(-0.5), Variant(false),
       Variant(Date::from_civil(100, 1, 1))},
      {Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant(),
       Variant(), Variant()},
      {Variant(""), Variant(""), Variant(0), Variant(0), Variant(0), Variant(0.0), Variant(0.0),
       Variant(0.0), Variant(false), Variant(Date::from_civil(9999, 12, 31, 23, 59, 59))},
  };
}

// Reads from a freshly opened recordset without MoveFirst, so the first row must already be
// current. Fields are taken in the table's column order.
std::vector<std::vector<Variant>> read_all(Database& db, const std::string& table) {
  std::vector<std::vector<Variant>> rows;
  Recordset rs = db.OpenRecordset(table);
  for (; !rs.Eof(); rs.MoveNext()) {
    std::vector<Variant> row;
    for (Field f : rs.Fields()) row.push_back(f.Value());
    rows.push_back(std::move(row));
  }
  return rows;
}

// Adds the rows of kind_rows() to Kinds through a recordset, field by field.
void add_kind_rows(const Database& db) {
  // Field i takes value i, so each row must list its values in kKinds column order. Update stores
  // a row before the next AddNew starts one.
  Recordset rs = db.OpenRecordset("Kinds");
  for (const auto& row : kind_rows()) {
    rs.AddNew();
    for (size_t i = 0; i < row.size(); ++i) rs.Fields()[static_cast<int32_t>(i)].SetValue(row[i]);
    rs.Update();
  }
}

// The first read runs in the same session before Close. The second runs after reopening the file,
// so values are checked both before and after they are saved.
TEST_F(RecordsetTest, EveryKindOfValueComesBackAsWritten) {
  make_database(host(), {kKinds});
  {
    Database db = Database::Open(kPath);
    add_kind_rows(db);
    EXPECT_EQ(read_all(db, "Kinds"), kind_rows());  // before the file is saved
    db.Close();
  }
  Database db = Database::Open(kPath);
  EXPECT_EQ(read_all(db, "Kinds"), kind_rows());  // and after
}

// Binary data (a BLOB, whatever the column's declared kind) is read as binary and written back
// byte for byte: turned into a text it would lose its bytes at the first NUL or invalid UTF-8.
TEST_F(RecordsetTest, BinaryDataKeepsItsKindAndItsBytesInEveryColumn) {
  // Raw SQL puts blobs into text, long and longbinary columns alike. This bypasses any coercion
  // the layer would do on writing.
  make_database(host(),
                {Table{"Src", {{"T", "TEXT(40)"}, {"L", "LONG"}, {"B", "LONGBINARY"}}, {}},
                 Table{"Dst", {{"T", "TEXT(40)"}, {"L", "LONG"}, {"B", "LONGBINARY"}}, {}}});
  exec_sql(host(), "INSERT INTO Src VALUES (x'00FF4100', x'3132', x'')");
  // The explicit length 4 keeps the embedded NUL bytes. Splitting the literal stops the \xFF
  // escape from taking the following A as one more hex digit.
  const std::vector<Variant> expected = {Variant(Binary{std::string("\0\xFF"
                                                                    "A\0",
                                                                    4)}),
                                         Variant(Binary{"12"}), Variant(Binary{""})};
  {
    Database db = Database::Open(kPath);
    ASSERT_EQ(read_all(db, "Src"), std::vector<std::vector<Variant>>{expected});
    Recordset from = db.OpenRecordset("Src");
    Recordset to = db.OpenRecordset("Dst");
    to.AddNew();
    for (int32_t i = 0; i < 3; ++i) to.Fields()[i].SetValue(from.Fields()[i].Value());
    to.Update();
    db.Close();
  }
  // typeof plus hex shows the storage class and the bytes. "blob3132" in the LONG column shows the
  // copy stored a blob, not a number. The empty blob shows as "blob" alone.
  EXPECT_EQ(read_rows(host(),
                      "SELECT typeof(T) || hex(T), typeof(L) || hex(L), "
                      "typeof(B) || hex(B) FROM Dst"),
            (Rows{{"blob00FF4100", "blob3132", "blob"}}));
}

// Builds Copy from the Type, Name and Size properties of each Kinds field, then copies every row
// field by field.
TEST_F(RecordsetTest, ATableCopiedColumnByColumnKeepsKindsAndValues) {
  make_database(host(), {kKinds});
  Database db = Database::Open(kPath);
  add_kind_rows(db);
  TableDef copy = db.CreateTableDef("Copy");
  for (const Field& f : db.TableDefs()["Kinds"].Fields()) {
    FieldType type{};
    // The stored Type property must map back to a FieldType. The ASSERT stops the test if any
    // field's code is unknown.
    ASSERT_TRUE(field_type_from_code(f.Property("Type").whole(), type));
    copy.Fields().Append(copy.CreateField(f.Property("Name").text(), type,
                                          static_cast<int32_t>(f.Property("Size").whole())));
  }
  db.TableDefs().Append(copy);

  Recordset from = db.OpenRecordset("Kinds");
  Recordset to = db.OpenRecordset("Copy");
  for (; !from.Eof(); from.MoveNext()) {
    to.AddNew();
    for (int32_t i = 0; i < from.Fields().Count(); ++i) {
      to.Fields()[i].SetValue(from.Fields()[i].Value());
    }
    to.Update();
  }
  FieldCollection a = db.TableDefs()["Kinds"].Fields();
  FieldCollection b = db.TableDefs()["Copy"].Fields();
  ASSERT_EQ(a.Count(), b.Count());
  for (int32_t i = 0; i < a.Count(); ++i) {
    EXPECT_EQ(b[i].Name(), a[i].Name());
    EXPECT_EQ(b[i].Type(), a[i].Type()) << a[i].Name();
    EXPECT_EQ(b[i].Size(), a[i].Size()) << a[i].Name();
  }
  EXPECT_EQ(read_all(db, "Copy"), kind_rows());
  db.Close();
  // Compares the declared type texts the file holds, not only the kinds the layer reports.
  auto declared = [](const auto& columns) {
    std::vector<std::string> types;
    types.reserve(columns.size());
    for (const auto& c : columns) types.push_back(c.type);
    return types;
  };
  EXPECT_EQ(declared(read_columns(host(), "Copy")), declared(read_columns(host(), "Kinds")));
}

// exec_sql writes straight into the file, so these values never pass the layer's coercion.
TEST_F(RecordsetTest, ColumnsDeliverTheirOwnKindWhateverTheFileHolds) {
  // Written by another tool: numbers in text columns, texts in yes/no and date columns.
  make_database(host(), {kKinds});
  exec_sql(host(),
           "INSERT INTO Kinds (T, M, Y, DT, L) VALUES (12, 1.5, 'True', '2024-01-31', '77');"
           "INSERT INTO Kinds (Y, DT, L) VALUES ('perhaps', 'soon', 'x7');");
  Database db = Database::Open(kPath);
  auto rows = read_all(db, "Kinds");
  ASSERT_EQ(rows.size(), 2u);
  // A number in a text column comes as text, 'True' in the yes/no column as a boolean, the date
  // text as a Date, and '77' in the LONG column as the whole number 77.
  EXPECT_EQ(rows[0][0], Variant("12"));
  EXPECT_EQ(rows[0][1], Variant("1.5"));
  EXPECT_EQ(rows[0][8], Variant(true));
  EXPECT_EQ(rows[0][9], Variant(Date::from_civil(2024, 1, 31)));
  EXPECT_EQ(rows[0][2], Variant(77));
  // Values that are not of their column's kind come as they are.
  EXPECT_EQ(rows[1][8], Variant("perhaps"));
  EXPECT_EQ(rows[1][9], Variant("soon"));
  EXPECT_EQ(rows[1][2], Variant("x7"));
}

// ---- the query shapes the preset code builds ----

const Rows kPresetRows = {
    // ID  machine_type type part var_name      cat  bit     offs text         page abs_min ...
    {"30", "M1", "int", "1", "M1.Speed", "1", "False", "3", "Speed", "p1", "0", "100", "1", "99",
     "0"},
    {"10", "M1", "int", "1", "text", "1", "False", "4", "t", "p1", "0", "1", "0", "1", "0"},
    {"20", "ID", "int", "2", "say \"hi\"", "2", "True", "0", "x", "p2", "0", "1", "0", "1", "0"},
    {"40", "M2", "int", "2", "", "2", "False", "5", "x", "p2", "0", "1", "0", "1", "0"},
    {"50", "M2", "int", "2", std::nullopt, "2", "False", "6", "x", "p2", "0", "1", "0", "1", "0"},
    {"60", "M1", "int", "1", "it's", "1", "False", "7", "x", "p2", "0", "1", "0", "1", "0"},
};

// The takeover's lookup, put together as the takeover does: ", PRESET_DEFS.part" is the
// additional-field fragment; blanks add up where the pieces meet.
std::string lookup(const std::string& machine_type, const std::string& var_name,
                   const std::string& offset) {
  // Values are pasted unescaped between double quotes, so a double quote inside a value must
  // arrive already doubled, as the cases pass it. The offset is pasted bare, so an empty offset
  // leaves "=))", which the broken-query test expects to fail.
  return "SELECT PRESET_DEFS.ID, PRESET_DEFS.machine_type, PRESET_DEFS.type,"
         " PRESET_DEFS.var_name, PRESET_DEFS.category_id, PRESET_DEFS.isBitArray,"
         " PRESET_DEFS.offset_or_bitno, PRESET_DEFS.text, PRESET_DEFS.page_name,"
         " PRESET_DEFS.abs_min, PRESET_DEFS.abs_max, PRESET_DEFS.min, PRESET_DEFS.max,"
         " PRESET_DEFS.pass, PRESET_DEFS.part From PRESET_DEFS "
         " WHERE (((PRESET_DEFS.machine_type)=\"" +
         machine_type + "\") AND ((PRESET_DEFS.var_name)=\"" + var_name +
         "\")  AND ((PRESET_DEFS.offset_or_bitno)=" + offset + "));";
}

// The column is written Var_Name although the table's column is var_name, so column names must
// match regardless of letter case.
std::string by_var_name(const std::string& name) {
  return "SELECT PRESET_DEFS.* From PRESET_DEFS WHERE (((PRESET_DEFS.Var_Name)=\"" + name + "\"))";
}

TEST_F(RecordsetTest, QueryShapesSelectTheRightRows) {
  make_database(host(), {preset_table("Source_PRESET_DEFS", kPresetRows),
                         preset_table("PRESET_DEFS", kPresetRows)});
  Database db = Database::Open(kPath);
  struct Case {
    std::string sql;
    std::vector<std::string> ids;
  } cases[] = {
      {"SELECT Source_PRESET_DEFS.* From Source_PRESET_DEFS ORDER BY Source_PRESET_DEFS.ID",
       {"10", "20", "30", "40", "50", "60"}},
      {by_var_name("M1.Speed"), {"30"}},
      {by_var_name("m1.SPEED"), {"30"}},        // letter case ignored
      {by_var_name("text"), {"10"}},            // a literal, not the column "text"
      {by_var_name("Speed"), {}},               // ... which holds "Speed" in row 30
      {by_var_name("say \"\"hi\"\""), {"20"}},  // a doubled quote is one quote
      {by_var_name("it's"), {"60"}},
      {by_var_name(""), {"40"}},  // the empty text, not the empty value
      {lookup("M1", "M1.Speed", "3"), {"30"}},
      {lookup("m1", "M1.SPEED", "3"), {"30"}},
      {lookup("M1", "M1.Speed", "4"), {}},
      {lookup("ID", "say \"\"hi\"\"", "0"), {"20"}},  // "ID" is a literal too
      {"SELECT * FROM PRESET_DEFS WHERE machine_type = \"M2\" ORDER BY ID DESC", {"50", "40"}},
  };
  // RecordCount is compared before any move, so it must already count every row the query gives.
  // The id field is looked up as "id", which also depends on names matching without case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Recordset rs = db.OpenRecordset(c.sql);
    EXPECT_EQ(rs.RecordCount(), static_cast<int32_t>(c.ids.size()));
    std::vector<std::string> ids;
    for (; !rs.Eof(); rs.MoveNext()) ids.push_back(rs.Fields()["id"].Value().as_text());
    EXPECT_EQ(ids, c.ids);
  }
}

// A sorting query delivers its rows in the engine's order, rows of equal sort keys included (in
// the order the table holds them), whichever way the recordset takes its row ids.
TEST_F(RecordsetTest, SortedQueriesKeepTheEnginesOrderOfEqualKeys) {
  // Deleting every U that is a multiple of 13 leaves gaps in the table's rows. K is (i * 7919) %
  // 11, so 300 rows share only 11 keys and ties abound: i = 1 gives 10, i = 2 gives 9. Names
  // repeat as well: i = 1 gives 'AB', i = 2 gives 'b2', i = 3 gives 'ab'.
  make_database(host(), {Table{"T", {{"U", "LONG"}, {"K", "LONG"}, {"name", "TEXT(10)"}}, {}}});
  exec_sql(host(),
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
           "INSERT INTO T SELECT i, (i * 7919) % 11, "
           "CASE i % 3 WHEN 0 THEN 'ab' WHEN 1 THEN 'AB' ELSE 'b' || (i % 5) END FROM n;"
           "DELETE FROM T WHERE U % 13 = 0;");
  Database db = Database::Open(kPath);
  for (const char* sql :
       {"SELECT T.* FROM T ORDER BY T.K", "SELECT * FROM T ORDER BY K DESC",
        "SELECT [T].* FROM T WHERE K > 2 ORDER BY name, K", "SELECT U, K FROM T ORDER BY K"}) {
    SCOPED_TRACE(sql);
    Rows expected;
    std::string engine_sql = sql;  // the engine's own quoting of the table's name
    // Only the first "[T]" is rewritten, and each query holds at most one.
    if (engine_sql.find("[T]") != std::string::npos)
      engine_sql.replace(engine_sql.find("[T]"), 3, "\"T\"");
    // The first column is U in every query, since each one selects T.* or starts its list with U.
    for (const auto& row : read_rows(host(), engine_sql)) expected.push_back({row[0]});
    Recordset rs = db.OpenRecordset(sql);
    Rows got;
    for (; !rs.Eof(); rs.MoveNext()) got.push_back({rs.Fields()["U"].Value().as_text()});
    EXPECT_EQ(got, expected);
  }
}

// The field names come without the table prefix the query puts on them.
TEST_F(RecordsetTest, FieldsComeInTheOrderTheQueryListsThem) {
  make_database(host(), {preset_table("PRESET_DEFS", kPresetRows)});
  Database db = Database::Open(kPath);
  Recordset rs = db.OpenRecordset(lookup("M1", "M1.Speed", "3"));
  std::vector<std::string> names;
  for (const Field& f : rs.Fields()) names.push_back(f.Name());
  EXPECT_THAT(names, ElementsAre("ID", "machine_type", "type", "var_name", "category_id",
                                 "isBitArray", "offset_or_bitno", "text", "page_name", "abs_min",
                                 "abs_max", "min", "max", "pass", "part"));
  // Index 9 is abs_min. The stored "0" comes back as the double 0.0.
  EXPECT_EQ(rs.Fields()[9].Value(), Variant(0.0));
  // The name is found despite its letter case, and the stored "False" reads as false.
  EXPECT_EQ(rs.Fields()["ISBITARRAY"].Value(), Variant(false));
  EXPECT_EQ(rs.Fields()["Offset_Or_BitNo"].Type(), FieldType::Long);
}

TEST_F(RecordsetTest, BrokenQueriesFail) {
  make_database(host(), {preset_table("PRESET_DEFS", kPresetRows)});
  Database db = Database::Open(kPath);
  struct Case {
    std::string sql;
    int32_t number;
    const char* says;
  } cases[] = {
      {lookup("M1", "M1.Speed", ""), 3075, "Syntax error in query expression"},
      {by_var_name("M1.Speed\"))"), 3075, "Syntax error in query expression"},
      {"SELECT * FROM PRESET_DEFS WHERE var_name = \"open", 3075, "is not closed"},
      {"SELECT nope FROM PRESET_DEFS", 3075, "no such column: nope"},
      {"SELECT * FROM NOPE_DEFS", 3011, "no such table: NOPE_DEFS"},
      {"NOPE_DEFS", 3011, "neither a table"},
      {"SELECT * FROM PRESET_DEFS; DELETE FROM PRESET_DEFS", 3142, "after end of SQL statement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Failure f = failure_of([&] { db.OpenRecordset(c.sql); });
    EXPECT_EQ(f.number, c.number);
    EXPECT_EQ(f.source, "DAO.Database");
    EXPECT_THAT(f.description, HasSubstr(c.says));
  }
  db.Close();
  // All six rows are still there after every failure, so the DELETE after the semicolon never ran.
  EXPECT_EQ(read_rows(host(), "PRESET_DEFS").size(), kPresetRows.size());
}

// ---- changing rows through a recordset ----

TEST_F(RecordsetTest, EditAndAddNewThroughAQueryLandInTheRightRows) {
  make_database(host(), {preset_table("PRESET_DEFS", kPresetRows)});
  Database db = Database::Open(kPath);
  // "m2" matches M2 without regard to case, and the descending order makes row 50 current first.
  Recordset rs = db.OpenRecordset(
      "SELECT PRESET_DEFS.ID, PRESET_DEFS.abs_min From PRESET_DEFS "
      "WHERE (((PRESET_DEFS.machine_type)=\"m2\")) ORDER BY PRESET_DEFS.ID DESC;");
  ASSERT_EQ(rs.RecordCount(), 2);
  rs.Edit();                              // row 50
  rs.Fields()["abs_min"].SetValue("-5");  // a text that reads as a number
  rs.Update();
  // After Update the field reads back in its column's kind, as a double.
  EXPECT_EQ(rs.Fields()["abs_min"].Value(), Variant(-5.0));
  rs.MoveNext();  // row 40
  rs.Edit();
  // Index 1 is abs_min in this query's own field list.
  rs.Fields()[1].SetValue(2.25);
  rs.Update();

  // The query selects only ID and abs_min, so the new row's other columns get no value.
  // machine_type stays null in the final read.
  rs.AddNew();
  rs.Fields()["ID"].SetValue(70);
  rs.Fields()["abs_min"].SetValue(1);
  rs.Update();
  EXPECT_EQ(rs.RecordCount(), 3);
  EXPECT_EQ(rs.Fields()["ID"].Value(), Variant(40));  // the current row stays
  db.Close();

  // Rows come in stored order, with the added row last. abs_min shows -5 and 2.25 as numbers, not
  // as the texts that were set.
  EXPECT_EQ(read_rows(host(), "SELECT ID, machine_type, abs_min FROM PRESET_DEFS"),
            (Rows{{"30", "M1", "0"},
                  {"10", "M1", "0"},
                  {"20", "ID", "0"},
                  {"40", "M2", "2.25"},
                  {"50", "M2", "-5"},
                  {"60", "M1", "0"},
                  {"70", std::nullopt, "1"}}));
}

// The renaming loop walks the rows its query selected while it changes the very column the query
// selects by: every selected row is changed once, no other row.
TEST_F(RecordsetTest, ChangingTheSelectingColumnWhileWalkingChangesEachSelectedRowOnce) {
  // Rows with i % 3 not zero get "old" (200 rows); multiples of 3 get "other" (100 rows).
  Rows rows;
  for (int i = 1; i <= 300; ++i) {
    rows.push_back({std::to_string(i), "M1", "int", "1", i % 3 ? "old" : "other", "1", "False",
                    std::to_string(i), "x", "p", "0", "1", "0", "1", "0"});
  }
  make_database(host(), {preset_table("PRESET_DEFS", rows)});
  Database db = Database::Open(kPath);
  // "OLD" matches "old" without case. Each Update moves its row out of this WHERE clause.
  Recordset rs = db.OpenRecordset(by_var_name("OLD"));
  EXPECT_EQ(rs.RecordCount(), 200);
  int changed = 0;
  while (!rs.Eof()) {
    rs.Edit();
    rs.Fields()["var_name"].SetValue("new");
    rs.Update();
    ++changed;
    rs.MoveNext();
  }
  // A count of 200, with every "old" now "new" and the 100 "other" rows untouched, shows that each
  // selected row was visited exactly once.
  EXPECT_EQ(changed, 200);
  db.Close();
  EXPECT_EQ(read_rows(host(), "SELECT count(*) FROM PRESET_DEFS WHERE var_name = 'new'"),
            (Rows{{"200"}}));
  EXPECT_EQ(read_rows(host(), "SELECT count(*) FROM PRESET_DEFS WHERE var_name = 'other'"),
            (Rows{{"100"}}));
}

TEST_F(RecordsetTest, AddNewRowReadsBackWhatWasSetBeforeItIsStored) {
  make_database(host(), {preset_table("PRESET_DEFS", {})});
  Database db = Database::Open(kPath);
  Recordset rs = db.OpenRecordset("PRESET_DEFS");
  EXPECT_TRUE(rs.Eof());
  rs.AddNew();
  // A new row's fields read as null until they are set.
  EXPECT_EQ(rs.Fields()["part"].Value(), Variant());
  rs.Fields()["part"].SetValue(Variant(int16_t{2}));
  // A value set as int16_t compares equal to Variant(2) on reading, before and after storing.
  EXPECT_EQ(rs.Fields()["part"].Value(), Variant(2));
  rs.Update();
  EXPECT_TRUE(rs.Eof());  // adding does not move onto the new row
  EXPECT_EQ(rs.RecordCount(), 1);
  // MoveFirst is needed to reach the stored row, since Update left the recordset at Eof.
  rs.MoveFirst();
  EXPECT_EQ(rs.Fields()["part"].Value(), Variant(2));
}

TEST_F(RecordsetTest, ReadOnlyQueriesCanBeReadButNotChanged) {
  make_database(host(), {preset_table("PRESET_DEFS", kPresetRows)});
  Database db = Database::Open(kPath);
  // Each query is DISTINCT, grouped, a join of two tables or a computed column. Each may be read,
  // but Edit and AddNew must both fail with 3027.
  const char* queries[] = {
      "SELECT DISTINCT machine_type FROM PRESET_DEFS ORDER BY machine_type",
      "SELECT machine_type, count(*) AS n FROM PRESET_DEFS GROUP BY machine_type",
      "SELECT A.machine_type FROM PRESET_DEFS AS A, PRESET_DEFS AS B WHERE A.ID = B.ID",
      "SELECT machine_type & \"/\" & var_name AS label FROM PRESET_DEFS",
  };
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    Recordset rs = db.OpenRecordset(sql);
    EXPECT_GT(rs.RecordCount(), 0);
    EXPECT_FALSE(rs.Fields()[0].Value().is_null());
    Failure f = failure_of([&] { rs.Edit(); });
    EXPECT_EQ(f.number, 3027);
    EXPECT_EQ(failure_of([&] { rs.AddNew(); }).number, 3027);
  }
  Recordset labels = db.OpenRecordset(
      "SELECT machine_type & \"/\" & var_name AS label FROM "
      "PRESET_DEFS WHERE ID = 30");
  // & joins the texts, so row 30 gives "M1" & "/" & "M1.Speed".
  EXPECT_EQ(labels.Fields()["label"].Value(), Variant("M1/M1.Speed"));
}

TEST_F(RecordsetTest, MisuseFailsWithTheEnginesNumbers) {
  make_database(host(),
                {preset_table("PRESET_DEFS", {}), preset_table("Source_PRESET_DEFS", kPresetRows)});
  Database db = Database::Open(kPath);
  Recordset empty = db.OpenRecordset("PRESET_DEFS");
  Recordset full = db.OpenRecordset("Source_PRESET_DEFS");
  Recordset closed = db.OpenRecordset("Source_PRESET_DEFS");
  // The Field is taken before its recordset closes, so the Field outlives the recordset and must
  // fail with 3420 on use.
  Field of_closed = closed.Fields()["ID"];
  closed.Close();
  struct Case {
    const char* name;
    std::function<void()> run;
    int32_t number;
    const char* source;
  } cases[] = {
      {"MoveFirst on no rows", [&] { empty.MoveFirst(); }, 3021, "DAO.Recordset"},
      {"MoveNext at the end", [&] { empty.MoveNext(); }, 3021, "DAO.Recordset"},
      {"value without a row", [&] { empty.Fields()["ID"].Value(); }, 3021, "DAO.Recordset"},
      {"Edit without a row", [&] { empty.Edit(); }, 3021, "DAO.Recordset"},
      {"Update without Edit", [&] { full.Update(); }, 3020, "DAO.Recordset"},
      {"set without Edit", [&] { full.Fields()["ID"].SetValue(1); }, 3020, "DAO.Field"},
      {"unknown field", [&] { full.Fields()["nope"]; }, 3265, "DAO.Fields"},
      {"field past the end", [&] { full.Fields()[15]; }, 3265, "DAO.Fields"},
      {"rename a recordset field", [&] { full.Fields()[0].SetName("X"); }, 3219, "DAO.Field"},
      {"text too long",
       [&] {
         full.Edit();
         full.Fields()["machine_type"].SetValue(std::string(51, 'x'));
       },
       3163, "DAO.Field"},
      {"number into a whole-number field",
       [&] {
         full.Edit();
         full.Fields()["part"].SetValue("one");
       },
       13, "DAO.Field"},
      {"closed recordset", [&] { closed.Eof(); }, 3420, "DAO.Recordset"},
      {"field of a closed recordset", [&] { of_closed.Value(); }, 3420, "DAO.Recordset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Failure f = failure_of(c.run);
    EXPECT_EQ(f.number, c.number);
    EXPECT_EQ(f.source, c.source);
    EXPECT_FALSE(f.description.empty());
  }
  // The description is checked separately for the collection's own message.
  EXPECT_THAT(failure_of([&] { full.Fields()["nope"]; }).description,
              HasSubstr("Item not found in this collection"));
}

TEST_F(RecordsetTest, MovingOnAbandonsAnUnstoredChange) {
  make_database(host(), {preset_table("PRESET_DEFS", kPresetRows)});
  Database db = Database::Open(kPath);
  Recordset rs = db.OpenRecordset("PRESET_DEFS");
  // The change to row 30, the first row in stored order, is dropped by MoveNext without Update.
  // The new row is dropped by CancelUpdate, so the count stays 6.
  rs.Edit();
  rs.Fields()["var_name"].SetValue("changed");
  rs.MoveNext();
  rs.AddNew();
  rs.Fields()["ID"].SetValue(99);
  rs.CancelUpdate();
  EXPECT_EQ(rs.RecordCount(), 6);
  db.Close();
  EXPECT_EQ(read_rows(host(), "SELECT var_name FROM PRESET_DEFS WHERE ID = 30"),
            (Rows{{"M1.Speed"}}));
}

TEST_F(RecordsetTest, ARefusedStoreChangesNothingAndCanBeRetried) {
  make_database(host(), {preset_table("PRESET_DEFS", kPresetRows)});
  // The unique index makes a second row with ID 30 a duplicate.
  exec_sql(host(), "CREATE UNIQUE INDEX by_id ON PRESET_DEFS (ID)");
  // Snapshot taken before the database is opened. It is compared after Close to show the refused
  // Update wrote nothing.
  const std::string before = bytes_of(host());
  Database db = Database::Open(kPath);
  Recordset rs = db.OpenRecordset("PRESET_DEFS");
  rs.AddNew();
  rs.Fields()["ID"].SetValue(30);
  Failure f = failure_of([&] { rs.Update(); });
  EXPECT_EQ(f.number, 3022);
  EXPECT_EQ(f.source, "DAO.Recordset");
  EXPECT_EQ(rs.RecordCount(), 6);
  db.Close();
  EXPECT_EQ(bytes_of(host()), before);
  // No SQLite rollback journal file may be left beside the file.
  EXPECT_FALSE(fs::exists(host().string() + "-journal"));

  Database again = Database::Open(kPath);
  Recordset retry = again.OpenRecordset("PRESET_DEFS");
  retry.AddNew();
  retry.Fields()["ID"].SetValue(30);
  // After a refused Update the added row stays in progress. Setting another ID and calling Update
  // again stores it.
  EXPECT_THROW(retry.Update(), Failure);
  retry.Fields()["ID"].SetValue(31);  // the new row is still in progress
  retry.Update();
  EXPECT_EQ(retry.RecordCount(), 7);
}

// A table recordset fetches its row ids as it moves; rows added on the way count once.
TEST_F(RecordsetTest, ALargeTableIsWalkedWholeAndEachRowOnce) {
  // The table holds IDs 1 to 1000 in stored order.
  Rows rows;
  for (int i = 1; i <= 1000; ++i) rows.push_back({std::to_string(i)});
  make_database(host(), {Table{"T", {{"ID", "LONG"}}, rows}});
  Database db = Database::Open(kPath);

  Recordset walk = db.OpenRecordset("T");
  int64_t expected = 1;
  for (; !walk.Eof(); walk.MoveNext()) {
    ASSERT_EQ(walk.Fields()[0].Value(), Variant(expected));
    // Row 1001 is added at row 100. The walk must reach it exactly once, at the end, so expected
    // stops at 1002 after 1001 rows.
    if (expected == 100) {
      walk.AddNew();  // appended while most row ids are still unfetched
      walk.Fields()[0].SetValue(1001);
      walk.Update();
    }
    ++expected;
  }
  EXPECT_EQ(expected, 1002);
  EXPECT_EQ(walk.RecordCount(), 1001);

  Recordset counted = db.OpenRecordset("T");
  // RecordCount must count all rows even though the recordset has not fetched them by moving.
  EXPECT_EQ(counted.RecordCount(), 1001);  // before moving at all
  counted.AddNew();
  counted.Fields()[0].SetValue(1002);
  counted.Update();
  EXPECT_EQ(counted.RecordCount(), 1002);
  // After AddNew and Update the current row is still the first one.
  EXPECT_EQ(counted.Fields()[0].Value(), Variant(1));
}

// Queries of one shape share a prepared statement; after a column is added to the table, the
// next query of that shape delivers the table's fields as they are now.
TEST_F(RecordsetTest, AQueryShapeFollowsAChangeOfItsTable) {
  make_database(host(), {preset_table("PRESET_DEFS", kPresetRows)});
  Database db = Database::Open(kPath);
  Recordset before = db.OpenRecordset(by_var_name("M1.Speed"));
  // The 15 fields are those of preset_table's columns at the time of the first query.
  EXPECT_EQ(before.Fields().Count(), 15);

  TableDef table = db.TableDefs()["PRESET_DEFS"];
  table.Fields().Append(table.CreateField("unit", FieldType::Text, 20));

  // Same query shape as before with a different value. It must still deliver the new "unit"
  // column, and "it's" selects row 60.
  Recordset after = db.OpenRecordset(by_var_name("it's"));
  ASSERT_EQ(after.Fields().Count(), 16);
  EXPECT_EQ(after.Fields()[15].Name(), "unit");
  EXPECT_EQ(after.Fields()["ID"].Value(), Variant(60));
  after.Edit();
  after.Fields()["unit"].SetValue("mm");
  after.Update();
  db.Close();
  EXPECT_EQ(read_rows(host(), "SELECT ID, unit FROM PRESET_DEFS WHERE unit IS NOT NULL"),
            (Rows{{"60", "mm"}}));
}

// A column that is the table's row id moves the row when it is changed; the recordset stays on
// the row.
TEST_F(RecordsetTest, ChangingARowIdColumnKeepsTheRecordsetOnTheRow) {
  make_database(host(), {});
  // ID INTEGER PRIMARY KEY makes ID the table's row id in SQLite, so changing it moves the row.
  exec_sql(host(),
           "CREATE TABLE T (ID INTEGER PRIMARY KEY, V LONG);"
           "INSERT INTO T VALUES (1, 10), (2, 20);");
  Database db = Database::Open(kPath);
  Recordset rs = db.OpenRecordset("SELECT T.* FROM T WHERE T.V = 10");
  rs.Edit();
  rs.Fields()["ID"].SetValue(7);
  rs.Update();
  EXPECT_EQ(rs.Fields()["ID"].Value(), Variant(7));
  // The second Edit must find the row under its new id 7. The final read shows rows 2 and 7 only,
  // with V changed on row 7.
  rs.Edit();
  rs.Fields()["V"].SetValue(11);
  rs.Update();
  EXPECT_EQ(rs.Fields()["V"].Value(), Variant(11));
  db.Close();
  EXPECT_EQ(read_rows(host(), "SELECT ID, V FROM T ORDER BY ID"), (Rows{{"2", "20"}, {"7", "11"}}));
}

TEST_F(RecordsetTest, TableRowsComeInStoredOrder) {
  make_database(host(), {preset_table("PRESET_DEFS", kPresetRows)});
  Database db = Database::Open(kPath);
  // Blanks around the name and lowercase letters still open the table by name. Rows come as
  // stored, not sorted by ID.
  Recordset rs = db.OpenRecordset(" preset_defs ");
  EXPECT_EQ(rs.RecordCount(), 6);
  EXPECT_THAT(column(rs, "ID"), ElementsAre("30", "10", "20", "40", "50", "60"));
}

}  // namespace
}  // namespace dblayer
