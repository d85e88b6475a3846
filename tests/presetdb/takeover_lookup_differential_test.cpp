// The takeover's key index against the engine's own lookup queries, which it stands in for: on
// randomized tables the index must find, for every old key, the record the lookup query selects
// first, and the takeover must leave the new PRESET_DEFS as a takeover through those queries does
// (values and their kinds), reporting the same number of failures. The index must also tell, as
// the query does, whether a key selects exactly one record. The rename table's old keys are found
// as that lookup finds them in a table of them.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "core/guard.h"
#include "core/identity.h"
#include "dblayer/sql_text.h"
#include "platform/toolkit.h"
#include "presetdb/additional_fields.h"
#include "presetdb/machine_copy_takeover.h"
#include "presetdb/preset_tables.h"
#include "presetdb/rename_table.h"
#include "presetdb/takeover_key_index.h"
#include "support/db_fixture.h"
#include "support/scripted_toolkit.h"
#include "support/temp_drive.h"
#include "support/test_program.h"

using namespace testing_support;
using dblayer::Database;
using dblayer::Recordset;
using dblayer::Variant;

namespace {

const char* kProgram = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.exe";
const char* kOldDb = "C:\\HMI\\Line1\\Quendrel\\Quendrel.mdb";
const char* kIndexDb = "C:\\HMI\\Line1\\Quendrel\\ByIndex.mdb";
const char* kQueryDb = "C:\\HMI\\Line1\\Quendrel\\ByQuery.mdb";

// Key values as SQL literals: letter-case variants, quotes, empty texts and nulls.
const std::vector<std::string> kMachineTypes = {"'M1'", "'m1'", "'M2'", "''",
                                                "NULL", "'Ä1'", "'ä1'"};
const std::vector<std::string> kVarNames = {"'Speed'", "'SPEED'", "'speed'", "'Feed'",
                                            "'a\"b'",  "'it''s'", "''",      "NULL"};
// Offsets as stored: whole and real numbers, numeric and other texts, binary, null, the edges of
// 64 bits.
const std::vector<std::string> kOffsets = {"0",
                                           "1",
                                           "2",
                                           "-1",
                                           "2.0",
                                           "2.5",
                                           "'2'",
                                           "'02'",
                                           "'2.0'",
                                           "' 2'",
                                           "'x'",
                                           "NULL",
                                           "1e20",
                                           "-0.0",
                                           "'1e1'",
                                           "10",
                                           "'-1'",
                                           "X'32'",
                                           "9223372036854775807",
                                           "-9223372036854775808",
                                           "'9223372036854775808'",
                                           "''"};

// The declarations of the new table's key columns: the layer's own and foreign ones (another
// collation, no type, a number type for a name).
struct Declarations {
  std::string machine_type, var_name, offset;
};
const std::vector<Declarations> kDeclarations = {
    {"TEXT(50) COLLATE NOCASE", "TEXT(255) COLLATE NOCASE", "LONG"},
    {"TEXT(50) COLLATE NOCASE", "TEXT(255) COLLATE NOCASE", "DOUBLE"},
    {"TEXT(50) COLLATE NOCASE", "TEXT(255) COLLATE NOCASE", "TEXT(20) COLLATE NOCASE"},
    {"TEXT(50) COLLATE NOCASE", "TEXT(255) COLLATE NOCASE", "LONGTEXT COLLATE NOCASE"},
    {"VARCHAR(50)", "VARCHAR(255)", "VARCHAR(20)"},
    {"TEXT(50) COLLATE NOCASE", "TEXT(255) COLLATE NOCASE", ""},
    {"TEXT(50) COLLATE NOCASE", "TEXT(255) COLLATE NOCASE", "TEXT(20) COLLATE RTRIM"},
    {"TEXT(50) COLLATE NOCASE", "LONG", "LONG"},
};

std::string create_table(const Declarations& d, const std::string& pass_type) {
  return "CREATE TABLE PRESET_DEFS (ID LONG, machine_type " + d.machine_type +
         ", type TEXT(20) COLLATE NOCASE, part LONG, var_name " + d.var_name +
         ", category_id LONG, isBitArray YESNO, offset_or_bitno " + d.offset +
         ", text TEXT(255) COLLATE NOCASE, page_name TEXT(50) COLLATE NOCASE, abs_min DOUBLE,"
         " abs_max DOUBLE, min DOUBLE, max DOUBLE, pass " +
         pass_type + ");";
}

template <class T>
const T& pick(std::mt19937& random, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
}

// INSERT statements for `count` rows with keys drawn from the lists above; few distinct keys, so
// that duplicates and several matches are common. Old rows sometimes carry a pass value that the
// new column refuses.
std::string insert_rows(std::mt19937& random, int count, bool old_rows) {
  std::string sql;
  for (int id = 1; id <= count; ++id) {
    auto value = [&] { return std::to_string(std::uniform_int_distribution<int>(0, 99)(random)); };
    std::string pass = old_rows && random() % 17 == 0 ? "'secret'" : value();
    sql += "INSERT INTO PRESET_DEFS VALUES (" + std::to_string(id) + ", " +
           pick(random, kMachineTypes) + ", 'T', 1, " + pick(random, kVarNames) + ", 7, 0, " +
           pick(random, kOffsets) + ", 'text', 'page', " + (old_rows ? value() : "0") + ", " +
           (old_rows ? value() : "0") + ", " + (old_rows ? value() + ".5" : "0") + ", " +
           (old_rows ? value() : "0") + ", " + pass + ");";
  }
  return sql;
}

// The lookup of the new records matching an old key, as the takeover's step is written: the
// standard columns and the additional fields selected, the three keys compared; key texts with
// their quotes doubled, an offset that is no number selecting nothing.
std::optional<std::string> lookup_text(const Variant& machine_type, const Variant& var_name,
                                       const Variant& offset, const std::string& selected) {
  std::optional<std::string> literal = presetdb::TakeoverOffsetLiteral(offset);
  if (!literal) return std::nullopt;
  return "SELECT " + selected + " From PRESET_DEFS  WHERE (((PRESET_DEFS.machine_type)=" +
         dblayer::quoted_literal(machine_type.as_text()) +
         ") AND ((PRESET_DEFS.var_name)=" + dblayer::quoted_literal(var_name.as_text()) +
         ")  AND ((PRESET_DEFS.offset_or_bitno)=" + *literal + "));";
}

std::string lookup_columns() {
  std::string selected;
  for (const char* column : presetdb::kPresetColumns)
    if (std::string(column) != presetdb::kPartColumn)
      selected += (selected.empty() ? "PRESET_DEFS." : ", PRESET_DEFS.") + std::string(column);
  return selected + AdditionalFieldsSql;
}

struct OldKey {
  Variant machine_type, var_name, offset;
  std::array<Variant, presetdb::kMachineValueColumns.size()> values;
};

std::vector<OldKey> old_keys(const Database& old_db) {
  std::vector<OldKey> keys;
  Recordset rows = old_db.OpenRecordset("PRESET_DEFS");
  for (; !rows.Eof(); rows.MoveNext()) {
    OldKey key{rows.Fields()["machine_type"].Value(),
               rows.Fields()["var_name"].Value(),
               rows.Fields()["offset_or_bitno"].Value(),
               {}};
    for (size_t v = 0; v < key.values.size(); ++v)
      key.values[v] = rows.Fields()[presetdb::kMachineValueColumns[v]].Value();
    keys.push_back(key);
  }
  return keys;
}

// The row ids of the records the engine's lookup selects, in the order it delivers them; none
// when the lookup cannot run.
std::vector<int64_t> selected_by_query(const Database& db, const OldKey& key) {
  std::vector<int64_t> found;
  std::optional<std::string> sql =
      lookup_text(key.machine_type, key.var_name, key.offset, "PRESET_DEFS.rowid");
  if (!sql) return found;
  try {
    for (Recordset match = db.OpenRecordset(*sql); !match.Eof(); match.MoveNext())
      found.push_back(match.Fields()[0].Value().as_whole());
  } catch (const std::exception&) {
    found.clear();
  }
  return found;
}

bool without_name(const OldKey& key) { return key.var_name.as_text().empty(); }

// The takeover through the lookup queries, one query and one recordset per old record: the first
// record selected gets the five values, each refused value reported. An old record without a name
// writes only when its lookup selects exactly one record that no other nameless old record's
// lookup selects as its only one.
void take_over_by_queries(const Database& db, const std::vector<OldKey>& keys) {
  std::map<int64_t, int> nameless_writers;
  for (const OldKey& key : keys) {
    if (!without_name(key)) continue;
    std::vector<int64_t> selected = selected_by_query(db, key);
    if (selected.size() == 1) ++nameless_writers[selected.front()];
  }
  Guard guard("TakeoverMachineCopyMDBData");
  for (const OldKey& key : keys) {
    std::optional<std::string> sql =
        lookup_text(key.machine_type, key.var_name, key.offset, lookup_columns());
    if (sql && without_name(key)) {
      std::vector<int64_t> selected = selected_by_query(db, key);
      if (selected.size() != 1 || nameless_writers[selected.front()] != 1) continue;
      sql = "SELECT " + lookup_columns() +
            " From PRESET_DEFS WHERE PRESET_DEFS.rowid = " + std::to_string(selected.front());
    }
    Recordset match;
    if (!sql || !guard.step_unreported([&] { match = db.OpenRecordset(*sql); })) continue;
    if (match.RecordCount() <= 0) continue;
    guard.step([&] { match.Edit(); });
    for (size_t v = 0; v < key.values.size(); ++v)
      guard.step(
          [&] { match.Fields()[presetdb::kMachineValueColumns[v]].SetValue(key.values[v]); });
    guard.step([&] { match.Update(); });
  }
}

struct TakeoverLookupDifferentialTest : ::testing::Test {
  TakeoverLookupDifferentialTest() {
    drives.make_dir("C:\\HMI\\Line1\\Quendrel");
    AdditionalFields = std::vector<std::string>{"", "part"};
    AdditionalFieldsSql = ", PRESET_DEFS.part";
    AdditionalFieldCount = 1;
    GetStartModeIntegrated();
  }

