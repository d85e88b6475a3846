// The renaming of old rows (VarNameInQuelleErsetzen) with any name as its search value. The
// program puts the value into an SQL text as a quoted literal, which the database layer
// translates for SQLite. Input: the search value, all of it.
//
// The component database holds rows with names that a broken quoting would select (quotes, SQL
// pieces) and rows close to the value (its upper-case form, a longer and a shorter name). After
// the call, properties: no crash; no row that does not carry the value (ASCII letter case
// ignored) has changed: a quoted value never widens the selection; and every row that carries it
// is renamed (a value holding a NUL byte may select nothing, as the query ends there). Both ways
// of the call are checked: on its own, and inside a session as record generation calls it.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"
#include "presetdb/component_lookups.h"
#include "presetdb/preset_tables.h"

namespace {

constexpr const char* kWritten = "Press1.Written";

struct Db {
  explicit Db(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
      fuzzing::property_failed("open", path.string());
  }
  ~Db() { sqlite3_close_v2(db); }
  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      fuzzing::property_failed(sql, sqlite3_errmsg(db));
  }
  sqlite3* db = nullptr;
};

std::filesystem::path database_file() {
  return fuzzing::scratch_drive() / "HMI" / "Line1" / "Quendrel" / "Quendrel.mdb";
}

void fill(const std::vector<std::optional<std::string>>& names) {
  Db db(database_file());
  db.exec("PRAGMA synchronous = OFF");
  db.exec(
      "CREATE TABLE IF NOT EXISTS PRESET_DEFS (\"ID\" LONG, \"var_name\" TEXT(255) COLLATE NOCASE, "
      "\"pass\" LONG)");
  db.exec("DELETE FROM PRESET_DEFS");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db.db, "INSERT INTO PRESET_DEFS VALUES (?, ?, 7)", -1, &insert, nullptr);
  for (size_t i = 0; i < names.size(); ++i) {
    sqlite3_bind_int64(insert, 1, static_cast<int64_t>(i + 1));
    if (names[i]) {
      sqlite3_bind_text(insert, 2, names[i]->data(), static_cast<int>(names[i]->size()),
                        SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(insert, 2);
    }
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
}

std::vector<std::optional<std::string>> names_now() {
  Db db(database_file());
  std::vector<std::optional<std::string>> out;
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db.db, "SELECT var_name FROM PRESET_DEFS ORDER BY ID", -1, &select, nullptr);
  while (sqlite3_step(select) == SQLITE_ROW) {
    if (sqlite3_column_type(select, 0) == SQLITE_NULL) {
      out.emplace_back();
    } else {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
      out.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(select, 0))));
    }
  }
  sqlite3_finalize(select);
  return out;
}

void check(const std::vector<std::optional<std::string>>& before, const std::string& value,
           const char* how) {
  std::vector<std::optional<std::string>> after = names_now();
  FUZZ_CHECK(after.size() == before.size(), how);
  bool has_nul = value.find('\0') != std::string::npos;
  for (size_t i = 0; i < before.size(); ++i) {
    // An empty name searches for nothing: rows without a name keep theirs.
    bool carries = !value.empty() && before[i] && quendrel::iequals_ascii(*before[i], value);
    std::string detail = std::string(how) + ": row " + std::to_string(i + 1) + " '" +
                         before[i].value_or("(null)") + "' -> '" + after[i].value_or("(null)") +
                         "' for the value '" + value + "'";
    if (!carries) FUZZ_CHECK(after[i] == before[i], detail);
    if (carries && !has_nul) FUZZ_CHECK(after[i] == std::optional<std::string>(kWritten), detail);
    if (carries && has_nul)
      FUZZ_CHECK(after[i] == before[i] || after[i] == std::optional<std::string>(kWritten), detail);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::scratch_drive();
  std::string value(reinterpret_cast<const char*>(data), size);
  const std::vector<std::optional<std::string>> rows = {
      "Press1.Speed",
      "x\"y",
      "a\" OR \"\"=\"",
      "' OR 1=1 --",
      "%",
      std::nullopt,
      "",
      value,
      quendrel::ascii_upper(value),
      value + "x",
      value.substr(0, value.size() / 2),
      "\"" + value + "\"",
  };
  // A VISIWIN32 project: rows found under the VISIWINSTUDIO name (name1) get the VISIWIN32 name.
  presetdb::SystemIndex = 0;

  fill(rows);
  VarNameInQuelleErsetzen(kWritten, value);
  check(rows, value, "on its own");

  fill(rows);
  {
    ComponentDatabaseSession session;
    VarNameInQuelleErsetzen(kWritten, value);
    session.close();
  }
  check(rows, value, "in a session");
  fuzzing::clear_logs();
  return 0;
}
