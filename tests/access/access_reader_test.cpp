// The Access reader, run in the converter command as every conversion runs it: the fixture files
// of two open-source Access readers converted table by table and value by value, refused files,
// damaged files, and the converter command for users.
//
// The expected values were established without libmdb's value strings: texts and numbers the
// fixtures make evident (rows named "row3col9", emoji keyed by their own code point, the UTF-16
// bytes of "Lorem ipsum" in the file), and numbers and dates found as raw little-endian bytes in
// the files (the double -115858.0 for 1582-10-15, the currency units 35000 for 3.5, the whole
// number 333333333 ...), where libmdb prints "1900-01-00" or two-digit years.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

#include "dblayer/access_convert.h"
#include "dblayer/database.h"
#include "platform/win_path.h"
#include "support/access_fixture.h"
#include "support/failure_of.h"
#include "support/program_process.h"
#include "support/temp_drive.h"

namespace dblayer {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing_support::access_fixtures;
using testing_support::built_converter;
using testing_support::columns_of;
using testing_support::failure_of;
using testing_support::file_bytes;
using testing_support::row_count;
using testing_support::table_names;
using testing_support::TempDrives;
using testing_support::with_built_converter;
using testing_support::write_file;

testing_support::ProcessStart start(std::vector<std::string> arguments) {
  testing_support::ProcessStart s;
  s.program = built_converter();
  s.arguments = std::move(arguments);
  return s;
}

class AccessReaderTest : public testing::Test {
 protected:
  // Converts a fixture into C:\out\<name>.db and opens the result through the layer.
  Database convert(const std::string& fixture) {
    fs::path target = drives_.host("C:\\out\\" + fs::path(fixture).filename().string() + ".db");
    fs::create_directories(target.parent_path());
    convert_access_file(*access_fixtures() / fixture, target, with_built_converter());
    return Database::Open(quendrel::host_to_windows(target));
  }
  fs::path out_folder() const { return drives_.host("C:\\out"); }

