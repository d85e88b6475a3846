// Whole-table work: rows kept compactly in memory, one pass reading a table by position, one
// statement changing rows by row id, and one adding rows. Each must give what the recordset path
// gives, value for value and failure for failure.
#include "dblayer/row_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>

#include "dblayer/database.h"
#include "support/db_fixture.h"
#include "support/failure_of.h"
#include "support/temp_drive.h"

namespace dblayer {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::HasSubstr;
using testing_support::exec_sql;
using testing_support::failure_of;
using testing_support::make_database;
using testing_support::OtherConnection;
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

// A text read as a view is the text the value is, whichever order a row's values are read in:
// from a row buffer (Text, and Load into one value kept from read to read) and from a row reader.
// A value of another kind, or a number a text column gives as its text, comes as no view.
TEST_F(RowAccessTest, TextViewsAreTheTextsTheValuesAre) {
  make_database(host(), {kKinds});
  exec_sql(host(), kKindRows);
  Database db = Database::Open(kPath);
  for (const char* source : {"Kinds", "SELECT DISTINCT T, DT, Y, X FROM Kinds"}) {
    SCOPED_TRACE(source);
    const std::vector<Values> expected = through_fields(db, source);
    RowReader reader = db.ReadRows(source);
    const auto columns = static_cast<size_t>(reader.ColumnCount());
    RowBuffer buffer(columns);
    std::vector<Values> by_view;
    std::vector<std::vector<bool>> viewed;
    while (reader.Next()) {
      reader.ReadRow(buffer);
      Values row;
      std::vector<bool> as_view;
      for (int32_t c = 0; c < reader.ColumnCount(); ++c) {
        std::optional<std::string_view> text = reader.Text(c);
        row.push_back(text ? Variant(*text) : reader.Value(c));
        as_view.push_back(text.has_value());
      }
      by_view.push_back(std::move(row));
      viewed.push_back(std::move(as_view));
    }
    EXPECT_EQ(by_view, expected);
    // A stored text is a view; a stored text the column gives as a date or a yes/no is none.
    auto column_named = [&](const char* name) {
      for (int32_t c = 0; c < reader.ColumnCount(); ++c)
        if (reader.ColumnName(c) == name) return static_cast<size_t>(c);
      return columns;
    };
    EXPECT_TRUE(viewed[0][column_named("T")]);
    EXPECT_TRUE(expected[0][column_named("DT")].is_date());
    EXPECT_FALSE(viewed[0][column_named("DT")]);
    EXPECT_EQ(expected[1][column_named("Y")], Variant(true));
    EXPECT_FALSE(viewed[1][column_named("Y")]);

    Variant kept;
    for (size_t r = 0; r < buffer.Rows(); ++r) {
      // Backwards, then forwards with a view before each value, then each value into `kept`.
      for (size_t c = columns; c-- > 0;) EXPECT_EQ(buffer.Value(r, c), expected[r][c]);
      for (size_t c = 0; c < columns; ++c) {
        std::optional<std::string_view> text = buffer.Text(r, c);
        EXPECT_EQ(text.has_value(), expected[r][c].is_text());
        if (text) {
          EXPECT_EQ(*text, expected[r][c].text());
        }
        EXPECT_EQ(buffer.Value(r, c), expected[r][c]);
      }
      for (size_t c = 0; c < columns; ++c) {
        buffer.Load(r, c, kept);
        EXPECT_EQ(kept, expected[r][c]);
      }
    }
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

// ---- RowInserter ----

// Every kind of column, and columns whose default an unset value must leave in place; NN refuses
// an empty value and U a repeated one when the row is stored.
constexpr const char* kAddTable =
    "CREATE TABLE P (\"T\" TEXT(5) COLLATE NOCASE, \"M\" LONGTEXT COLLATE NOCASE, \"L\" LONG,"
    " \"S\" SHORT, \"B\" BYTE, \"D\" DOUBLE, \"C\" CURRENCY, \"Y\" YESNO, \"DT\" DATETIME,"
    " \"X\" LONGBINARY, \"Def\" LONG DEFAULT 7, \"DefT\" TEXT(10) COLLATE NOCASE DEFAULT 'none',"
    " \"NN\" LONG NOT NULL DEFAULT 0, \"U\" LONG UNIQUE)";
// Each value exactly as stored: its SQLite type and its literal.
constexpr const char* kAddTableStored =
    "SELECT rowid, typeof(T)||' '||quote(T), typeof(M)||' '||quote(M), typeof(L)||' '||quote(L),"
    " typeof(S)||' '||quote(S), typeof(B)||' '||quote(B), typeof(D)||' '||quote(D),"
    " typeof(C)||' '||quote(C), typeof(Y)||' '||quote(Y), typeof(DT)||' '||quote(DT),"
    " typeof(X)||' '||quote(X), typeof(Def)||' '||quote(Def), typeof(DefT)||' '||quote(DefT),"
    " typeof(NN)||' '||quote(NN), typeof(U)||' '||quote(U) FROM P ORDER BY rowid";

// The values set in one row, in order.
using Sets = std::vector<std::pair<std::string, Variant>>;
// What happened, step by step: each value set ("ok" or the failure) and the value the row then
// holds in that column, and each row stored.
using Log = std::vector<std::string>;

// InserterTexts: an inserter given every text through SetText, without a Variant.
enum class Way { Recordset, Inserter, InserterTexts };

template <class Work>
std::string outcome(Work&& work) {
  try {
    work();
    return "ok";
  } catch (const Failure& f) {
    return std::to_string(f.number) + " " + f.source + ": " + f.description;
  }
}

std::string shown(const Variant& value) {
  return std::string(kind_name(value.kind())) + " " + value.as_text();
}

// Adds the rows to `table` one way: a recordset's AddNew, SetValue by field name and Update, or
// an inserter's Clear, Set by ColumnIndex and Insert. `between(row)` runs before each row.
Log add_rows(Way way, const std::string& table, const std::vector<Sets>& rows,
             const std::function<void(size_t)>& between = nullptr) {
  Database db = Database::Open(kPath);
  Recordset rs;
  RowInserter inserter;
  if (way == Way::Recordset) {
    rs = db.OpenRecordset(table);
  } else {
    inserter = db.InsertRows(table);
  }
  Log log;
  for (size_t row = 0; row < rows.size(); ++row) {
    if (between) between(row);
    if (way == Way::Recordset) {
      rs.AddNew();
    } else {
      inserter.Clear();
    }
    for (const auto& set : rows[row]) {
      const std::string& column = set.first;
      if (way == Way::Recordset) {
        log.push_back(column + ": " + outcome([&] { rs.Fields()[column].SetValue(set.second); }));
        log.push_back(column + " = " + shown(rs.Fields()[column].Value()));
      } else {
        int32_t at = inserter.ColumnIndex(column);
        log.push_back(column + ": " + outcome([&] {
                        if (way == Way::InserterTexts && set.second.is_text()) {
                          inserter.SetText(at, set.second.text());
                        } else {
                          inserter.Set(at, set.second);
                        }
                      }));
        log.push_back(column + " = " + shown(inserter.Value(at)));
      }
    }
    log.push_back("store: " + outcome([&] {
                    if (way == Way::Recordset) {
                      rs.Update();
                    } else {
                      inserter.Insert();
                    }
                  }));
  }
  db.Close();
  return log;
}

// The inserter and a recordset's AddNew, SetValue and Update, given the same rows, leave the
// same table and fail the same way at the same steps: values made to fit or refused, read back
// as set, unset columns left to their defaults, rows refused by the table.
TEST_F(RowAccessTest, InsertsLeaveWhatRowsAddedThroughARecordsetLeave) {
  const Date date = Date::from_civil(2024, 2, 29, 13, 14, 15);
  const std::vector<Sets> rows = {
      // Values of each column's own kind; Def and DefT keep their defaults.
      {{"T", Variant("it's")},
       {"M", Variant(std::string(300, 'm'))},
       {"L", Variant(2147483647)},
       {"S", Variant(-32768)},
       {"B", Variant(255)},
       {"D", Variant(0.1)},
       {"C", Variant(12.34567)},
       {"Y", Variant(true)},
       {"DT", Variant(date)},
       {"X", Variant(Binary{std::string("\0\xff", 2)})},
       {"NN", Variant(1)},
       {"U", Variant(1)}},
      // Values made to fit, and values that do not fit: each refused on its own.
      {{"T", Variant("toolong")},
       {"T", Variant(12)},
       {"M", Variant(1.5)},
       {"L", Variant("77")},
       {"L", Variant("many")},
       {"S", Variant(40000)},
       {"B", Variant(-1)},
       {"D", Variant(date)},
       {"C", Variant("c")},
       {"Y", Variant("perhaps")},
       {"Y", Variant("Yes")},
       {"DT", Variant("soon")},
       {"DT", Variant(45000.25)},
       {"X", Variant("text")},
       {"Def", Variant()},
       {"NN", Variant(2)},
       {"U", Variant(2)}},
      // Binary data goes into any column as it is; empty values; a value set twice.
      {{"T", Variant(Binary{"b"})},
       {"L", Variant(Binary{"1"})},
       {"Y", Variant(false)},
       {"Y", Variant()},
       {"DT", Variant("2024-01-31")},
       {"DefT", Variant("given")},
       {"U", Variant(3)}},
      // Nothing set: every column gets its default.
      {},
      // Rows the table refuses: an empty NN, a repeated U. Neither is stored.
      {{"T", Variant("a")}, {"NN", Variant()}},
      {{"T", Variant("b")}, {"U", Variant(1)}},
      // After a refused row the next goes in.
      {{"T", Variant("c")}, {"U", Variant(4)}},
  };
  std::map<Way, Log> logs;
  std::map<Way, Rows> stored;
  for (Way way : {Way::Recordset, Way::Inserter}) {
    make_database(host(), {});  // a new file each time
    exec_sql(host(), kAddTable);
    logs[way] = add_rows(way, "p", rows);
    stored[way] = read_rows(host(), kAddTableStored);
  }
  EXPECT_EQ(logs[Way::Inserter], logs[Way::Recordset]);
  EXPECT_EQ(stored[Way::Inserter], stored[Way::Recordset]);

  // The comparison compares something: each kind of refusal happened, and the defaults stand.
  const Log& log = logs[Way::Inserter];
  for (const char* refusal :
       {"T: 3163 DAO.Field", "L: 13 DAO.Field", "S: 6 DAO.Field", "B: 6 DAO.Field",
        "Y: 13 DAO.Field", "DT: 13 DAO.Field", "store: 3022 DAO.Recordset"}) {
    EXPECT_THAT(log, Contains(HasSubstr(refusal))) << refusal;
  }
  EXPECT_THAT(log, Contains("Y = Null "));
  const Rows& table = stored[Way::Inserter];
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[0][11], "integer 7");
  EXPECT_EQ(table[0][12], "text 'none'");
  EXPECT_EQ(table[1][11], "null NULL");  // set empty: no default
  EXPECT_EQ(table[2][12], "text 'given'");
  EXPECT_EQ(table[3][13], "integer 0");
  EXPECT_EQ(table[4][1], "text 'c'");
}

// Texts given as views go in as the same texts given as values do, into every kind of column, row
// after row in the room an earlier row's text left: a longer text after a shorter one, a text
// after a number, a refused text that leaves the column as the row had it, a column a later row
// leaves unset (its default, never the earlier row's text).
TEST_F(RowAccessTest, TextsSetAsViewsLeaveWhatTextsSetAsValuesLeave) {
  const std::vector<Sets> rows = {
      {{"T", Variant("short")},
       {"M", Variant(std::string(300, 'm'))},
       {"L", Variant("77")},
       {"D", Variant("0.5")},
       {"Y", Variant("Yes")},
       {"DT", Variant("2024-01-31")},
       {"X", Variant("text")},
       {"DefT", Variant("given")},
       {"U", Variant(1)}},
      {{"T", Variant(12)},
       {"T", Variant("long")},
       {"T", Variant("far too long for it")},
       {"M", Variant("m")},
       {"L", Variant("many")},
       {"Y", Variant("perhaps")},
       {"DT", Variant("soon")},
       {"U", Variant(2)}},
      {{"T", Variant("")}, {"U", Variant(3)}},
  };
  std::map<Way, Log> logs;
  std::map<Way, Rows> stored;
  for (Way way : {Way::Recordset, Way::InserterTexts}) {
    make_database(host(), {});  // a new file each time
    exec_sql(host(), kAddTable);
    logs[way] = add_rows(way, "p", rows);
    stored[way] = read_rows(host(), kAddTableStored);
  }
  EXPECT_EQ(logs[Way::InserterTexts], logs[Way::Recordset]);
  EXPECT_EQ(stored[Way::InserterTexts], stored[Way::Recordset]);
  const Rows& table = stored[Way::InserterTexts];
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[1][1], "text 'long'");
  EXPECT_EQ(table[2][12], "text 'none'");  // DefT unset after a row that gave it a text
}

// A database another program holds fails the store of either way alike, and the rows that go in
// once it is released are the same.
TEST_F(RowAccessTest, InsertsIntoAHeldDatabaseFailAsRowsAddedThroughARecordset) {
  testing_support::ShortBusyTimeout short_wait;
  const std::vector<Sets> rows = {
      {{"T", Variant("a")}, {"NN", Variant()}},  // refused: the lock goes with the rollback
      {{"T", Variant("b")}},                     // the other program holds the file now
      {{"T", Variant("c")}},                     // and has let go
  };
  std::map<Way, Log> logs;
  std::map<Way, Rows> stored;
  for (Way way : {Way::Recordset, Way::Inserter}) {
    make_database(host(), {});  // a new file each time
    exec_sql(host(), kAddTable);
    OtherConnection other(host());
    logs[way] = add_rows(way, "p", rows, [&](size_t row) {
      if (row == 1) {
        ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
      } else if (row == 2) {
        other.exec("ROLLBACK");
      }
    });
    stored[way] = read_rows(host(), "SELECT T FROM P");
  }
  EXPECT_EQ(logs[Way::Inserter], logs[Way::Recordset]);
  EXPECT_THAT(logs[Way::Inserter], Contains(HasSubstr("store: 3260 DAO.Recordset")));
  EXPECT_EQ(stored[Way::Inserter], stored[Way::Recordset]);
  EXPECT_EQ(stored[Way::Inserter], (Rows{{"c"}}));
}

TEST_F(RowAccessTest, InsertingMisusedFailsWithTheEnginesNumbers) {
  make_database(host(), {Table{"P", {{"var_name", "TEXT(10)"}, {"part", "LONG"}}, {}}});
  exec_sql(host(), "CREATE TABLE K (k LONG PRIMARY KEY, v LONG) WITHOUT ROWID");
  Database db = Database::Open(kPath);
  EXPECT_EQ(failure_of([&] { db.InsertRows("Missing"); }).number, errnum::kObjectNotFound);
  // A recordset cannot add rows to a table without row ids either.
  EXPECT_EQ(failure_of([&] { db.OpenRecordset("K").AddNew(); }).number, errnum::kReadOnly);
  EXPECT_EQ(failure_of([&] { db.InsertRows("K"); }).number, errnum::kReadOnly);

  RowInserter inserter = db.InsertRows("p");
  ASSERT_EQ(inserter.ColumnCount(), 2);
  EXPECT_EQ(inserter.ColumnName(1), "part");
  EXPECT_EQ(inserter.ColumnIndex("PART"), 1);
  Failure expected = failure_of([&] { db.OpenRecordset("P").Fields()["nothing"]; });
  Failure got = failure_of([&] { inserter.ColumnIndex("nothing"); });
  EXPECT_EQ(got.number, expected.number);
  EXPECT_EQ(got.source, expected.source);
  EXPECT_EQ(got.description, expected.description);
  for (int32_t column : {-1, 2}) {
    EXPECT_EQ(failure_of([&] { inserter.Set(column, Variant(1)); }).number, errnum::kItemNotFound);
    EXPECT_EQ(failure_of([&] { inserter.Value(column); }).number, errnum::kItemNotFound);
  }
  inserter.Set(1, Variant("5"));
  EXPECT_EQ(inserter.Value(1), Variant(5));
  EXPECT_EQ(inserter.Value(0), Variant());
  inserter.Clear();
  EXPECT_EQ(inserter.Value(1), Variant());
  RowInserter closed;
  EXPECT_EQ(failure_of([&] { closed.Insert(); }).number, errnum::kObjectClosed);
  db.Close();
  EXPECT_THAT(read_rows(host(), "P"), testing::IsEmpty());
}

}  // namespace
}  // namespace dblayer