  // The takeover into kIndexDb from the old table; returns the failures it reported.
  int run_takeover() {
    ResetReportedFailureCount();
    Database db = Database::Open(kIndexDb);
    Database old_db = Database::Open(kOldDb);
    Recordset old_table = old_db.OpenRecordset("PRESET_DEFS");
    TakeoverMachineCopyMDBData(db, old_table);
    db.Close();
    return ReportedFailureCount();
  }

  // The same through the lookup queries into kQueryDb; returns the failures reported.
  int run_queries() {
    ResetReportedFailureCount();
    Database db = Database::Open(kQueryDb);
    take_over_by_queries(db, old_keys(Database::Open(kOldDb)));
    db.Close();
    return ReportedFailureCount();
  }

  // Every old key the index answers differently from the lookup query, described.
  std::vector<std::string> differences() {
    std::vector<std::string> out;
    Database db = Database::Open(kQueryDb);
    presetdb::TakeoverKeyIndex index(db);
    for (const OldKey& key : old_keys(Database::Open(kOldDb))) {
      const std::vector<int64_t> selected = selected_by_query(db, key);
      auto describe = [&](const char* what, std::optional<int64_t> by_index,
                          std::optional<int64_t> by_query) {
        if (by_index == by_query) return;
        out.push_back(std::string(what) + " " + key.machine_type.as_text() + "|" +
                      key.var_name.as_text() + "|" + key.offset.as_text() + ": index " +
                      (by_index ? std::to_string(*by_index) : "none") + ", query " +
                      (by_query ? std::to_string(*by_query) : "none"));
      };
      describe("first", index.First(key.machine_type, key.var_name, key.offset),
               selected.empty() ? std::nullopt : std::optional<int64_t>(selected.front()));
      describe("only", index.Only(key.machine_type, key.var_name, key.offset),
               selected.size() == 1 ? std::optional<int64_t>(selected.front()) : std::nullopt);
    }
    return out;
  }