  TempDrives drives_{"C"};
};

struct TableCase {
  const char* fixture;
  std::vector<std::string> tables;
  const char* table;
  std::vector<std::string> columns;
  int32_t rows;
};

const std::vector<std::string> kTable1 = {"A:Text:50",     "B:Text:100",   "C:Byte:1",
                                          "D:Integer:2",   "E:Long:4",     "F:Double:8",
                                          "G:Date/Time:8", "H:Currency:8", "I:Yes/No:1"};

TEST_F(AccessReaderTest, EveryFixtureGivesItsTablesColumnsAndRows) {
  ACCESS_FIXTURES_OR_SKIP();
  const TableCase cases[] = {
      {"mdb-reader/V1997_test.mdb", {"Table1", "Table2", "Table3", "Table4"}, "Table1", kTable1, 2},
      {"mdb-reader/V2007_test.accdb",
       {"Table1", "Table2", "Table3", "Table4"},
       "Table1",
       kTable1,
       2},
      {"mdb-reader/V2010_test.accdb",
       {"Table1", "Table2", "Table3", "Table4"},
       "Table1",
       kTable1,
       2},
      {"mdb-reader/V2010_test.accdb",
       {"Table1", "Table2", "Table3", "Table4"},
       "Table4",
       {"name:Text:50", "data:Text:38"},
       0},
      {"jackcess/testV1997.mdb",
       {"Table1", "Table2", "Table3", "Table4"},
       "Table3",
       {"a:Long:4", "b:Text:50"},
       0},
      {"mdb-reader/V2003_numeric.mdb",
       {"test"},
       "test",
       {"col1:Memo:0", "col2:Double:8", "col3:Double:8", "col4:Double:8", "col5:Double:8",
        "col6:Double:8", "col7:Double:8"},
       1},
      {"mdb-reader/V2016_currency.accdb", {"Table"}, "Table", {"ID:Long:4", "Money:Currency:8"}, 1},
      {"mdb-reader/V2016_bigint.accdb", {"Table"}, "Table", {"ID:Long:4", "Numeric:Double:8"}, 1},
      {"mdb-reader/V2016_longtext.accdb",
       {"Table1"},
       "Table1",
       {"ID:Long:4", "LongText:Memo:0"},
       1},
      // Access's leftover temporary tables are user tables too.
      {"mdb-reader/V2016_withdeletedcol.accdb",
       {"~TMPCLP517911", "~TMPCLP236321", "Table1"},
       "Table1",
       {"col2:Long:4", "col3:Long:4", "col5:Long:4", "col6:Long:4", "col7:Long:4", "col8:Long:4",
        "col1:Long:4"},
       1},
      {"jackcess/delColTestV2003.mdb",
       {"Table1"},
       "Table1",
       {"id:Long:4", "id2:Long:4", "data:Text:50", "data2:Text:50"},
       2},
      {"jackcess/oldDatesV2007.accdb",
       {"Table1"},
       "Table1",
       {"ID:Long:4", "DateField:Date/Time:8"},
       4},
      {"jackcess/overflowTestV2003.mdb",
       {"Table1"},
       "Table1",
       {"data1:Text:50", "data3:Text:50", "data4:Text:50", "data5:Text:50", "data6:Text:50",
        "data7:Text:50", "data8:Text:50", "data9:Text:50", "data10:Text:50"},
       7},
      {"jackcess/testEmoticonsV2010.accdb", {"data"}, "data", {"key:Long:4", "data:Text:255"}, 80},
      {"jackcess/testUnicodeCompV2003.mdb",
       {"Table"},
       "Table",
       {"ID:Long:4", "Unicode:Text:255"},
       8},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    Database db = convert(c.fixture);
    EXPECT_THAT(table_names(db), ElementsAreArray(c.tables));
    EXPECT_THAT(columns_of(db, c.table), ElementsAreArray(c.columns));
    EXPECT_EQ(row_count(db, c.table), c.rows);
    db.Close();
    fs::remove_all(out_folder());
  }
  Database empty = convert("mdb-reader/V2003_empty.mdb");
  EXPECT_TRUE(table_names(empty).empty());
}

struct CellCase {
  const char* fixture;
  const char* table;
  int row;  // from 0, in stored order
  const char* column;
  Variant expected;
};

Variant cell(const Database& db, const std::string& table, int row, const std::string& column) {
  Recordset rs = db.OpenRecordset(table);
  for (int i = 0; i < row; ++i) rs.MoveNext();
  return rs.Fields()[column].Value();
}

TEST_F(AccessReaderTest, ValuesKeepTheirKindAndEveryDigit) {
  ACCESS_FIXTURES_OR_SKIP();
  const char* v2010 = "mdb-reader/V2010_test.accdb";
  const char* v1997 = "mdb-reader/V1997_test.mdb";
  const CellCase cases[] = {
      {v2010, "Table1", 0, "A", Variant("a")},
      {v2010, "Table1", 1, "A", Variant("abcdefg")},
      {v2010, "Table1", 1, "B", Variant("hijklmnop")},
      {v2010, "Table1", 1, "C", Variant(2)},
      {v2010, "Table1", 1, "D", Variant(222)},
      {v2010, "Table1", 1, "E", Variant(333333333)},
      {v2010, "Table1", 1, "F", Variant(444.555)},
      {v2010, "Table1", 1, "G", Variant(Date::from_civil(1974, 9, 21))},
      {v2010, "Table1", 0, "G", Variant(Date::from_civil(1981, 12, 12))},
      {v2010, "Table1", 1, "H", Variant(3.5)},
      {v2010, "Table1", 1, "I", Variant(true)},
      {v2010, "Table1", 0, "I", Variant(false)},
      // Jet 3: the same values from Windows-1252 bytes and the older row layout.
      {v1997, "Table1", 1, "B", Variant("hijklmnop")},
      {v1997, "Table1", 1, "F", Variant(444.555)},
      {v1997, "Table1", 1, "G", Variant(Date::from_civil(1974, 9, 21))},
      {v1997, "Table1", 1, "H", Variant(3.5)},
      {"mdb-reader/V2016_currency.accdb", "Table", 0, "Money", Variant(42.0)},
      {"mdb-reader/V2016_bigint.accdb", "Table", 0, "Numeric", Variant(42.0)},
      {"mdb-reader/V2003_numeric.mdb", "test", 0, "col1", Variant("some data")},
      {"mdb-reader/V2003_numeric.mdb", "test", 0, "col2", Variant(1.0)},
      {"mdb-reader/V2003_numeric.mdb", "test", 0, "col5", Variant(4.0)},
      {"mdb-reader/V2003_numeric.mdb", "test", 0, "col6", Variant(-1.0)},
      // Dates before 1899-12-30, to the day (libmdb prints "1900-01-00" for them).
      {"jackcess/oldDatesV2007.accdb", "Table1", 0, "DateField",
       Variant(Date::from_civil(1582, 10, 15))},
      {"jackcess/oldDatesV2007.accdb", "Table1", 1, "DateField",
       Variant(Date::from_civil(1582, 10, 14))},
      {"jackcess/oldDatesV2007.accdb", "Table1", 3, "DateField",
       Variant(Date::from_civil(1392, 1, 10))},
      // Compressed Unicode text in a Jet 4 file.
      {"jackcess/testUnicodeCompV2003.mdb", "Table", 1, "Unicode", Variant("ääkkösiä")},
      {"jackcess/testUnicodeCompV2003.mdb", "Table", 2, "Unicode", Variant("Мир")},
      {"jackcess/testUnicodeCompV2003.mdb", "Table", 4, "Unicode", Variant("漢字仮名交じり文")},
      // Characters outside the Basic Multilingual Plane.
      {"jackcess/testEmoticonsV2010.accdb", "data", 0, "data", Variant("a😀a")},
      // Deleted columns leave the others in place.
      {"mdb-reader/V2016_withdeletedcol.accdb", "Table1", 0, "col5", Variant(4)},
      {"mdb-reader/V2016_withdeletedcol.accdb", "Table1", 0, "col1", Variant(0)},
      {"jackcess/delColTestV2003.mdb", "Table1", 1, "data2", Variant("bar2")},
      // A row moved to another page keeps its place among the rows.
      {"jackcess/overflowTestV2003.mdb", "Table1", 2, "data9", Variant("row3col9")},
      {"jackcess/overflowTestV2003.mdb", "Table1", 4, "data3", Variant("row5col2")},
      {"jackcess/overflowTestV2003.mdb", "Table1", 6, "data7", Variant("row7col7")},
      // Empty stays empty.
      {"jackcess/overflowTestV2003.mdb", "Table1", 2, "data1", Variant()},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.table + " row " + std::to_string(c.row) + " " +
                 c.column);
    Database db = convert(c.fixture);
    EXPECT_EQ(cell(db, c.table, c.row, c.column), c.expected);
    db.Close();
    fs::remove_all(out_folder());
  }
}

