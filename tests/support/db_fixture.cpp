/*
 * Builds, reads and damages SQLite files directly for tests, using the database layer only to
 * parse type names, declare columns and convert values. The Closer and Finalizer deleters release
 * connections and statements even when check throws. check turns any result other than OK, ROW or
 * DONE into a runtime_error carrying SQLite's message. make_database creates every table and row
 * inside one transaction, and read_rows reads values back as the layer would deliver them.
 * damage_index rewrites raw file bytes, and OtherConnection holds a second, independent
 * connection.
 */
#include "support/db_fixture.h"

#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "dblayer/field_type.h"
#include "dblayer/sql_text.h"
#include "dblayer/variant.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, Closer>;
using Stmt = std::unique_ptr<sqlite3_stmt, Finalizer>;

// ROW and DONE pass, so step results can go through check as well. When there is no handle, the
// message ends with "?".
void check(int rc, sqlite3* db, const std::string& what) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  throw std::runtime_error("fixture: " + what + ": " + (db ? sqlite3_errmsg(db) : "?"));
}

Db open_db(const fs::path& host, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(host.c_str(), &raw, flags, nullptr);
  // The handle is owned before the check, so it is closed even when opening fails and check
  // throws.
  Db db(raw);
  check(rc, db.get(), "open " + host.string());
  return db;
}

Stmt prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
  Stmt stmt(raw);
  check(rc, db, sql);
  return stmt;
}

void exec(sqlite3* db, const std::string& sql) {
  check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql);
}

// YesNo is stored as 1 or 0, a Date as its storage text and Binary as a blob. SQLITE_TRANSIENT
// makes SQLite copy the bytes, so temporaries such as the date text may go away after the call.
void bind(sqlite3_stmt* stmt, int index, const dblayer::Variant& v) {
  using K = dblayer::Variant::Kind;
  switch (v.kind()) {
    case K::Null:
      sqlite3_bind_null(stmt, index);
      break;
    case K::Text:
      sqlite3_bind_text(stmt, index, v.text().c_str(), -1, SQLITE_TRANSIENT);
      break;
    case K::Whole:
      sqlite3_bind_int64(stmt, index, v.whole());
      break;
    case K::Real:
      sqlite3_bind_double(stmt, index, v.real());
      break;
    case K::YesNo:
      sqlite3_bind_int(stmt, index, v.yes_no() ? 1 : 0);
      break;
    case K::Date:
      sqlite3_bind_text(stmt, index, v.date().storage_text().c_str(), -1, SQLITE_TRANSIENT);
      break;
    case K::Binary:
      sqlite3_bind_blob(stmt, index, v.binary().bytes.data(),
                        static_cast<int>(v.binary().bytes.size()), SQLITE_TRANSIENT);
      break;
  }
}

