// Opening databases, the table collection, table definitions and fields, and when writes reach
// the file.
#include "dblayer/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "support/db_fixture.h"
#include "support/failure_of.h"
#include "support/temp_drive.h"

namespace dblayer {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::Column;
using testing_support::exec_sql;
using testing_support::failure_of;
using testing_support::make_database;
using testing_support::OtherConnection;
using testing_support::read_columns;
using testing_support::read_rows;
using testing_support::Rows;
using testing_support::Table;
using testing_support::TempDrives;

// The Windows-style path the tests hand to Database. The fixture turns it into a real file through
// host(), and listings later expect that file's name in exactly this letter case.
constexpr const char* kPath = "C:\\HMI\\Line1\\Quendrel\\Quendrel.mdb";

// Sorting makes listings compare equal whatever order the directory iterator gives. Tests compare
// a folder's listing before and after a call to show that no side file was created or left behind.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the whole file in binary so tests can show it unchanged byte for byte across a failed or
// read-only operation.
std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DatabaseTest : public testing::Test {
 protected:
  // The real file behind kPath on the temporary drives.
  fs::path host() const { return drives_.host(kPath); }

  // Table order matters to later tests. Source_DEFS is first and PRESET_DEFS is at position 1. Its
  // column 1 is CATEGORIE as TEXT(20) and its "part" column is SHORT, and row ID 1 comes first.
  void make_sample() {
    make_database(host(), {
                              Table{"Source_DEFS", {{"System", "TEXT(50)"}}, {{"VISIWIN32"}}},
                              Table{"PRESET_DEFS",
                                    {{"ID", "LONG"}, {"CATEGORIE", "TEXT(20)"}, {"part", "SHORT"}},
                                    {{"1", "Motor", "1"}, {"2", "Pump", "2"}}},
                          });
  }

  // gtest builds a fresh fixture for each test, so every test gets its own drives.
  TempDrives drives_;
};

// ---- opening ----

TEST_F(DatabaseTest, OpensAnExistingDatabaseWhateverTheLetterCaseOfThePath) {
  make_sample();
  // The path differs from kPath only in letter case, yet it must reach the same file. Name()
  // returns the path as it was given, not normalised.
  Database db = Database::Open("c:\\hmi\\LINE1\\quendrel\\QUENDREL.MDB");
  EXPECT_TRUE(db.IsOpen());
  EXPECT_EQ(db.Name(), "c:\\hmi\\LINE1\\quendrel\\QUENDREL.MDB");
  EXPECT_EQ(db.TableDefs().Count(), 2);
}

TEST_F(DatabaseTest, FilesThatAreNoWritableDatabaseFailToOpenAndStayAsTheyWere) {
  // A valid database of several pages, for the truncated cases.
  Rows many;
  // 400 rows of about 100 bytes push the file past three 4096-byte pages, which the assertion
  // below checks. Cutting it at half plus 100 bytes lands away from a page boundary, and cutting
  // at 4096 keeps exactly the first page.
  for (int i = 0; i < 400; ++i) many.push_back({std::to_string(i), std::string(100, 'x')});
  const fs::path big = drives_.host("C:\\HMI\\big.mdb");
  make_database(big, {Table{"T", {{"ID", "LONG"}, {"t", "TEXT(200)"}}, many}});
  const std::string big_bytes = bytes_of(big);
  ASSERT_GT(big_bytes.size(), 3 * 4096u);

  // Makes a case's file maker. The lambda copies the bytes, so each maker carries its own content.
  auto write = [](const std::string& bytes) {
    return [bytes](const fs::path& p) { std::ofstream(p, std::ios::binary) << bytes; };
  };
  std::string random(8192, '\0');
  // A fixed seed keeps the random case the same on every run.
  std::mt19937 gen(7);
  for (char& c : random) c = static_cast<char>(gen());
  // The explicit length 20 keeps the embedded NUL bytes. Without it the constructor would stop at
  // the first NUL and give an empty prefix. The short-header case below uses a count of 16 for the
  // same reason.
  std::string jet = std::string("\0\1\0\0Standard Jet DB\0", 20) + std::string(2000, '\0');
  std::string ace = std::string("\0\1\0\0Standard ACE DB\0", 20) + std::string(2000, '\0');

  // number is the Failure number Open must report, and says a text its description must contain
  // besides the path.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // nullptr: no file at all
    int32_t number;
    const char* says;
  } cases[] = {
      {"missing", nullptr, 53, "File not found: C:\\HMI\\Line1\\Quendrel\\Quendrel.mdb"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, 75, "(Is a directory)"},
      {"empty", write(""), 3343, "is an empty file, not a database"},
      {"random bytes", write(random), 3343, "is not an SQLite database file"},
      {"short header", write(std::string("SQLite format 3\0", 16) + "abc"), 3343,
       "is not an SQLite database file"},
      {"Jet file", write(jet), 3343, "is an Access (Jet/ACE) database file"},
      {"ACE file", write(ace), 3343, "is an Access (Jet/ACE) database file"},
      {"cut inside a page", write(big_bytes.substr(0, big_bytes.size() / 2 + 100)), 3343,
       "is damaged or incomplete"},
      {"cut at a page end", write(big_bytes.substr(0, 4096)), 3343, "is damaged or incomplete"},
      {"read-only",
       [&](const fs::path& p) {
         // A complete, valid database left with read bits only, so the open fails for the
         // permission alone and not for the content.
         fs::copy_file(big, p);
         fs::permissions(p, fs::perms::owner_read | fs::perms::group_read);
       },
       70, "is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all, not remove, because the folder case leaves a directory at the path.
    fs::remove_all(host());
    fs::create_directories(host().parent_path());
    if (c.make) c.make(host());
    // Snapshot of existence, content and folder listing, taken so the checks below can prove Open
    // left everything as it found it.
    const bool existed = fs::exists(host());
    const std::string before = existed && fs::is_regular_file(host()) ? bytes_of(host()) : "";
    const auto listing = files_in(host().parent_path());

    // Every case must fail at the open itself.
    Failure f = failure_of([] { Database::Open(kPath); });
    EXPECT_EQ(f.number, c.number);
    EXPECT_EQ(f.source, "DAO.Database");
    EXPECT_THAT(f.description, HasSubstr(c.says));
    EXPECT_THAT(f.description, HasSubstr(kPath));

    // A failed open must not create the file, change its bytes or leave a journal or other file in
    // the folder.
    EXPECT_EQ(fs::exists(host()), existed);
    if (existed && fs::is_regular_file(host())) {
      EXPECT_EQ(bytes_of(host()), before);
    }
    EXPECT_EQ(files_in(host().parent_path()), listing);
    // Gives write permission back after the read-only case, so nothing later meets a file it
    // cannot remove or write.
    if (fs::exists(host())) fs::permissions(host(), fs::perms::owner_all, fs::perm_options::add);
  }
}

TEST_F(DatabaseTest, PathOnAnUnmappedDriveFails) {
  // This relies on drives_ having no drive Q, so the failure comes from the drive letter and not
  // from a missing file.
  Failure f = failure_of([] { Database::Open("Q:\\HMI\\x.mdb"); });
  EXPECT_EQ(f.number, 75);
  EXPECT_THAT(f.description, HasSubstr("not mapped"));
}

TEST_F(DatabaseTest, ClosedDatabaseRefusesWork) {
  make_sample();
  Database db = Database::Open(kPath);
  db.Close();
  // A second Close must not throw. After closing, both opening a recordset and reading the table
  // collection fail with the same number.
  db.Close();  // closing twice does nothing
  EXPECT_FALSE(db.IsOpen());
  Failure f = failure_of([&] { db.OpenRecordset("PRESET_DEFS"); });
  EXPECT_EQ(f.number, 3420);
  EXPECT_EQ(failure_of([&] { db.TableDefs(); }).number, 3420);
}

// ---- the table collection ----

TEST_F(DatabaseTest, TableCollectionWalksFindsDeletesAndAppends) {
  make_sample();
  Database db = Database::Open(kPath);
  TableDefCollection tables = db.TableDefs();
  std::vector<std::string> names;
  // Iteration follows the order in the file, not alphabetical order.
  for (const TableDef& t : tables) names.push_back(t.Name());
  EXPECT_THAT(names, ElementsAre("Source_DEFS", "PRESET_DEFS"));
  EXPECT_EQ(tables.Item("preset_defs").Name(), "PRESET_DEFS");  // letter case ignored
  // Positions are zero-based.
  EXPECT_EQ(tables[1].Name(), "PRESET_DEFS");

  tables.Delete("PRESET_DEFS");
  // Count is read after Refresh, once the deleted table is gone.
  tables.Refresh();
  EXPECT_EQ(tables.Count(), 1);

  // A definition from CreateTableDef is not stored until the collection appends it. The same def
  // object then reports IsStored, so the definition and the collection share its state.
  TableDef def = db.CreateTableDef("PRESET_DEFS");
  def.Fields().Append(def.CreateField("ID", FieldType::Long));
  def.Fields().Append(def.CreateField("var_name", FieldType::Text, 80));
  EXPECT_FALSE(def.IsStored());
  tables.Append(def);
  tables.Refresh();
  EXPECT_TRUE(def.IsStored());
  EXPECT_EQ(tables.Count(), 2);
  db.Close();
  // FieldType::Long becomes a LONG column, and Text of size 80 becomes TEXT(80) in the file.
  EXPECT_THAT(read_columns(host(), "PRESET_DEFS"),
              ElementsAre(testing::Field(&Column::type, "LONG"),
                          testing::Field(&Column::type, "TEXT(80)")));
  EXPECT_TRUE(read_rows(host(), "PRESET_DEFS").empty());
}

// The rebuild of a preset table as the preparation does it: delete the exact name, then make a
// column-by-column copy of the template's definition from each field's Name, Type and Size.
TEST_F(DatabaseTest, RebuildsATableAsAnEmptyCopyOfAnotherTablesColumns) {
  make_database(host(), {testing_support::preset_table(
                             "Source_PRESET_DEFS", {{"10", "T", "x", "1", "Speed", "3", "True", "0",
                                                     "t", "p", "0", "1", "0", "1", "0"}}),
                         testing_support::preset_table("PRESET_DEFS", {})});
  Database db = Database::Open(kPath);
  TableDefCollection tables = db.TableDefs();
  for (const TableDef& t : tables) {
    if (t.Name() == "PRESET_DEFS") {
      tables.Delete("PRESET_DEFS");
      tables.Refresh();
    }
  }
  TableDef def = db.CreateTableDef("PRESET_DEFS");
  // Each source field is read only through its Name, Type and Size properties.
  // field_type_from_code returns false for a code it cannot map, which the assertion turns into a
  // test failure.
  for (const Field& f : tables.Item("Source_PRESET_DEFS").Fields()) {
    FieldType type{};
    ASSERT_TRUE(field_type_from_code(f.Property("Type").whole(), type));
    def.Fields().Append(def.CreateField(f.Property("Name").text(), type,
                                        static_cast<int32_t>(f.Property("Size").whole())));
  }
  tables.Append(def);
  tables.Refresh();
  db.Close();

  std::vector<Column> source = read_columns(host(), "Source_PRESET_DEFS");
  std::vector<Column> copy = read_columns(host(), "PRESET_DEFS");
  ASSERT_EQ(copy.size(), source.size());
  // Names and declared types must match position by position, so the copy also keeps the column
  // order.
  for (size_t i = 0; i < copy.size(); ++i) {
    EXPECT_EQ(copy[i].name, source[i].name);
    EXPECT_EQ(copy[i].type, source[i].type);
  }
  // The source row must not be carried over; only the columns are copied.
  EXPECT_TRUE(read_rows(host(), "PRESET_DEFS").empty());
}

TEST_F(DatabaseTest, TableCollectionFailuresChangeNothing) {
  make_sample();
  const std::string before = bytes_of(host());
  {
    Database db = Database::Open(kPath);
    TableDefCollection tables = db.TableDefs();
    // Each case must fail without writing. With only two tables, position 2 is past the end. A
    // definition with no fields cannot be appended, and appending a table that is already stored
    // clashes like a duplicate name.
    struct Case {
      const char* name;
      std::function<void()> run;
      int32_t number;
      const char* says;
    } cases[] = {
        {"item by unknown name", [&] { tables.Item("NOPE"); }, 3265,
         "Item not found in this collection"},
        {"item by position", [&] { tables.Item(2); }, 3265, "Item not found in this collection"},
        {"delete unknown", [&] { tables.Delete("NOPE"); }, 3265,
         "Item not found in this collection"},
        {"append existing name in other case",
         [&] {
           // Table names are compared without regard to case, so "preset_defs" clashes with
           // PRESET_DEFS.
           TableDef def = db.CreateTableDef("preset_defs");
           def.Fields().Append(def.CreateField("ID", FieldType::Long));
           tables.Append(def);
         },
         3010, "already exists"},
        {"append without fields", [&] { tables.Append(db.CreateTableDef("EMPTY")); }, 3264,
         "No field defined"},
        {"append a stored table", [&] { tables.Append(tables.Item("PRESET_DEFS")); }, 3010,
         "already exists"},
        {"duplicate field in new definition",
         [&] {
           // The duplicate is refused at the field append, before the table is ever appended, and
           // "id" clashes with "ID" regardless of case.
           TableDef def = db.CreateTableDef("NEW");
           def.Fields().Append(def.CreateField("ID", FieldType::Long));
           def.Fields().Append(def.CreateField("id", FieldType::Text));
         },
         3191, "more than once"},
        {"text field too wide",
         [&] { db.CreateTableDef("NEW").CreateField("t", FieldType::Text, 300); }, 5, "1 to 255"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Failure f = failure_of(c.run);
      EXPECT_EQ(f.number, c.number);
      EXPECT_THAT(f.description, HasSubstr(c.says));
    }
    db.Close();
  }
  // The database must be closed and destroyed when the block ends before the file is compared, so
  // any write at close would show here.
  EXPECT_EQ(bytes_of(host()), before);
  EXPECT_THAT(files_in(host().parent_path()), ElementsAre("Quendrel.mdb"));
}

// ---- fields of a stored table ----

TEST_F(DatabaseTest, WritingAFieldNameRenamesTheColumnAndKeepsItsValues) {
  // The second case changes only the letter case, which must still rename the column.
  struct Case {
    const char* from;
    const char* to;
  } cases[] = {{"CATEGORIE", "category_id"}, {"CATEGORIE", "Categorie"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    make_sample();
    Database db = Database::Open(kPath);
    TableDef table = db.TableDefs().Item("PRESET_DEFS");
    // The Field is a copy taken from the collection, yet SetName changes the stored column. A
    // Field copy therefore refers to the same column, as the refreshed read below shows.
    for (Field f : table.Fields()) {
      if (f.Name() == c.from) f.SetName(c.to);
    }
    FieldCollection fields = table.Fields();
    fields.Refresh();
    EXPECT_EQ(fields[1].Name(), c.to);
    // Renaming keeps the column's type and its size of 20.
    EXPECT_EQ(fields[1].Type(), FieldType::Text);
    EXPECT_EQ(fields[1].Size(), 20);
    db.Close();
    EXPECT_EQ(read_columns(host(), "PRESET_DEFS")[1].name, c.to);
    // The rows keep their values under the new column name.
    EXPECT_EQ(read_rows(host(), "PRESET_DEFS"), (Rows{{"1", "Motor", "1"}, {"2", "Pump", "2"}}));
  }
}

TEST_F(DatabaseTest, RenamingOntoAnotherFieldsNameFailsAndKeepsTheName) {
  make_sample();
  const std::string before = bytes_of(host());
  Database db = Database::Open(kPath);
  Field f = db.TableDefs().Item("PRESET_DEFS").Fields()["CATEGORIE"];
  // "Part" clashes with the existing "part" column regardless of letter case. The failed rename
  // leaves the Field's name and the file untouched.
  Failure failure = failure_of([&] { f.SetName("Part"); });
  EXPECT_EQ(failure.number, 3191);
  EXPECT_EQ(failure.source, "DAO.Field");
  EXPECT_EQ(f.Name(), "CATEGORIE");
  db.Close();
  EXPECT_EQ(bytes_of(host()), before);
}

TEST_F(DatabaseTest, FieldsOfAStoredTable) {
  make_sample();
  Database db = Database::Open(kPath);
  TableDef table = db.TableDefs().Item("PRESET_DEFS");
  FieldCollection fields = table.Fields();
  EXPECT_EQ(fields.Count(), 3);
  EXPECT_EQ(fields[0].Name(), "ID");
  // Both the property name "type" and the field name "Part" are looked up without regard to case.
  EXPECT_EQ(fields["Part"].Property("type"), Variant(3));  // SHORT is type 3
  EXPECT_EQ(fields["Part"].Property("Size"), Variant(2));
  // With three fields, position 3 is past the end. An unknown property fails with a different
  // number. Value fails on a table definition's field, which holds no row.
  EXPECT_EQ(failure_of([&] { fields[3]; }).number, 3265);
  EXPECT_EQ(failure_of([&] { fields["nope"]; }).number, 3265);
  EXPECT_EQ(failure_of([&] { fields[0].Property("Colour"); }).number, 3270);
  EXPECT_EQ(failure_of([&] { fields[0].Value(); }).number, 3219);

  // Appending to a stored table's fields adds the column at once, as a fresh Fields() shows.
  // Existing rows get null in it, as the row check at the end confirms.
  fields.Append(table.CreateField("pass", FieldType::Double));
  EXPECT_EQ(table.Fields().Count(), 4);
  // "PASS" clashes with the new "pass" regardless of letter case.
  EXPECT_EQ(failure_of([&] { fields.Append(table.CreateField("PASS", FieldType::Long)); }).number,
            3191);
  db.Close();
  EXPECT_EQ(read_rows(host(), "PRESET_DEFS"),
            (Rows{{"1", "Motor", "1", std::nullopt}, {"2", "Pump", "2", std::nullopt}}));
}

// ---- when writes reach the file ----

TEST_F(DatabaseTest, WritesReachTheFileWhenTheDatabaseCloses) {
  make_sample();
  {
    Database db = Database::Open(kPath);
    // A new recordset starts on the first row, ID 1, so the edit changes that row.
    Recordset rs = db.OpenRecordset("PRESET_DEFS");
    rs.Edit();
    rs.Fields()["part"].SetValue(7);
    rs.Update();
    db.Close();
  }
  // read_rows accepts a statement as well as a table name.
  EXPECT_EQ(read_rows(host(), "SELECT part FROM PRESET_DEFS WHERE ID = 1"), (Rows{{"7"}}));
  {
    Database db = Database::Open(kPath);
    Recordset rs = db.OpenRecordset("PRESET_DEFS");
    rs.Edit();
    rs.Fields()["part"].SetValue(8);
    rs.Update();
  }  // no Close: the last handle going saves as well
  EXPECT_EQ(read_rows(host(), "SELECT part FROM PRESET_DEFS WHERE ID = 1"), (Rows{{"8"}}));
  // No journal or temporary file is left beside the database.
  EXPECT_THAT(files_in(host().parent_path()), ElementsAre("Quendrel.mdb"));
}

// A new database is made in a missing or an empty file and saved by Close alone, whole; when it
// goes without Close, the file stays empty.
TEST_F(DatabaseTest, ANewDatabaseIsSavedWholeByCloseOrNotAtAll) {
  // When closed is false, the database object goes out of scope without Close. The test then
  // expects the file to stay at zero bytes.
  struct Case {
    const char* name;
    bool file_there;  // an empty file, as a caller's temporary file
    bool with_table;
    bool closed;
  } cases[] = {
      {"missing, a table, closed", false, true, true},
      {"empty, a table, closed", true, true, true},
      {"empty, no table, closed", true, false, true},
      {"missing, a table, not closed", false, true, false},
      {"empty, a table, not closed", true, true, false},
  };
  const fs::path file = host();
  fs::create_directories(file.parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    // Opening an ofstream and closing it leaves an empty file.
    if (c.file_there) std::ofstream(file).close();
    {
      Database db = Database::CreateNew(file);
      if (c.with_table) {
        TableDef def = db.CreateTableDef("T");
        def.Fields().Append(def.CreateField("name", FieldType::Text, 20));
        db.TableDefs().Append(def);
        RowInserter rows = db.InsertRows("T");
        rows.Set(0, Variant("Pump"));
        rows.Insert();
      }
      if (c.closed) db.Close();
    }
    // A missing file is still created (empty) by CreateNew, and nothing else appears beside it.
    EXPECT_THAT(files_in(file.parent_path()), ElementsAre("Quendrel.mdb"));
    if (!c.closed) {
      EXPECT_EQ(fs::file_size(file), 0u);
      continue;
    }
    // The file is reopened by the Windows-style path, which maps to the same host file. An empty
    // database closed without tables must still open, with 0 tables.
    EXPECT_EQ(Database::Open(kPath).TableDefs().Count(), c.with_table ? 1 : 0);
    if (c.with_table) EXPECT_EQ(read_rows(file, "T"), (Rows{{"Pump"}}));
  }
}

TEST_F(DatabaseTest, ANewDatabaseIsMadeOnlyInAMissingOrEmptyFile) {
  make_sample();
  const std::string before = bytes_of(host());
  // A non-empty file is refused and left byte for byte as it was.
  Failure f = failure_of([&] { Database::CreateNew(host()); });
  EXPECT_EQ(f.number, 58);
  EXPECT_EQ(f.source, "DAO.Database");
  EXPECT_EQ(f.description, "File already exists: " + host().string() +
                               " is not empty; a new database is made in a missing or empty "
                               "file only.");
  EXPECT_EQ(bytes_of(host()), before);

  // A folder is refused as well. The description names the folder, which must still be a directory
  // afterwards.
  Failure folder = failure_of([&] { Database::CreateNew(host().parent_path()); });
  EXPECT_THAT(folder.description, HasSubstr(host().parent_path().string()));
  EXPECT_TRUE(fs::is_directory(host().parent_path()));
}

TEST_F(DatabaseTest, TwoOpensOfOneFileSeeEachOthersWrites) {
  make_sample();
  Database first = Database::Open(kPath);
  // The second handle uses a different letter case and must see the same data as the first.
  Database second = Database::Open("C:\\HMI\\Line1\\Quendrel\\QUENDREL.mdb");
  Recordset rs = first.OpenRecordset("PRESET_DEFS");
  rs.Edit();
  rs.Fields()["CATEGORIE"].SetValue("Valve");
  rs.Update();
  // The lower-case "valve" matches the stored "Valve", so this comparison ignores case. The row is
  // found before either handle closes, so the update is visible across handles at once.
  Recordset seen = second.OpenRecordset("SELECT * FROM PRESET_DEFS WHERE CATEGORIE = \"valve\"");
  EXPECT_EQ(seen.RecordCount(), 1);
  first.Close();
  second.Close();
}

TEST_F(DatabaseTest, AFileReplacedWhileOpenIsOpenedAfresh) {
  make_sample();
  Database old_file = Database::Open(kPath);
  EXPECT_EQ(old_file.TableDefs().Count(), 2);
  // The way a file copy replaces a database: a new file renamed over the path.
  const fs::path next = host().parent_path() / "next.mdb";
  make_database(next, {Table{"Other", {{"ID", "LONG"}}, {{"1"}}}});
  // The rename swaps the file under a handle that is still open.
  fs::rename(next, host());

  // A new open must read the new file, not anything cached from the first handle.
  Database new_file = Database::Open(kPath);
  TableDefCollection tables = new_file.TableDefs();
  ASSERT_EQ(tables.Count(), 1);
  EXPECT_EQ(tables[0].Name(), "Other");
  // Closing the old handle must not write its view over the new file, as the row check after both
  // closes shows.
  old_file.Close();
  new_file.Close();
  EXPECT_EQ(read_rows(host(), "Other"), (Rows{{"1"}}));
}

TEST_F(DatabaseTest, ARecordsetOutlivesItsDatabase) {
  make_sample();
  Database db = Database::Open(kPath);
  Recordset rs = db.OpenRecordset("PRESET_DEFS");
  db.Close();
  // The recordset still reads after its database is closed. MoveNext reaches the second row, Pump.
  rs.MoveNext();
  EXPECT_EQ(rs.Fields()["CATEGORIE"].Value(), Variant("Pump"));
}

// ---- what a run relies on: locks, stored code, long paths, whole copies ----

// The work done through a scratch database is seen by every handle on the file (the procedures
// open it on their own) and never reaches the file, whatever they close or save.
TEST_F(DatabaseTest, ScratchWorkIsSeenByEveryHandleAndNeverReachesTheFile) {
  make_sample();
  const std::string before = bytes_of(host());
  {
    Database scratch = Database::OpenScratch(kPath);
    {
      Database inner = Database::Open(kPath);  // shares the scratch connection
      inner.TableDefs()["PRESET_DEFS"].Fields()["CATEGORIE"].SetName("category_id");
      Recordset rs = inner.OpenRecordset("PRESET_DEFS");
      rs.Edit();
      rs.Fields()["part"].SetValue(9);
      rs.Update();
      inner.Close();  // saves nothing
    }
    // The scratch handle sees both the rename and the update made through inner, while the file on
    // disk is still unchanged.
    Recordset seen = scratch.OpenRecordset("SELECT category_id, part FROM PRESET_DEFS");
    EXPECT_EQ(seen.Fields()["part"].Value(), Variant(9));
    EXPECT_EQ(bytes_of(host()), before);
    scratch.Close();
  }
  // Even after the scratch database closes, no byte reaches the file and no side file is left.
  EXPECT_EQ(bytes_of(host()), before);
  EXPECT_THAT(files_in(host().parent_path()), ElementsAre("Quendrel.mdb"));
  // Once it is gone, the file opens as it was, for work that is saved.
  Database db = Database::Open(kPath);
  EXPECT_EQ(db.TableDefs()["PRESET_DEFS"].Fields()[1].Name(), "CATEGORIE");
}

// The lock is taken at the open, with one bounded wait: a file another program holds is refused
// there, once, and no later statement waits again.
TEST_F(DatabaseTest, AFileAnotherProgramHoldsIsRefusedAtTheOpenAfterABoundedWait) {
  make_sample();
  // short_wait stays in scope for the whole test. The description expected below names a 200
  // millisecond wait.
  testing_support::ShortBusyTimeout short_wait;
  // In SQLite's rollback-journal mode, BEGIN IMMEDIATE holds a reserved lock that still lets
  // readers in, while BEGIN EXCLUSIVE shuts them out as well.
  struct Case {
    const char* lock;
    bool readable;  // a reader may still look at it
  } cases[] = {{"BEGIN IMMEDIATE", true}, {"BEGIN EXCLUSIVE", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    // A separate connection, made anew for each case, holds the lock while this process tries to
    // open.
    OtherConnection other(host());
    ASSERT_EQ(other.exec(c.lock), SQLITE_OK);
    auto start = std::chrono::steady_clock::now();
    Failure f = failure_of([] { Database::Open(kPath); });
    // A generous bound. It shows the open gave up instead of waiting without end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(f.number, 3260);
    EXPECT_THAT(f.description, HasSubstr("is held by another program, which did not release it "
                                         "within 200 milliseconds; the file was not changed."));
    EXPECT_THAT(f.description, HasSubstr(kPath));
    if (c.readable) {
      // Under a reserved lock, a read-only open still reads both rows.
      EXPECT_EQ(Database::OpenReadOnly(kPath).OpenRecordset("PRESET_DEFS").RecordCount(), 2);
    }
    // Releases the lock before the next case takes its own.
    other.exec("ROLLBACK");
  }
  // Released, the file opens at once.
  EXPECT_TRUE(Database::Open(kPath).IsOpen());
}

// The refusal of a held file says how long was waited: the program's 5 seconds unless the wait
// was set otherwise.
TEST(BusyTimeoutTest, TheWaitIsDescribedInWholeSecondsWhereItHasThem) {
  // The default wait is 5 seconds.
  EXPECT_EQ(dblayer::BusyTimeout(), std::chrono::seconds(5));
  // A whole number of seconds is written in seconds, with "second" for 1. Any other value stays in
  // milliseconds, so 1500 becomes "1500 milliseconds", not 1.5 seconds.
  const struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {{5000, "5 seconds"},  {1000, "1 second"},        {60000, "60 seconds"},
               {1, "1 millisecond"}, {250, "250 milliseconds"}, {1500, "1500 milliseconds"}};
  for (const Case& c : cases) {
    EXPECT_EQ(dblayer::DescribeBusyTimeout(std::chrono::milliseconds(c.ms)), c.text) << c.ms;
  }
}

TEST_F(DatabaseTest, AReadOnlyFileOpensForReadingOnly) {
  make_sample();
  fs::permissions(host(), fs::perms::owner_read | fs::perms::group_read);
  // A file with read bits only is refused for writing, yet it opens for reading.
  EXPECT_EQ(failure_of([] { Database::Open(kPath); }).number, 70);
  Database db = Database::OpenReadOnly(kPath);
  EXPECT_EQ(db.OpenRecordset("PRESET_DEFS").RecordCount(), 2);
}

// Nothing stored in a file runs: a trigger that would empty a table when a row changes or is
// added does not fire.
TEST_F(DatabaseTest, TriggersStoredInTheFileDoNotRun) {
  make_sample();
  // The triggers are written straight into the file, outside the layer.
  exec_sql(host(),
           "CREATE TRIGGER wipe_on_update AFTER UPDATE ON PRESET_DEFS BEGIN DELETE FROM "
           "PRESET_DEFS; END; CREATE TRIGGER wipe_on_insert AFTER INSERT ON PRESET_DEFS BEGIN "
           "DELETE FROM PRESET_DEFS; END;");
  {
    Database db = Database::Open(kPath);
    Recordset rs = db.OpenRecordset("PRESET_DEFS");
    rs.Edit();
    rs.Fields()["part"].SetValue(5);
    rs.Update();
    // AddNew sets only ID, so part stays null in the new row.
    rs.AddNew();
    rs.Fields()["ID"].SetValue(3);
    rs.Update();
    db.Close();
  }
  // Row 2 and the new row 3 are still present, so neither trigger emptied the table.
  EXPECT_EQ(read_rows(host(), "SELECT ID, part FROM PRESET_DEFS"),
            (Rows{{"1", "5"}, {"2", "2"}, {"3", std::nullopt}}));
}

// SQLite refuses a file name beyond a fixed length with a plain "unable to open database file";
// the layer says what is wrong. A name just within the limit works.
TEST_F(DatabaseTest, APathLongerThanTheEngineAcceptsIsReportedAsSuch) {
  const fs::path root = drives_.root('C');
  // longest is the host path length the test treats as the engine's limit, taken from the default
  // SQLite VFS's mxPathname.
  const size_t longest = static_cast<size_t>(sqlite3_vfs_find(nullptr)->mxPathname) - 10;
  auto path_of_length = [&](size_t length) {
    // Folders of 100 characters under C:, then a file name making up the rest.
    std::string win = "C:";
    size_t host_length = root.native().size();
    // A 100-character folder is added only while there is room for it, a separator and a file name
    // of at least 20 characters. The name then fills the rest after one separator and ".mdb". For
    // example, with length 300 and a root of 20, two folders bring the length to 222 and the name
    // is 300 - 222 - 1 - 4 = 73 characters, for a total of exactly 300.
    while (host_length + 1 + 100 + 1 + 20 < length) {
      win += "\\" + std::string(100, 'f');
      host_length += 101;
    }
    std::string name(length - host_length - 1 - 4, 'n');
    return win + "\\" + name + ".mdb";
  };
  const std::string fits = path_of_length(longest);
  ASSERT_EQ(drives_.host(fits).native().size(), longest);
  fs::create_directories(drives_.host(fits).parent_path());
  make_database(drives_.host(fits), {Table{"T", {{"ID", "LONG"}}, {{"1"}}}});
  EXPECT_EQ(Database::Open(fits).TableDefs().Count(), 1);

  // One character more than the path that works must be reported as too long, with the path in the
  // description.
  const std::string too_long = path_of_length(longest + 1);
  Failure f = failure_of([&] { Database::Open(too_long); });
  EXPECT_EQ(f.number, 52);
  EXPECT_THAT(f.description, HasSubstr("is too long for the database engine"));
  EXPECT_THAT(f.description, HasSubstr(too_long));
}

// A database in a file of its own is copied from the file, piece by piece: exactly its pages,
// byte for byte.
TEST_F(DatabaseTest, ACopyIsTheDatabasesPagesByteForByte) {
  make_database(host(), {Table{"Big", {{"Text", "MEMO"}}, {}}});
  // 300 rows of about 1000 bytes each go in through SQL, enough to pass the 4 × 65536 bytes
  // asserted below.
  exec_sql(host(),
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
           "INSERT INTO Big SELECT printf('%.*c', 1000, 'x') || i FROM n");
  const std::string pages = bytes_of(host());
  ASSERT_GT(pages.size(), 4 * 65536u);

  // The copy is made through Windows-style paths and must equal the file's bytes exactly.
  CopyDatabaseFile(kPath, "C:\\copy.mdb");
  EXPECT_EQ(bytes_of(drives_.host("C:\\copy.mdb")), pages);
}

// A database in write-ahead-log mode keeps its latest commits in the -wal file until a
// checkpoint: a copy of the main file alone would miss them.
TEST_F(DatabaseTest, ACopyCarriesThePagesStillInTheWriteAheadLog) {
  make_sample();
  OtherConnection other(host());
  // With automatic checkpoints off and the other connection kept open, the new row and table stay
  // in the -wal file and are not yet in the main file.
  ASSERT_EQ(other.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                       "INSERT INTO PRESET_DEFS VALUES (3, 'Valve', 3); "
                       "CREATE TABLE Late (ID LONG); INSERT INTO Late VALUES (1);"),
            SQLITE_OK);
  const fs::path main_only = drives_.host("C:\\main_only.mdb");
  fs::copy_file(host(), main_only);
  // A plain file copy holds only the two original tables; the table Late is missing.
  EXPECT_THAT(read_rows(main_only, "SELECT count(*) FROM sqlite_schema"), (Rows{{"2"}}));

  // CopyDatabaseFile must include what is still in the write-ahead log: row 3 and the table Late.
  CopyDatabaseFile(kPath, "C:\\copy.mdb");
  const fs::path copy = drives_.host("C:\\copy.mdb");
  EXPECT_EQ(read_rows(copy, "SELECT ID FROM PRESET_DEFS"), (Rows{{"1"}, {"2"}, {"3"}}));
  EXPECT_EQ(read_rows(copy, "Late"), (Rows{{"1"}}));
}

}  // namespace
}  // namespace dblayer