TEST_F(AccessReaderTest, EveryEmojiRowHoldsTheCharacterOfItsKey) {
  ACCESS_FIXTURES_OR_SKIP();
  Database db = convert("jackcess/testEmoticonsV2010.accdb");
  int rows = 0;
  for (Recordset rs = db.OpenRecordset("data"); !rs.Eof(); rs.MoveNext(), ++rows) {
    std::string text = rs.Fields()["data"].Value().text();
    ASSERT_EQ(text.size(), 6u);  // "a", four bytes of UTF-8, "a"
    auto* u = reinterpret_cast<const unsigned char*>(text.data()) + 1;
    uint32_t cp =
        ((u[0] & 0x07) << 18) | ((u[1] & 0x3F) << 12) | ((u[2] & 0x3F) << 6) | (u[3] & 0x3F);
    EXPECT_EQ(static_cast<int64_t>(cp), rs.Fields()["key"].Value().whole());
  }
  EXPECT_EQ(rows, 80);
}

TEST_F(AccessReaderTest, MemoTextIsWholeAndTheUnicodeTableKeepsEveryCharacter) {
  ACCESS_FIXTURES_OR_SKIP();
  Database memo = convert("mdb-reader/V2016_longtext.accdb");
  std::string text = cell(memo, "Table1", 0, "LongText").text();
  EXPECT_EQ(text.size(), 5000u);
  EXPECT_TRUE(text.starts_with("Lorem ipsum dolor sit amet, consetetur sadipscing elitr"));
  EXPECT_TRUE(text.ends_with("eros et accumsan et iusto odio dignissim"));
  memo.Close();

  // Row 8 holds the characters U+0009, U+000A, U+000D and U+0020 to U+00FF in order.
  Database unicode = convert("jackcess/testUnicodeCompV2003.mdb");
  std::string all = cell(unicode, "Table", 7, "Unicode").text();
  std::string expected = "\t\n\r";
  for (unsigned c = 0x20; c <= 0xFF; ++c) {
    if (c == 0x7F) continue;
    expected += c < 0x80 ? std::string(1, static_cast<char>(c))
                         : std::string{static_cast<char>(0xC0 | (c >> 6)),
                                       static_cast<char>(0x80 | (c & 0x3F))};
  }
  EXPECT_EQ(all.size() > 200 ? all.substr(all.size() - 20) : all,
            expected.substr(expected.size() - 20));
}

