#include "presetdb/takeover_key_index.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "support/db_fixture.h"
#include "support/temp_drive.h"

using namespace testing_support;
using dblayer::Database;
using dblayer::Variant;

namespace {

const char* kDb = "C:\\Quendrel_Source.mdb";

// The new records of each case, by row id: machine_type, var_name, offset_or_bitno as SQL.
const char* kRows =
    "INSERT INTO PRESET_DEFS VALUES (1, 'M1', 'Speed', 0);"
    "INSERT INTO PRESET_DEFS VALUES (2, 'm1', 'SPEED', 0);"  // same key, later: never first
    "INSERT INTO PRESET_DEFS VALUES (3, 'Ä1', 'Feed', 1);"
    "INSERT INTO PRESET_DEFS VALUES (4, 'M1', 'a\"b', 2);"
    "INSERT INTO PRESET_DEFS VALUES (5, 'M1', NULL, 3);"
    "INSERT INTO PRESET_DEFS VALUES (6, 'M1', 'Real', 5.0);"
    "INSERT INTO PRESET_DEFS VALUES (7, 'M1', 'Padded', '07');"
    "INSERT INTO PRESET_DEFS VALUES (8, 'M1', 'Empty', NULL);"
    "INSERT INTO PRESET_DEFS VALUES (9, 'M1', 'Half', 2.5);";

struct Case {
  const char* what;
  Variant machine_type, var_name, offset;
  std::optional<int64_t> in_number_column, in_text_column;
};

std::vector<Case> cases() {
  const Variant none;
  return {
      {"letter case of ASCII letters", Variant("M1"), Variant("speed"), Variant(int64_t{0}), 1, 1},
      {"an offset text that reads as the number", Variant("M1"), Variant("Speed"), Variant("0"), 1,
       1},
      {"other letters keep their case", Variant("ä1"), Variant("Feed"), Variant(int64_t{1}),
       std::nullopt, std::nullopt},
      {"the same letters", Variant("Ä1"), Variant("FEED"), Variant(int64_t{1}), 3, 3},
      {"a quote in a name", Variant("M1"), Variant("a\"b"), Variant(int64_t{2}), 4, 4},
      {"a null name equals no text", Variant("M1"), none, Variant(int64_t{3}), std::nullopt,
       std::nullopt},
      // A real stored in a number column equals the whole number; in a text column it was
      // stored as the text "5.0", which is not "5".
      {"a whole real", Variant("M1"), Variant("Real"), Variant(int64_t{5}), 6, std::nullopt},
      // Inserted into a number column, '07' became 7; in a text column it stays "07".
      {"leading zero", Variant("M1"), Variant("Padded"), Variant(int64_t{7}), 7, std::nullopt},
      {"a null offset selects nothing", Variant("M1"), Variant("Empty"), none, std::nullopt,
       std::nullopt},
      {"an offset that is no number", Variant("M1"), Variant("Speed"), Variant("x"), std::nullopt,
       std::nullopt},
      {"an offset that is no whole number", Variant("M1"), Variant("Half"), Variant(2.5), 9, 9},
      {"no such name", Variant("M1"), Variant("Gone"), Variant(int64_t{0}), std::nullopt,
       std::nullopt},
  };
}

struct TakeoverKeyIndexTest : ::testing::TestWithParam<const char*> {
  TempDrives drives{"C"};
};

// The layer's own declarations: the offset as a number and as a text column.
TEST_P(TakeoverKeyIndexTest, FindsTheFirstRecordTheLookupSelects) {
  const std::string offset_type = GetParam();
  exec_sql(drives.host(kDb),
           "CREATE TABLE PRESET_DEFS (ID LONG, machine_type TEXT(50) COLLATE NOCASE,"
           " var_name TEXT(255) COLLATE NOCASE, offset_or_bitno " +
               offset_type + ");" + kRows);
  const bool text_offset = offset_type.starts_with("TEXT");
  Database db = Database::Open(kDb);
  presetdb::TakeoverKeyIndex index(db);
  for (const Case& c : cases()) {
    EXPECT_EQ(index.First(c.machine_type, c.var_name, c.offset),
              text_offset ? c.in_text_column : c.in_number_column)
        << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(OffsetColumns, TakeoverKeyIndexTest,
                         ::testing::Values("LONG", "DOUBLE", "TEXT(20) COLLATE NOCASE"));

// A lookup that selects several records has no one record; the table's own index on a key column
// leaves the lookups to the engine, which must answer the same.
TEST(TakeoverKeyIndexOnlyTest, GivesTheRecordOnlyWhenTheLookupSelectsExactlyOne) {
  for (const char* own_index : {"", "CREATE INDEX by_name ON PRESET_DEFS (var_name);"}) {
    SCOPED_TRACE(*own_index == '\0' ? "in memory" : "by the engine");
    TempDrives drives{"C"};
    exec_sql(drives.host(kDb),
             std::string("CREATE TABLE PRESET_DEFS (ID LONG, machine_type TEXT(50) COLLATE NOCASE,"
                         " var_name TEXT(255) COLLATE NOCASE, offset_or_bitno LONG);"
                         "INSERT INTO PRESET_DEFS VALUES (1, 'M1', '', 0);"
                         "INSERT INTO PRESET_DEFS VALUES (2, 'M1', '', 0);"
                         "INSERT INTO PRESET_DEFS VALUES (3, 'M1', '', 1);"
                         "INSERT INTO PRESET_DEFS VALUES (4, 'm1', 'Speed', 0);") +
                 own_index);
    Database db = Database::Open(kDb);
    presetdb::TakeoverKeyIndex index(db);
    const Variant m1("M1"), empty(""), zero(int64_t{0}), one(int64_t{1}), two(int64_t{2});
    EXPECT_EQ(index.Only(m1, empty, zero), std::nullopt) << "two records";
    EXPECT_EQ(index.First(m1, empty, zero), 1) << "the first of two";
    EXPECT_EQ(index.Only(m1, empty, one), 3);
    EXPECT_EQ(index.Only(m1, Variant("SPEED"), zero), 4);
    EXPECT_EQ(index.Only(m1, empty, two), std::nullopt) << "none";
  }
}

// A lookup the engine runs and that fails is a failure, never "no such record": the takeover must
// not drop an old record's values for it. Keys no lookup can be written with select none.
TEST(TakeoverKeyIndexEngineTest, ALookupThatFailsIsAFailureNotNone) {
  TempDrives drives{"C"};
  // The table's own index on a key column leaves every lookup to the engine; the disk damaged
  // that index, which only a lookup reads.
  exec_sql(drives.host(kDb),
           "CREATE TABLE PRESET_DEFS (ID LONG, machine_type TEXT(50) COLLATE NOCASE,"
           " var_name TEXT(255) COLLATE NOCASE, offset_or_bitno LONG);"
           "CREATE INDEX by_name ON PRESET_DEFS (var_name);"
           "INSERT INTO PRESET_DEFS VALUES (1, 'M1', 'Speed', 0);");
  damage_index(drives.host(kDb), "by_name");
  Database db = Database::Open(kDb);
  presetdb::TakeoverKeyIndex index(db);
  const Variant m1("M1"), speed("Speed"), zero(int64_t{0});
  EXPECT_THROW(index.First(m1, speed, zero), Failure);
  EXPECT_THROW(index.Only(m1, Variant("Gone"), zero), Failure);
  EXPECT_EQ(index.First(m1, Variant(std::string("Spe\0ed", 6)), zero), std::nullopt);
  EXPECT_EQ(index.First(m1, speed, Variant(std::numeric_limits<double>::infinity())), std::nullopt);
}

}  // namespace