  Rows table(const char* path) {
    return read_rows(drives.host(path),
                     "SELECT *, typeof(abs_min), typeof(abs_max), typeof(min), typeof(max),"
                     " typeof(pass) FROM PRESET_DEFS ORDER BY rowid");
  }

  TempDrives drives{"C"};
  quendrel::ScriptedToolkit boxes;
  quendrel::ScopedToolkit installed{boxes};
  TestProgram program{kProgram, "/EXTERNAL=SILENT"};
};

}  // namespace

TEST_F(TakeoverLookupDifferentialTest, TheIndexFindsWhatTheQueryFindsAndLeavesTheSameTable) {
  std::mt19937 random(20261212);
  int rounds_with_values = 0;
  for (int round = 0; round < 48; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Declarations& declared = kDeclarations[static_cast<size_t>(round) % kDeclarations.size()];
    // The old offsets keep whatever kind they were stored with (a column without type).
    Declarations old_declared{"TEXT(50) COLLATE NOCASE", "TEXT(255) COLLATE NOCASE", ""};
    exec_sql(drives.host(kOldDb), "BEGIN; DROP TABLE IF EXISTS PRESET_DEFS;" +
                                      create_table(old_declared, "") +
                                      insert_rows(random, 40, true) + "COMMIT;");
    std::string new_sql = create_table(declared, "LONG") + insert_rows(random, 40, false);
    for (const char* path : {kIndexDb, kQueryDb}) {
      exec_sql(drives.host(path), "BEGIN; DROP TABLE IF EXISTS PRESET_DEFS;" + new_sql + "COMMIT;");
    }
    Rows before = table(kIndexDb);

    EXPECT_EQ(differences(), std::vector<std::string>{}) << "declared " << declared.offset;
    int index_failures = run_takeover();
    int query_failures = run_queries();

    Rows after = table(kIndexDb);
    ASSERT_EQ(after, table(kQueryDb));
    EXPECT_EQ(index_failures, query_failures);
    if (after != before) ++rounds_with_values;
  }
  // The tables are made so that most rounds carry values over.
  EXPECT_GT(rounds_with_values, 40);
}