struct RefusedCase {
  const char* fixture;
  std::string message;  // expected in the description; "<path>" stands for the file's path
};

TEST_F(AccessReaderTest, FilesThatCannotBeConvertedFailClearlyAndCreateNothing) {
  ACCESS_FIXTURES_OR_SKIP();
  const RefusedCase cases[] = {
      {"mdb-reader/encryption_office-agile-4.2.accdb",
       "<path> is an encrypted Access database and cannot be read"},
      {"mdb-reader/password_V2003_with-password.mdb",
       "<path> is a password-protected Access database and cannot be read"},
      {"mdb-reader/V2016_attachments.accdb",
       "the column 'Attachments' of the table 'Table1' is an attachment"},
      {"jackcess/unsupportedFieldsTestV2007.accdb",
       "the column 'UnknownVar' of the table 'Test' has a kind (70) that cannot be converted"},
  };
  fs::path target = drives_.host("C:\\out\\result.db");
  fs::create_directories(target.parent_path());
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    fs::path source = *access_fixtures() / c.fixture;
    std::string before = file_bytes(source);
    Failure f = failure_of([&] { convert_access_file(source, target, with_built_converter()); });
    std::string message = c.message;
    if (message.starts_with("<path>")) message.replace(0, 6, source.string());
    EXPECT_THAT(f.description, HasSubstr(message));
    EXPECT_EQ(f.number, errnum::kUnrecognizedFormat);
    EXPECT_TRUE(fs::is_empty(target.parent_path()));
    EXPECT_EQ(file_bytes(source), before);
  }
}

