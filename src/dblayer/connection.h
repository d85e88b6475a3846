// Inside the database layer: the SQLite handles, the one conversion of SQLite return codes into
// Failures, and the open database file shared by every object made from it. Only the layer's own
// files include this header: its .cpp files and its other inside headers (database_state.h,
// statement.h); code outside the layer works through database.h and row_access.h.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dblayer::detail {

struct SqliteCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
struct SqliteFree {
  void operator()(void* memory) const noexcept { sqlite3_free(memory); }
};
using DbHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Turns a SQLite return code into a Failure: returns when rc is SQLITE_OK, SQLITE_ROW or
// SQLITE_DONE, else throws Failure{number, source, description}. The number follows the kind of
// fault (3343 not a database, 70 read-only or no permission, 75 I/O, 3260 locked, 3022 a unique
// index refused the row, 3075 any other SQL error); the description names `what` (the query, the
// table, the file) and SQLite's own explanation.
void check_sqlite(int rc, sqlite3* db, const char* source, std::string_view what);

// Resets a statement (and clears its bindings) when it leaves scope, so that a cached statement
// never stays active between two uses.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~ResetOnExit() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

struct StatementLayout;  // a recordset's view of a statement's columns (database_state.h)

// A statement of the connection's cache. `layout` is what a recordset made of the statement's
// columns, valid while the statement has been prepared `prepared` times (SQLite prepares a kept
// statement again when the tables it reads have changed).
struct KeptStatement {
  Statement stmt;
  std::shared_ptr<const StatementLayout> layout;
  int prepared = -1;
};

// One open database file. Every Database, table definition and recordset made from it holds a
// share; the file closes when the last share goes.
//
// Work on the file runs inside one transaction that begins with the first statement and ends
// when the database is closed (or the last share goes): the file is locked and checked once, not
// at every row, and sees one commit instead of one per changed row. A write that fails before
// anything was written rolls the transaction back, so a failed operation leaves the file as it
// was. Opening a file that is already open in this process shares the open connection, so both
// see the same data.
class Connection {
 public:
  enum class Mode {
    // Reads and writes; the changes are saved at each commit.
    ReadWrite,
    // Reads only; takes no write lock, accepts a read-only file and is never shared.
    ReadOnly,
    // Reads and writes, but never saves: every change stays in the open transaction and is
    // rolled back when the last share goes, so the file keeps every byte it had.
    Scratch,
  };

  // Opens an existing database file. A writing connection takes the file's write lock at once
  // (waiting at most BusyTimeout() for another process to release it) and keeps it, so that no
  // statement of the run waits again. Nothing stored in the file runs: triggers are off and the
  // schema is not trusted. Throws Failure (source "DAO.Database"): 53 when the file does not
  // exist, 52 for a path longer than SQLite accepts, 75 for a folder or an unmapped drive, 70 for
  // a read-only file (writing modes), 3260 when another process holds the file, 3343 for a file
  // that is no SQLite database (empty, truncated, another format such as an Access/Jet file).
  // Creates no file.
  static std::shared_ptr<Connection> open(std::string_view windows_path,
                                          Mode mode = Mode::ReadWrite);
  // Makes a new database in the file at the host path `host`, which must be missing or empty,
  // and opens it for reading and writing as open() does. See Database::CreateNew.
  static std::shared_ptr<Connection> create(const std::filesystem::path& host);

  // Commits what is pending (a failed commit is rolled back), unless saved_when_released() is
  // false: then it is rolled back. Never throws.
  ~Connection();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_.get(); }
  // False for a new database (create): it is saved by commit() alone, and what is pending when
  // the last share goes is rolled back, so the file is made whole or not at all.
  bool saved_when_released() const { return saved_when_released_; }
  const std::string& path() const { return path_; }

  // Prepares a statement; failures are reported as `source`. Begins the transaction when none
  // is open.
  Statement prepare(std::string_view sql, const char* source, std::string_view what);
  // Prepares a statement, or gives nullptr when SQLite refuses it.
  Statement try_prepare(const std::string& sql);
  // A prepared statement kept for reuse (reset and unbound). Use it under ResetOnExit.
  sqlite3_stmt* cached(const std::string& sql, const char* source, std::string_view what);
  // A prepared statement kept for reuse, with room for what its user learns about its columns;
  // nullptr when SQLite refuses the text (a refused text is not kept). Begins the transaction
  // when none is open. Use the statement under ResetOnExit.
  KeptStatement* try_cached(const std::string& sql);
  // Counts the times the kept statements were thrown away: a statement pointer taken from
  // cached() stays valid as long as this number has not changed.
  uint64_t cache_generation() const { return cache_generation_; }
  // Runs a statement without results.
  void exec(const std::string& sql, const char* source, std::string_view what);

  // Runs `work` (which writes) inside the transaction. When `work` throws and nothing was
  // written before it, the transaction is rolled back, so the file stays as it was.
  template <class Work>
  void write(const char* source, std::string_view what, Work&& work) {
    begin_if_needed(source, what);
    bool first_write = !written_;
    try {
      work();
    } catch (...) {
      if (first_write) rollback();
      throw;
    }
    written_ = true;
  }

  // Makes pending writes durable. Throws Failure (source `source`) when the commit fails; the
  // writes are then rolled back. A scratch connection saves nothing and keeps its transaction.
  void commit(const char* source);

  // The whole database as this connection sees it (pages still in a write-ahead log included),
  // as the bytes of one database file. Failure 75 when SQLite cannot produce it.
  std::string image();
  // The size of the database when its file alone holds every page as this connection sees
  // them (no write-ahead log), with the connection's read lock taken: while the connection
  // stays open, no other program can change those bytes of the file. nullopt when the file is
  // not enough or cannot be looked at; image() then gives the database.
  std::optional<uint64_t> size_in_file();

 private:
  Connection(DbHandle db, std::string path, Mode mode);
  void begin_if_needed(const char* source, std::string_view what);
  void rollback() noexcept;
  const char* begin_statement() const;

  std::string path_;
  DbHandle db_;
  Mode mode_;
  bool written_ = false;  // the open transaction holds changes
  bool saved_when_released_ = true;
  // Declared after db_ so that the statements are finalized before the handle closes.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, KeptStatement, TextHash, std::equal_to<>> cache_;
  uint64_t cache_generation_ = 0;
  void clear_cache();
};

}  // namespace dblayer::detail