// Only integer, float and null map directly; any other stored type is read back as its text bytes.
dblayer::Variant stored(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return dblayer::Variant(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return dblayer::Variant(sqlite3_column_double(stmt, i));
    case SQLITE_NULL:
      return dblayer::Variant();
    default:
      return dblayer::Variant(
          std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                      static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
  }
}

// read_rows uses this to tell whether its argument is a table name or a query.
bool is_table(sqlite3* db, const std::string& name) {
  Stmt stmt = prepare(db, "SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?1");
  sqlite3_bind_text(stmt.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(stmt.get()) == SQLITE_ROW;
}

}  // namespace

void make_database(const fs::path& host_path, const std::vector<Table>& tables) {
  std::error_code ignored;
  // Errors are ignored so that a missing old file or an existing folder does not stop the build.
  fs::remove(host_path, ignored);
  fs::create_directories(host_path.parent_path(), ignored);
  Db db = open_db(host_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  exec(db.get(), "PRAGMA synchronous = OFF");  // a fixture need not survive a power cut
  exec(db.get(), "BEGIN");
  // A database without tables must still be a file with a header: SQLite writes nothing until
  // something changes.
  exec(db.get(), "PRAGMA user_version = 1");
  for (const Table& table : tables) {
    std::vector<dblayer::ColumnKind> kinds;
    // For columns ID, part and var_name, the loop below builds the insert "VALUES (?1, ?2, ?3)",
    // with one numbered placeholder per column.
    std::string create = "CREATE TABLE " + dblayer::quote_identifier(table.name) + " (";
    std::string insert = "INSERT INTO " + dblayer::quote_identifier(table.name) + " VALUES (";
    for (size_t i = 0; i < table.columns.size(); ++i) {
      dblayer::ColumnKind kind = dblayer::parse_declared_type(table.columns[i].type);
      kinds.push_back(kind);
      create +=
          (i ? ", " : "") + dblayer::column_definition(table.columns[i].name, kind.type, kind.size);
      insert += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    exec(db.get(), create + ")");
    Stmt stmt = prepare(db.get(), insert + ")");
    for (const Row& row : table.rows) {
      // The width of each row is checked before anything is bound, so a short row cannot leave
      // earlier bindings in place.
      if (row.size() != table.columns.size()) {
        throw std::runtime_error("fixture: a row of " + table.name + " has " +
                                 std::to_string(row.size()) + " cells for " +
                                 std::to_string(table.columns.size()) + " columns");
      }
      for (size_t i = 0; i < row.size(); ++i) {
        // A nullopt cell binds as null. Other cells are coerced to the column's kind first, which
        // can throw the layer's Failure.
        dblayer::Variant value = row[i] ? dblayer::Variant(*row[i]) : dblayer::Variant();
        bind(stmt.get(), static_cast<int>(i + 1),
             dblayer::coerce_for_column(value, kinds[i], table.columns[i].name, "fixture"));
      }
      check(sqlite3_step(stmt.get()), db.get(), "insert into " + table.name);
      // Resetting lets one prepared insert serve every row; the next row's bindings replace these.
      sqlite3_reset(stmt.get());
    }
  }
  // When anything above throws, COMMIT never runs, and closing the connection discards the open
  // transaction.
  exec(db.get(), "COMMIT");
}

void exec_sql(const fs::path& host_path, const std::string& sql) {
  Db db = open_db(host_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  exec(db.get(), sql);
}

Rows read_rows(const fs::path& host_path, const std::string& table_or_sql) {
  Db db = open_db(host_path, SQLITE_OPEN_READONLY);
  // An existing table is read in stored order by _rowid_. Any other text runs as plain SQL.
  std::string sql =
      is_table(db.get(), table_or_sql)
          ? "SELECT * FROM " + dblayer::quote_identifier(table_or_sql) + " ORDER BY _rowid_"
          : table_or_sql;
  Stmt stmt = prepare(db.get(), sql);
  int columns = sqlite3_column_count(stmt.get());
  Rows rows;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < columns; ++i) {
      // Expressions in a query have no declared type, so an empty type name is parsed instead.
      const char* decl = sqlite3_column_decltype(stmt.get(), i);
      dblayer::Variant v = dblayer::from_stored(
          stored(stmt.get(), i), dblayer::parse_declared_type(decl ? decl : "").type);
      row.push_back(v.is_null() ? Cell() : Cell(v.as_text()));
    }
    rows.push_back(std::move(row));
  }
  // The loop stops on DONE or on an error; only an error throws here.
  check(rc, db.get(), sql);
  return rows;
}

void damage_index(const fs::path& host_path, const std::string& index) {
  int64_t page_size = 0;
  int64_t root = 0;
  {
    Db db = open_db(host_path, SQLITE_OPEN_READONLY);
    Stmt size = prepare(db.get(), "PRAGMA page_size");
    check(sqlite3_step(size.get()), db.get(), "PRAGMA page_size");
    page_size = sqlite3_column_int64(size.get(), 0);
    Stmt page = prepare(db.get(), "SELECT rootpage FROM sqlite_schema WHERE name = ?1");
    sqlite3_bind_text(page.get(), 1, index.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(page.get()) != SQLITE_ROW) throw std::runtime_error("fixture: no " + index);
    root = sqlite3_column_int64(page.get(), 0);
  }
  std::fstream file(host_path, std::ios::in | std::ios::out | std::ios::binary);
  // Pages count from 1: with root page 3 and a page size of 4096, the write starts at byte 8192
  // and covers 4096 bytes.
  file.seekp((root - 1) * page_size);
  file << std::string(static_cast<size_t>(page_size), '\xFF');
  if (!file.flush()) throw std::runtime_error("fixture: cannot damage " + host_path.string());
}

std::vector<Column> read_columns(const fs::path& host_path, const std::string& table) {
  Db db = open_db(host_path, SQLITE_OPEN_READONLY);
  Stmt stmt = prepare(db.get(), "SELECT name, type FROM pragma_table_info(?1)");
  sqlite3_bind_text(stmt.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<Column> columns;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    columns.push_back({reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)),
                       reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1))});
  }
  return columns;
}

std::vector<Column> preset_columns() {
  return {{"ID", "LONG"},
          {"machine_type", "TEXT(50)"},
          {"type", "TEXT(20)"},
          {"part", "LONG"},
          {"var_name", "TEXT(255)"},
          {"category_id", "LONG"},
          {"isBitArray", "YESNO"},
          {"offset_or_bitno", "LONG"},
          {"text", "TEXT(255)"},
          {"page_name", "TEXT(50)"},
          {"abs_min", "DOUBLE"},
          {"abs_max", "DOUBLE"},
          {"min", "DOUBLE"},
          {"max", "DOUBLE"},
          {"pass", "LONG"}};
}

Row preset_row(Row leading, const std::string& values) {
  size_t start = 0;
  for (int i = 0; i < 5; ++i) {
    size_t comma = values.find(',', start);
    // The last piece has no comma, so substr runs to the end. "0,100,10,90,1" gives five cells,
    // and an empty field gives an empty text rather than nullopt.
    leading.push_back(values.substr(start, comma == std::string::npos ? comma : comma - start));
    start = comma + 1;
  }
  return leading;
}

Table source_defs(Rows rows) {
  return Table{"Source_DEFS",
               {{"System", "TEXT(50)"}, {"Var_Name", "TEXT(255)"}, {"Part", "LONG"}},
               std::move(rows)};
}

Table preset_table(std::string name, Rows rows) {
  return Table{std::move(name), preset_columns(), std::move(rows)};
}

OtherConnection::OtherConnection(const fs::path& file) {
  // The open result is not checked here; the result codes from exec reveal any failure.
  sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
}

OtherConnection::~OtherConnection() { sqlite3_close_v2(db_); }

int OtherConnection::exec(const std::string& sql) {
  // Returns SQLite's raw result code, so a test can look for a busy or locked database itself.
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace testing_support