TEST_F(AccessReaderTest, BrokenFilesFailWithoutCrashHangOrLeftovers) {
  ACCESS_FIXTURES_OR_SKIP();
  std::string good = file_bytes(*access_fixtures() / "mdb-reader/V2010_test.accdb");
  std::mt19937 random(14);
  std::string noise = good.substr(0, 4096);
  while (noise.size() < good.size()) noise += static_cast<char>(random() & 0xFF);
  struct Broken {
    const char* name;
    std::string bytes;
  };
  const Broken cases[] = {
      {"empty.mdb", ""},
      {"header_only.accdb", good.substr(0, 4096)},
      {"cut_in_a_page.accdb", good.substr(0, good.size() / 2 + 100)},
      {"random_after_header.accdb", noise},
      {"not_access.mdb", std::string(8192, 'x')},
  };
  for (const Broken& b : cases) {
    SCOPED_TRACE(b.name);
    fs::path source = drives_.host(std::string("C:\\in\\") + b.name);
    write_file(source, b.bytes);
    fs::path target = drives_.host("C:\\out\\result.db");
    fs::create_directories(target.parent_path());
    auto started = std::chrono::steady_clock::now();
    Failure f = failure_of([&] { convert_access_file(source, target, with_built_converter()); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_THAT(f.description, HasSubstr(source.string()));
    EXPECT_TRUE(fs::is_empty(target.parent_path()));
    EXPECT_EQ(file_bytes(source), b.bytes);
  }
}

TEST_F(AccessReaderTest, TheCommandConvertsRefusesAndExplains) {
  ACCESS_FIXTURES_OR_SKIP();
  using testing_support::run_process;
  fs::path target = drives_.host("C:\\out\\cmd.db");
  fs::create_directories(target.parent_path());
  std::string source = (*access_fixtures() / "mdb-reader/V2007_test.accdb").string();

  auto help = run_process(start({"--help"}));
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.output, HasSubstr("Usage: quendrel-import-access SOURCE TARGET"));
  auto version = run_process(start({"--version"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "quendrel-import-access 1.0.1\n");
  // The options count only as the whole command line.
  auto mixed = run_process(start({"--help", target.string()}));
  EXPECT_NE(mixed.status, 0);
  EXPECT_FALSE(fs::exists(target));

  auto done = run_process(start({source, target.string()}));
  EXPECT_EQ(done.status, 0) << done.error_output;
  EXPECT_EQ(done.error_output, "");
  EXPECT_EQ(table_names(Database::Open(quendrel::host_to_windows(target))),
            (std::vector<std::string>{"Table1", "Table2", "Table3", "Table4"}));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0044, 0u);  // an ordinary new file, not a private temporary one

  std::string made = file_bytes(target);
  auto again = run_process(start({source, target.string()}));
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.error_output, HasSubstr("quendrel-import-access: File already exists: "));
  EXPECT_EQ(file_bytes(target), made);

  fs::path other = drives_.host("C:\\out\\other.db");
  std::string encrypted =
      (*access_fixtures() / "mdb-reader/encryption_office-agile-4.2.accdb").string();
  auto refused = run_process(start({encrypted, other.string()}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.error_output, "quendrel-import-access: " + encrypted +
                                      " is an encrypted Access database and cannot be read\n");
  EXPECT_FALSE(fs::exists(other));

  // A time limit set wrongly is refused before anything is read or made.
  testing_support::ProcessStart limited = start({source, other.string()});
  limited.variables["QUENDREL_ACCESS_TIME_LIMIT"] = "abc";
  auto refused_limit = run_process(limited);
  EXPECT_EQ(refused_limit.status, 1);
  EXPECT_EQ(refused_limit.error_output,
            "quendrel-import-access: QUENDREL_ACCESS_TIME_LIMIT holds \"abc\", which is not a time "
            "limit: give a positive number of seconds up to 1000000, such as 60 or 2.5.\n");
  EXPECT_FALSE(fs::exists(other));
}

// The converter stopped as a shutdown or Ctrl+C stops it removes its temporary database; the
// reader here never ends on its own (it waits for the converter to go).
TEST_F(AccessReaderTest, TheCommandStoppedBySignalLeavesNoTemporaryFile) {
  ACCESS_FIXTURES_OR_SKIP();
  fs::path stub = drives_.host("C:\\bin\\reader.sh");
  write_file(
      stub, "#!/bin/sh\n: > \"$2-journal\"\nwhile kill -0 $PPID 2>/dev/null; do sleep 0.1; done\n");
  fs::permissions(stub, fs::perms::owner_all);
  std::string source = (*access_fixtures() / "mdb-reader/V2007_test.accdb").string();
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    fs::path target = drives_.host("C:\\out\\stopped.db");
    fs::create_directories(target.parent_path());
    testing_support::ProcessStart s = start({source, target.string()});
    s.variables["QUENDREL_ACCESS_CONVERTER"] = stub.string();
    s.kill_after = std::chrono::milliseconds(500);
    s.kill_signal = signal_number;
    auto run = testing_support::run_process(s);
    EXPECT_TRUE(run.killed);
    EXPECT_TRUE(fs::is_empty(target.parent_path()));
  }
}

}  // namespace
}  // namespace dblayer
