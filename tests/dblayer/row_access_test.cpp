// Whole-table work: rows kept compactly in memory, one pass reading a table by position, and one
// statement changing rows by row id. Each must give what the recordset path gives, value for
// value and failure for failure.
#include "dblayer/row_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "dblayer/database.h"
#include "support/db_fixture.h"
#include "support/failure_of.h"
#include "support/temp_drive.h"

namespace dblayer {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::exec_sql;
using testing_support::failure_of;
using testing_support::make_database;
using testing_support::read_rows;
using testing_support::Rows;
using testing_support::Table;
using testing_support::TempDrives;

constexpr const char* kPath = "C:\\HMI\\Quendrel\\Quendrel.mdb";

using Values = std::vector<Variant>;

// Every column kind, filled by SQL as another tool would write it: values of the column's own
// kind, and values of other kinds (numbers in text columns, texts in number, yes/no and date
// columns, blobs, nulls).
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
                    {"DT", "DATETIME"},
                    {"X", "LONGBINARY"}},
                   {}};
constexpr const char* kKindRows =
    "INSERT INTO Kinds VALUES ('it''s \"q\" \xC3\x9C', 'memo', -2147483648, -32768, 255, 0.1,"
    " 1.5, 12.3456, 1, '2024-02-29 13:14:15', x'00ff');"
    "INSERT INTO Kinds VALUES (12, 1.5, '77', 'x7', 2.5, '3', 7, 'c', 'True', 'soon', 3);"
    "INSERT INTO Kinds VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
    "INSERT INTO Kinds VALUES ('', '', 0, 0, 0, 0.0, 0.0, 0.0, 0, 45000.25, 1.5);"
    "INSERT INTO Kinds VALUES ('012', '007', 1e300, 1, 1, 1, 1, 1, 'perhaps', '2024-01-31', 'b');";

class RowAccessTest : public testing::Test {
 protected:
  fs::path host() const { return drives_.host(kPath); }
  TempDrives drives_;
};