// The rename table's old keys stand for a table of their own that the takeover's lookup is run
// against: for every old key (kinds and letter case as above), the target found in memory must be
// that of the first row of such a table the lookup query selects.
TEST_F(TakeoverLookupDifferentialTest, RenamedKeysAreFoundAsTheLookupFindsThemInATableOfThem) {
  const char* renamed_db = "C:\\HMI\\Line1\\Quendrel\\Renamed.mdb";
  const std::vector<std::string> machines = {"M1", "m1", "M2", "", "\u00C41"};
  const std::vector<std::string> names = {"Speed", "SPEED", "Feed", "a\"b", "it's", ""};
  const std::vector<int64_t> offsets = {0, 1, 2, -1, 10};
  std::mt19937 random(20261213);
  int found = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    exec_sql(drives.host(kOldDb),
             "BEGIN; DROP TABLE IF EXISTS PRESET_DEFS;" +
                 create_table({"TEXT(50) COLLATE NOCASE", "TEXT(255) COLLATE NOCASE", ""}, "") +
                 insert_rows(random, 40, true) + "COMMIT;");
    presetdb::RenamedKeys keys;
    std::vector<int64_t> targets;  // by row of the reference table, from 1
    std::string sql =
        "BEGIN; DROP TABLE IF EXISTS PRESET_DEFS; CREATE TABLE PRESET_DEFS (machine_type TEXT(50) "
        "COLLATE NOCASE, var_name TEXT(255) COLLATE NOCASE, offset_or_bitno LONG);";
    for (int k = 0; k < 20; ++k) {
      const std::string& machine = pick(random, machines);
      const std::string& name = pick(random, names);
      const int64_t offset = pick(random, offsets);
      const int64_t target = 100 + k;
      keys.Add(machine, name, offset, {target, 1, "", ""});
      targets.push_back(target);
      sql += "INSERT INTO PRESET_DEFS VALUES (" + dblayer::quoted_literal(machine) + ", " +
             dblayer::quoted_literal(name) + ", " + std::to_string(offset) + ");";
    }
    exec_sql(drives.host(renamed_db), sql + "COMMIT;");

    Database reference = Database::Open(renamed_db);
    for (const OldKey& key : old_keys(Database::Open(kOldDb))) {
      const std::vector<int64_t> selected = selected_by_query(reference, key);
      const std::optional<int64_t> by_query =
          selected.empty() ? std::nullopt
                           : std::optional<int64_t>(targets[static_cast<size_t>(selected[0] - 1)]);
      const presetdb::RenamedKeys::Target* by_keys =
          keys.Find(key.machine_type, key.var_name, key.offset);
      EXPECT_EQ(by_keys ? std::optional<int64_t>(by_keys->rowid) : std::nullopt, by_query)
          << key.machine_type.as_text() << "|" << key.var_name.as_text() << "|"
          << key.offset.as_text();
      if (by_query) ++found;
    }
  }
  // The keys are drawn so that many old keys are renamed.
  EXPECT_GT(found, 80);
}