// The rows as a recordset's fields give them, value by value.
std::vector<Values> through_fields(const Database& db, const std::string& table_or_sql) {
  std::vector<Values> rows;
  Recordset rs = db.OpenRecordset(table_or_sql);
  for (; !rs.Eof(); rs.MoveNext()) {
    Values row;
    for (Field f : rs.Fields()) row.push_back(f.Value());
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Values> rows_of(const RowBuffer& buffer) {
  std::vector<Values> rows(buffer.Rows());
  for (size_t r = 0; r < buffer.Rows(); ++r) {
    for (size_t c = 0; c < buffer.Columns(); ++c) rows[r].push_back(buffer.Value(r, c));
  }
  return rows;
}

TEST(RowBufferTest, KeepsEveryKindAndValueAsAppended) {
  const std::vector<Values> rows = {
      {Variant("it's \"quoted\""), Variant(std::string(1000, 'm')), Variant(-2147483648LL),
       Variant(0.1), Variant(true), Variant(Date::from_civil(2024, 2, 29, 13, 14, 15))},
      {Variant(""), Variant(), Variant(0), Variant(-0.0), Variant(false),
       Variant(Date::from_civil(100, 1, 1))},
      {Variant(std::string("a\0b", 3)), Variant("x"), Variant(INT64_MAX), Variant(1e300), Variant(),
       Variant("2024-01-01")},
  };
  RowBuffer buffer(6);
  for (const Values& row : rows) buffer.Append(row);
  EXPECT_EQ(buffer.Rows(), 3u);
  EXPECT_EQ(rows_of(buffer), rows);
  EXPECT_EQ(buffer.Value(1, 4).kind(), Variant::Kind::YesNo);
  EXPECT_EQ(buffer.Value(1, 1).kind(), Variant::Kind::Null);
}

TEST(RowBufferTest, PositionsOutsideTheRowsAndRowsOfTheWrongWidthFail) {
  RowBuffer buffer(2);
  buffer.Append(Values{Variant(1), Variant("a")});
  for (auto [at_row, at_column] : {std::pair<size_t, size_t>{1, 0}, {0, 2}, {5, 5}}) {
    // Plain copies: clang cannot capture structured bindings.
    const size_t row = at_row, column = at_column;
    Failure f = failure_of([&] { buffer.Value(row, column); });
    EXPECT_EQ(f.number, errnum::kSubscriptOutOfRange);
    EXPECT_EQ(f.description, "Subscript out of range");
  }
  EXPECT_EQ(failure_of([&] { buffer.Append(Values{Variant(1)}); }).number,
            errnum::kSubscriptOutOfRange);
  EXPECT_EQ(buffer.Rows(), 1u);
  buffer.AppendWhole(7);  // a row begun and dropped
  buffer.DropIncompleteRow();
  buffer.Append(Values{Variant(2), Variant()});
  EXPECT_EQ(rows_of(buffer),
            (std::vector<Values>{{Variant(1), Variant("a")}, {Variant(2), Variant()}}));
}

// Rows are kept in blocks and moved whole when they outgrow one: values of every size, numbers at
// the edges of their encodings, rows larger than a block and a dropped row at a block's end all
// come back as they went in.
TEST(RowBufferTest, ManyRowsAndRowsLargerThanABlockComeBackAsAppended) {
  std::vector<Values> rows;
  const int64_t numbers[] = {0, -1, 63, -64, 64, 127, 128, -129, INT32_MIN, INT64_MIN, INT64_MAX};
  for (int r = 0; r < 3000; ++r) {
    const size_t text_size = r % 997 == 0 ? 200 * 1024 : static_cast<size_t>(r % 300);
    rows.push_back({Variant(numbers[r % std::size(numbers)]),
                    Variant(std::string(text_size, static_cast<char>('a' + r % 26))),
                    Variant(Binary{std::string(static_cast<size_t>(r % 5), '\0')}),
                    Variant(Date{numbers[(r + 3) % std::size(numbers)]}), Variant(r * 0.5)});
  }
  RowBuffer buffer(5);
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r % 500 == 250) {  // a row begun, grown past its block, and dropped
      buffer.AppendWhole(1);
      buffer.AppendText(std::string(70 * 1024, 'x'));
      buffer.DropIncompleteRow();
    }
    buffer.Append(rows[r]);
  }
  EXPECT_EQ(buffer.Rows(), rows.size());
  EXPECT_EQ(rows_of(buffer), rows);
}

// The recordset's fields, a recordset's ReadRow, a RowReader's Value and its ReadRow give the
// same rows, for a table and for a query.
TEST_F(RowAccessTest, EveryWayOfReadingGivesTheFieldsValues) {
  make_database(host(), {kKinds});
  exec_sql(host(), kKindRows);
  Database db = Database::Open(kPath);
  for (const char* source : {"Kinds", "kinds", "SELECT Kinds.* From Kinds ORDER BY Kinds.L DESC",
                             "SELECT DISTINCT T, DT, Y FROM Kinds"}) {
    SCOPED_TRACE(source);
    std::vector<Values> expected = through_fields(db, source);
    ASSERT_EQ(expected.size(), 5u);

    Recordset rs = db.OpenRecordset(source);
    RowBuffer from_recordset(static_cast<size_t>(rs.Fields().Count()));
    for (; !rs.Eof(); rs.MoveNext()) rs.ReadRow(from_recordset);
    EXPECT_EQ(rows_of(from_recordset), expected);
    for (size_t per_pass : {1, 2, 100}) {
      Recordset again = db.OpenRecordset(source);
      RowBuffer in_passes(static_cast<size_t>(rs.Fields().Count()));
      while (again.ReadRows(in_passes, per_pass) > 0) {
      }
      EXPECT_TRUE(again.Eof());
      EXPECT_EQ(rows_of(in_passes), expected) << per_pass << " rows per pass";
    }

    RowReader reader = db.ReadRows(source);
    ASSERT_EQ(reader.ColumnCount(), rs.Fields().Count());
    for (int32_t c = 0; c < reader.ColumnCount(); ++c) {
      EXPECT_EQ(reader.ColumnName(c), rs.Fields()[c].Name());
      EXPECT_EQ(reader.ColumnType(c), rs.Fields()[c].Type());
    }
    RowBuffer from_reader(static_cast<size_t>(reader.ColumnCount()));
    std::vector<Values> by_value;
    while (reader.Next()) {
      reader.ReadRow(from_reader);
      Values row;
      for (int32_t c = 0; c < reader.ColumnCount(); ++c) row.push_back(reader.Value(c));
      by_value.push_back(std::move(row));
    }
    EXPECT_FALSE(reader.Next());  // and stays at its end
    EXPECT_EQ(rows_of(from_reader), expected);
    EXPECT_EQ(by_value, expected);
  }
}

// Reading many rows in one pass walks the table; the rows a query leaves out are passed over,
// ids going back start the walk anew, and a row deleted after the recordset opened ends the pass
// before it, where ReadRow then reports it.
TEST_F(RowAccessTest, PassesReadTheRecordsetsRowsAndStopBeforeAMissingOne) {
  make_database(host(), {Table{"T", {{"n", "LONG"}, {"name", "TEXT(10)"}}, {}}});
  exec_sql(host(),
           "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 60) "
           "INSERT INTO T SELECT i, 'r' || i FROM k");
  Database db = Database::Open(kPath);
  for (const char* source : {"SELECT T.* FROM T WHERE T.n < 5 OR T.n > 40 OR T.n = 20",
                             "SELECT T.* FROM T WHERE T.n % 3 = 0 ORDER BY T.n % 2, T.n DESC"}) {
    SCOPED_TRACE(source);
    Recordset rs = db.OpenRecordset(source);
    RowBuffer rows(2);
    EXPECT_EQ(rs.ReadRows(rows, 1000), static_cast<size_t>(rs.RecordCount()));
    EXPECT_EQ(rows_of(rows), through_fields(db, source));
  }

  Recordset rs = db.OpenRecordset("T");
  db.Execute("DELETE FROM T WHERE n = 30");
  RowBuffer rows(2);
  EXPECT_EQ(rs.ReadRows(rows, 1000), 29u);
  EXPECT_EQ(rows.Value(28, 1), Variant("r29"));
  EXPECT_EQ(failure_of([&] { rs.ReadRow(rows); }).number, errnum::kRecordDeleted);
  rs.MoveNext();
  EXPECT_EQ(rs.ReadRows(rows, 1000), 30u);
  EXPECT_EQ(rows.Rows(), 59u);

  Recordset adding = db.OpenRecordset("T");
  adding.AddNew();
  EXPECT_EQ(adding.ReadRows(rows, 10), 0u);
}

TEST_F(RowAccessTest, ATablePassGivesTheRowIdsInStoredOrder) {
  make_database(host(), {Table{"T", {{"name", "TEXT(10)"}}, {}}});
  exec_sql(host(),
           "INSERT INTO T (rowid, name) VALUES (7, 'a'), (3, 'b'), (12, 'c');"
           "DELETE FROM T WHERE rowid = 3; INSERT INTO T (rowid, name) VALUES (5, 'd');");
  Database db = Database::Open(kPath);
  RowReader reader = db.ReadRows("T");
  std::vector<std::pair<int64_t, std::string>> rows;
  while (reader.Next()) rows.emplace_back(reader.RowId(), reader.Value(0).text());
  EXPECT_EQ(rows, (std::vector<std::pair<int64_t, std::string>>{{5, "d"}, {7, "a"}, {12, "c"}}));
}

TEST_F(RowAccessTest, ReadingMisusedFailsWithTheEnginesNumbers) {
  make_database(host(), {Table{"T", {{"name", "TEXT(10)"}}, {{"a"}}}});
  Database db = Database::Open(kPath);
  EXPECT_EQ(failure_of([&] { db.ReadRows("Missing"); }).number, errnum::kObjectNotFound);
  EXPECT_EQ(failure_of([&] { db.ReadRows("SELECT nothing FROM T"); }).number, errnum::kQuerySyntax);
  RowReader reader = db.ReadRows("T");
  EXPECT_EQ(failure_of([&] { reader.Value(0); }).number, errnum::kNoCurrentRecord);  // before Next
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(failure_of([&] { reader.Value(1); }).number, errnum::kItemNotFound);
  RowBuffer wrong(2);
  EXPECT_EQ(failure_of([&] { reader.ReadRow(wrong); }).number, errnum::kSubscriptOutOfRange);
  EXPECT_EQ(wrong.Rows(), 0u);
  EXPECT_FALSE(reader.Next());
  EXPECT_EQ(failure_of([&] { reader.RowId(); }).number, errnum::kNoCurrentRecord);
  Recordset rs = db.OpenRecordset("T");
  EXPECT_EQ(failure_of([&] { rs.ReadRow(wrong); }).number, errnum::kSubscriptOutOfRange);
}

TEST_F(RowAccessTest, UpdatesChangeTheRowsByIdAndSurviveTheSave) {
  make_database(host(), {Table{"P",
                               {{"var_name", "TEXT(10)"}, {"pass", "LONG"}, {"min", "DOUBLE"}},
                               {{"a", "1", "0.5"}, {"b", "2", "1"}, {"c", "3", "2"}}}});
  {
    Database db = Database::Open(kPath);
    RowUpdater update = db.UpdateRows("p", {"PASS", "Var_Name"});
    update.Update(3, Values{Variant("42"), Variant(7)});  // made to fit: 42 and "7"
    update.Update(1, Values{Variant(), Variant("A")});
    db.Close();
  }
  EXPECT_EQ(read_rows(host(), "P"),
            (Rows{{"A", std::nullopt, "0.5"}, {"b", "2", "1"}, {"7", "42", "2"}}));
}

// A value that does not fit, or a row that is gone, fails as Edit, SetValue and Update of a
// recordset fail, and the row stays as it was.
TEST_F(RowAccessTest, UpdatesFailAsARecordsetsEditAndChangeNothing) {
  make_database(
      host(), {Table{"P", {{"var_name", "TEXT(5)"}, {"pass", "SHORT"}}, {{"a", "1"}, {"b", "2"}}}});
  Database db = Database::Open(kPath);
  RowUpdater update = db.UpdateRows("P", {"var_name", "pass"});
  Recordset rs = db.OpenRecordset("SELECT P.* FROM P");
  rs.Edit();
  struct Case {
    Variant name, pass;
  } cases[] = {{Variant("toolong"), Variant(1)},
               {Variant("x"), Variant(40000)},
               {Variant("x"), Variant("many")}};
  for (const Case& c : cases) {
    Failure expected = failure_of([&] {
      rs.Fields()[0].SetValue(c.name);
      rs.Fields()[1].SetValue(c.pass);
    });
    Failure got = failure_of([&] { update.Update(1, Values{c.name, c.pass}); });
    EXPECT_EQ(got.number, expected.number);
    EXPECT_EQ(got.source, expected.source);
    EXPECT_EQ(got.description, expected.description);
  }
  rs.CancelUpdate();
  Failure gone = failure_of([&] { update.Update(9, Values{Variant("x"), Variant(1)}); });
  EXPECT_EQ(gone.number, errnum::kRecordDeleted);
  EXPECT_THAT(gone.description, HasSubstr("table 'P'"));
  EXPECT_EQ(failure_of([&] { update.Update(1, Values{Variant("x")}); }).number,
            errnum::kSubscriptOutOfRange);
  EXPECT_EQ(failure_of([&] { db.UpdateRows("P", {"nothing"}); }).number, errnum::kItemNotFound);
  EXPECT_EQ(failure_of([&] { db.UpdateRows("Q", {"pass"}); }).number, errnum::kObjectNotFound);
  db.Close();
  EXPECT_EQ(read_rows(host(), "P"), (Rows{{"a", "1"}, {"b", "2"}}));
}

}  // namespace
}  // namespace dblayer
