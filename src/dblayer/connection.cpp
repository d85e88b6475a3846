#include "dblayer/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <utility>

#include "dblayer/database.h"
#include "dblayer/failure_sources.h"
#include "platform/dry_run.h"
#include "platform/failure.h"
#include "platform/os_file.h"
#include "platform/win_path.h"

namespace dblayer::detail {
namespace {

// The engine's reads of a database file. SQLite takes a read that finds the end of the file for
// a file that ends there and fills the rest of the page with zeros: a file cut short under the
// run (or a read that returns nothing before the end) would give rows of empty values, and
// their machine values would be lost without a word. A read that finds the end before the
// file's size is a read error instead.
ssize_t read_within_size(int fd, void* buffer, size_t count, off_t offset) {
  const ssize_t got = ::pread(fd, buffer, count, offset);
  struct stat st {};
  if (got == 0 && count > 0 && ::fstat(fd, &st) == 0 && offset < st.st_size) {
    errno = EIO;
    return -1;
  }
  return got;
}

// The engine's settings for the whole process, before its first database: no count of the
// memory it holds (the count takes a lock at every allocation, and nothing here reads it), and
// its file reads through read_within_size. Once the engine has started, the settings stay as
// they are.
void configure_engine() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // The engine reads through one of these, whichever its build uses.
    if (sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr); vfs != nullptr && vfs->iVersion >= 3) {
      for (const char* call : {"pread", "pread64"}) {
        if (vfs->xGetSystemCall(vfs, call) != nullptr) {
          // SQLite hands every system call over as this one pointer type.
          // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
          vfs->xSetSystemCall(vfs, call, reinterpret_cast<sqlite3_syscall_ptr>(read_within_size));
        }
      }
    }
    return true;
  }();
  (void)configured;
}

// How long an open waits for another process to release the file's lock. The lock is taken
// once, at the open, so this is the longest any database makes a run wait.
std::atomic<int64_t> busy_timeout_ms{kDefaultBusyTimeout.count()};
// More generated statements than this per file means something builds them from data; the
// cache is then emptied rather than grown.
constexpr size_t kMaxCachedStatements = 64;

[[noreturn]] void fail(int32_t number, std::string description) {
  throw Failure(number, kSourceDatabase, std::move(description));
}

uint32_t big_endian(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// Checks that the file is a whole SQLite database before SQLite sees it: SQLite would take an
// empty file for a new database and notice a truncated one only when it reads the missing part.
void check_database_file(const std::filesystem::path& host, const std::string& path,
                         uint64_t size) {
  if (size == 0) {
    fail(errnum::kUnrecognizedFormat,
         "Unrecognized database format: " + path + " is an empty file, not a database.");
  }
  unsigned char header[100] = {};
  quendrel::UniqueFd fd = quendrel::open_regular(host, O_RDONLY, 0, path, "", kSourceDatabase);
  size_t got = 0;
  while (got < sizeof header) {
    ssize_t n = ::read(fd.get(), header + got, sizeof header - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail(errnum::kPathFileAccess, "Path/File access error: " + path + " cannot be read.");
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got >= 19 && (std::memcmp(header + 4, "Standard Jet DB", 15) == 0 ||
                    std::memcmp(header + 4, "Standard ACE DB", 15) == 0)) {
    fail(errnum::kUnrecognizedFormat,
         "Unrecognized database format: " + path +
             " is an Access (Jet/ACE) database file. This program works on SQLite database "
             "files only; convert the file to SQLite first.");
  }
  if (got < sizeof header || std::memcmp(header, "SQLite format 3", 16) != 0) {
    fail(errnum::kUnrecognizedFormat,
         "Unrecognized database format: " + path + " is not an SQLite database file.");
  }
  uint32_t page_size = big_endian(header + 16, 2);
  if (page_size == 1) page_size = 65536;
  bool power_of_two = page_size >= 512 && page_size <= 65536 && (page_size & (page_size - 1)) == 0;
  uint32_t pages = big_endian(header + 28, 4);
  bool pages_valid = pages > 0 && big_endian(header + 24, 4) == big_endian(header + 92, 4);
  if (!power_of_two || size % page_size != 0 ||
      (pages_valid && size < static_cast<uint64_t>(pages) * page_size)) {
    fail(errnum::kUnrecognizedFormat,
         "Unrecognized database format: " + path +
             " is damaged or incomplete (its size does not match its SQLite header).");
  }
}

// Open files of this process by device and inode, so that a second open shares the first.
using FileKey = std::pair<dev_t, ino_t>;
struct Registry {
  std::mutex mutex;
  std::map<FileKey, std::weak_ptr<Connection>> open;
};
Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: connections may close after exit
  return *r;
}

}  // namespace

namespace {

// How a kind of fault is reported: its number, and its description made of `opening`, the
// subject, `closing` and, with `explained`, SQLite's own explanation in parentheses.
struct FaultReport {
  std::initializer_list<int> codes;  // SQLite's primary result codes of the kind
  int32_t number;
  const char* opening;
  const char* closing;
  bool explained;
};

const FaultReport kFaultReports[] = {
    {{SQLITE_NOTADB, SQLITE_CORRUPT, SQLITE_FORMAT},
     errnum::kUnrecognizedFormat,
     "Unrecognized database format: ",
     "",
     true},
    {{SQLITE_READONLY, SQLITE_PERM, SQLITE_AUTH},
     errnum::kPermissionDenied,
     "Permission denied: ",
     " cannot be written",
     true},
    {{SQLITE_CANTOPEN, SQLITE_IOERR, SQLITE_FULL, SQLITE_NOLFS, SQLITE_PROTOCOL},
     errnum::kPathFileAccess,
     "Path/File access error: ",
     "",
     true},
    {{SQLITE_BUSY, SQLITE_LOCKED},
     errnum::kLocked,
     "Could not update; currently locked: ",
     "",
     true},
    {{SQLITE_CONSTRAINT},
     errnum::kDuplicateKey,
     "The change was refused by the table's rules: ",
     "",
     true},
    {{SQLITE_NOMEM}, errnum::kOutOfMemory, "Out of memory: ", "", false},
    {{SQLITE_MISMATCH}, errnum::kTypeMismatch, "Data type mismatch: ", "", true},
};

}  // namespace

void check_sqlite(int rc, sqlite3* db, const char* source, std::string_view what) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const std::string subject(what);
  // A dry run's databases are copies in its scratch folder: a full disk there is the scratch
  // space's, not the database's.
  if ((rc & 0xFF) == SQLITE_FULL)
    quendrel::check_scratch_space(ENOSPC, subject + " (" + message + ")");
  for (const FaultReport& report : kFaultReports) {
    if (std::find(report.codes.begin(), report.codes.end(), rc & 0xFF) == report.codes.end()) {
      continue;
    }
    throw Failure(report.number, source,
                  report.opening + subject + report.closing +
                      (report.explained ? " (" + message + ")." : std::string(".")));
  }
  if (message.starts_with("no such table")) {
    throw Failure(errnum::kObjectNotFound, source,
                  "Object not found: " + message + " (in '" + subject + "').");
  }
  throw Failure(errnum::kQuerySyntax, source,
                "Syntax error in query expression '" + subject + "': " + message + ".");
}

namespace {

// SQLite keeps a file's full name in a buffer of a fixed size and refuses a longer one with
// nothing better than "unable to open database file"; the journal's name adds its suffix.
void check_path_length(const std::filesystem::path& host, const std::string& path) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  const size_t longest =
      static_cast<size_t>(vfs != nullptr ? vfs->mxPathname : 512) - std::strlen("-journal") - 2;
  const size_t length = host.native().size();
  if (length > longest) {
    fail(errnum::kBadFileName, "Bad file name or number: " + path +
                                   " is too long for the database engine (" +
                                   std::to_string(length) + " bytes on this system, at most " +
                                   std::to_string(longest) + ").");
  }
}

// The database's file, which must be a regular file that exists.
struct stat find_database_file(const std::filesystem::path& host, const std::string& path) {
  check_path_length(host, path);
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0 && errno == ENOTDIR) {
    // A file where a folder should be: the database is not there.
    quendrel::throw_errno(ENOENT, path, "", kSourceDatabase);
  }
  return quendrel::stat_regular(host, path, "", kSourceDatabase);
}

// The connection this process already has open on the file, when the file at the path is still
// the one it opened.
std::shared_ptr<Connection> open_connection_of(Registry& reg, const FileKey& key) {
  auto it = reg.open.find(key);
  if (it == reg.open.end()) return nullptr;
  std::shared_ptr<Connection> shared = it->second.lock();
  int moved = 0;
  // A file deleted or renamed away can leave its inode number to the file now at the path.
  if (shared &&
      sqlite3_file_control(shared->db(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
      moved == 0) {
    return shared;
  }
  reg.open.erase(it);
  return nullptr;
}

// Windows refuses to write a file marked read-only whoever asks; Linux lets root write
// anything. The write bits decide, so that the outcome is the same for every user.
void require_writable(const std::filesystem::path& host, const std::string& path,
                      const struct stat& st) {
  if ((st.st_mode & 0222) == 0 || ::access(host.c_str(), W_OK) != 0) {
    quendrel::throw_read_only(path, "; the database must be writable.", kSourceDatabase);
  }
}

// A rollback journal beside the file means that a writer was stopped inside a transaction;
// SQLite plays it back at the first read. Stopped in the middle of its commit, the writer can
// leave the file shorter than its header says until then, so the file is judged after that.
bool has_hot_journal(const std::filesystem::path& host) {
  std::filesystem::path journal = host;
  journal += "-journal";
  struct stat journal_st {};
  return ::stat(journal.c_str(), &journal_st) == 0 && journal_st.st_size > 0;
}

// Nothing stored in a database may run code of its own during a run: a trigger could delete or
// change rows behind the program's back, a view or default could call functions. Settings that
// cannot be made are left: the engine then has no such feature.
void distrust_stored_code(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
}

// Opens the file; `create` makes a missing file (SQLite leaves a new file empty until the first
// change).
DbHandle open_handle(const std::filesystem::path& host, const std::string& path,
                     Connection::Mode mode, bool create = false) {
  const bool writes = mode != Connection::Mode::ReadOnly;
  sqlite3* raw = nullptr;
  int flags = (writes ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(host.c_str(), &raw, flags, nullptr);
  DbHandle db(raw);
  check_sqlite(rc, db.get(), kSourceDatabase, path);
  if (writes && sqlite3_db_readonly(db.get(), "main") == 1) {
    fail(errnum::kPermissionDenied,
         "Permission denied: " + path + " can only be read; the database must be writable.");
  }
  distrust_stored_code(db.get());
  sqlite3_extended_result_codes(db.get(), 1);
  return db;
}

bool is_busy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

[[noreturn]] void fail_locked(const std::string& path) {
  fail(errnum::kLocked, "Could not update; currently locked by another user: " + path +
                            " is held by another program, which did not release it within " +
                            DescribeBusyTimeout(BusyTimeout()) + "; the file was not changed.");
}

// Runs a statement of the open that reads the file: another program's lock ends it with the
// one report of a held file.
void exec_reading(sqlite3* db, const char* sql, const std::string& path) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (is_busy(rc)) fail_locked(path);
  check_sqlite(rc, db, kSourceDatabase, path);
}

// The lock is taken here, once: a writer waits for it at most the busy timeout, and then holds
// it to the end, so no later statement waits. (A transaction begun for reading could not wait
// for another writer when it first writes: SQLite gives up at once there.)
void take_lock(sqlite3* db, const std::string& path, Connection::Mode mode) {
  sqlite3_busy_timeout(db, static_cast<int>(BusyTimeout().count()));
  exec_reading(db, mode == Connection::Mode::ReadOnly ? "BEGIN" : "BEGIN IMMEDIATE", path);
}

// A run changes most pages of its databases inside one transaction: a page cache that holds
// them all (a 32767-row database has some 10 MB) saves writing changed pages out before the
// commit and reading them back. Pages are only taken as they are used. (Set after the lock:
// setting the cache reads the schema, which waits for another writer.)
//
// A scratch connection is read through once or twice (the old rows of a run) and what it
// changes is never saved: its changes never reach the file, not even as pages spilled from a
// full cache, so the cache grows past its size to hold them, and its size bounds only the pages
// kept after they were read.
void size_page_cache(sqlite3* db, Connection::Mode mode) {
  if (mode == Connection::Mode::Scratch) {
    sqlite3_exec(db, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA cache_spill = OFF", nullptr, nullptr, nullptr);
    return;
  }
  sqlite3_exec(db, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
}

// Reading the schema now finds a damaged file at the open, not at the first query.
void read_schema(sqlite3* db, const std::string& path) {
  exec_reading(db, "SELECT count(*) FROM sqlite_schema", path);
}

// The file as the played-back journal left it.
void check_recovered_file(const std::filesystem::path& host, const std::string& path) {
  struct stat now {};
  if (::stat(host.c_str(), &now) != 0) {
    fail(errnum::kPathFileAccess, "Path/File access error: " + path + " cannot be read.");
  }
  check_database_file(host, path, static_cast<uint64_t>(now.st_size));
}

}  // namespace

std::shared_ptr<Connection> Connection::open(std::string_view windows_path, Mode mode) {
  configure_engine();
  const bool writes = mode != Mode::ReadOnly;
  const std::string path(windows_path);
  // The file-system checks go first, through the platform's one conversion of OS errors: SQLite
  // would wait on a FIFO and report anything else only as "unable to open database file".
  const std::filesystem::path host = quendrel::host_path_or_throw(windows_path, kSourceDatabase);
  const struct stat st = find_database_file(host, path);

  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  const FileKey key{st.st_dev, st.st_ino};
  if (writes) {
    if (std::shared_ptr<Connection> shared = open_connection_of(reg, key)) {
      // Work that must leave the file as it was stays so, whoever else holds the connection.
      if (mode == Mode::Scratch) shared->mode_ = Mode::Scratch;
      return shared;
    }
    require_writable(host, path, st);
  }
  const bool recovering = has_hot_journal(host);
  if (!recovering) check_database_file(host, path, static_cast<uint64_t>(st.st_size));
  DbHandle db = open_handle(host, path, mode);
  take_lock(db.get(), path, mode);
  size_page_cache(db.get(), mode);
  read_schema(db.get(), path);
  if (recovering) check_recovered_file(host, path);

  std::shared_ptr<Connection> conn(new Connection(std::move(db), path, mode));
  if (writes) reg.open[key] = conn;
  return conn;
}

std::shared_ptr<Connection> Connection::create(const std::filesystem::path& host) {
  configure_engine();
  const std::string path = host.string();
  // A new database only: SQLite would take a file that holds a database for one to add to, and
  // anything else for a damaged database.
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0) {
    quendrel::check_regular(st.st_mode, path, "", kSourceDatabase);
    if (st.st_size > 0) {
      fail(errnum::kFileAlreadyExists,
           "File already exists: " + path +
               " is not empty; a new database is made in a missing or empty file only.");
    }
  } else if (!quendrel::errno_means_missing(errno)) {
    quendrel::throw_errno(errno, path, "", kSourceDatabase);
  }
  DbHandle db = open_handle(host, path, Mode::ReadWrite, true);
  take_lock(db.get(), path, Mode::ReadWrite);
  size_page_cache(db.get(), Mode::ReadWrite);
  // A schema change writes the database header, so that the file is a database once saved, also
  // when no table is made in it.
  check_sqlite(sqlite3_exec(db.get(), "CREATE TABLE new_database (x); DROP TABLE new_database",
                            nullptr, nullptr, nullptr),
               db.get(), kSourceDatabase, path);

  // Not shared with later opens of the file: until it is saved, the file is no database yet.
  std::shared_ptr<Connection> conn(new Connection(std::move(db), path, Mode::ReadWrite));
  conn->written_ = true;
  conn->saved_when_released_ = false;
  return conn;
}

Connection::Connection(DbHandle db, std::string path, Mode mode)
    : path_(std::move(path)), db_(std::move(db)), mode_(mode) {}

Connection::~Connection() {
  cache_.clear();
  if (db_ && sqlite3_get_autocommit(db_.get()) == 0) {
    if (mode_ == Mode::Scratch || !saved_when_released_ ||
        sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      rollback();
    }
  }
}

const char* Connection::begin_statement() const {
  return mode_ == Mode::ReadOnly ? "BEGIN" : "BEGIN IMMEDIATE";
}

std::string Connection::image() {
  sqlite3_int64 size = 0;
  // The engine's buffer is given back however the copy ends, also when it cannot be made.
  std::unique_ptr<unsigned char, SqliteFree> bytes(sqlite3_serialize(db_.get(), "main", &size, 0));
  if (!bytes) {
    fail(errnum::kPathFileAccess, "Path/File access error: " + path_ +
                                      " could not be read whole to be copied (" +
                                      sqlite3_errmsg(db_.get()) + ").");
  }
  return std::string(reinterpret_cast<const char*>(bytes.get()), static_cast<size_t>(size));
}

std::optional<uint64_t> Connection::size_in_file() {
  // One value of a pragma, read inside the connection's transaction.
  auto pragma = [&](const std::string& sql) -> std::optional<std::string> {
    KeptStatement* kept = try_cached(sql);
    if (kept == nullptr) return std::nullopt;
    ResetOnExit reset(kept->stmt.get());
    if (sqlite3_step(kept->stmt.get()) != SQLITE_ROW) return std::nullopt;
    const unsigned char* text = sqlite3_column_text(kept->stmt.get(), 0);
    return std::string(text ? reinterpret_cast<const char*>(text) : "");
  };
  std::optional<std::string> journal = pragma("PRAGMA journal_mode");
  if (!journal || *journal == "wal") return std::nullopt;
  // Reading the page count takes the read lock, which the open transaction keeps.
  std::optional<std::string> pages = pragma("PRAGMA page_count");
  std::optional<std::string> page_size = pragma("PRAGMA page_size");
  if (!pages || !page_size) return std::nullopt;
  const uint64_t size = std::stoull(*pages) * std::stoull(*page_size);
  const char* file_name = sqlite3_db_filename(db_.get(), "main");
  struct stat file {};
  if (file_name == nullptr || ::stat(file_name, &file) != 0 ||
      static_cast<uint64_t>(file.st_size) < size)
    return std::nullopt;
  return size;
}

Statement Connection::prepare(std::string_view sql, const char* source, std::string_view what) {
  begin_if_needed(source, what);
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement stmt(raw);
  check_sqlite(rc, db_.get(), source, what);
  return stmt;
}

Statement Connection::try_prepare(const std::string& sql) {
  if (sqlite3_get_autocommit(db_.get()) != 0 &&
      sqlite3_exec(db_.get(), begin_statement(), nullptr, nullptr, nullptr) == SQLITE_OK) {
    written_ = false;
  }
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  return Statement(raw);
}

sqlite3_stmt* Connection::cached(const std::string& sql, const char* source,
                                 std::string_view what) {
  begin_if_needed(source, what);
  if (auto it = cache_.find(sql); it != cache_.end()) return it->second.stmt.get();
  Statement stmt = prepare(sql, source, what);
  if (cache_.size() >= kMaxCachedStatements) clear_cache();
  return cache_.emplace(sql, KeptStatement{std::move(stmt), nullptr, -1}).first->second.stmt.get();
}

KeptStatement* Connection::try_cached(const std::string& sql) {
  if (auto it = cache_.find(sql); it != cache_.end()) {
    if (sqlite3_get_autocommit(db_.get()) != 0 &&
        sqlite3_exec(db_.get(), begin_statement(), nullptr, nullptr, nullptr) == SQLITE_OK) {
      written_ = false;
    }
    return &it->second;
  }
  Statement stmt = try_prepare(sql);
  if (!stmt) return nullptr;
  if (cache_.size() >= kMaxCachedStatements) clear_cache();
  return &cache_.emplace(sql, KeptStatement{std::move(stmt), nullptr, -1}).first->second;
}

void Connection::exec(const std::string& sql, const char* source, std::string_view what) {
  Statement stmt = prepare(sql, source, what);
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  // The statements kept were prepared for the tables as they were; after a change of them
  // (exec runs the layer's CREATE, DROP and ALTER) they are prepared anew when next used.
  clear_cache();
  check_sqlite(rc, db_.get(), source, what);
}

void Connection::clear_cache() {
  cache_.clear();
  ++cache_generation_;
}

void Connection::begin_if_needed(const char* source, std::string_view what) {
  if (sqlite3_get_autocommit(db_.get()) == 0) return;
  check_sqlite(sqlite3_exec(db_.get(), begin_statement(), nullptr, nullptr, nullptr), db_.get(),
               source, what);
  written_ = false;
}

void Connection::commit(const char* source) {
  if (mode_ == Mode::Scratch || sqlite3_get_autocommit(db_.get()) != 0) return;
  int rc = sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr);
  written_ = false;
  if (rc != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db_.get());
    rollback();
    check_sqlite(rc, nullptr, source, path_ + " (saving the changes failed: " + message + ")");
  }
}

void Connection::rollback() noexcept {
  if (sqlite3_get_autocommit(db_.get()) == 0) {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  written_ = false;
}

}  // namespace dblayer::detail

namespace dblayer {

void SetBusyTimeout(std::chrono::milliseconds timeout) {
  detail::busy_timeout_ms = std::clamp<int64_t>(timeout.count(), 0, INT32_MAX);
}

std::chrono::milliseconds BusyTimeout() {
  return std::chrono::milliseconds(detail::busy_timeout_ms);
}

std::string DescribeBusyTimeout(std::chrono::milliseconds timeout) {
  const int64_t ms = timeout.count();
  if (ms % 1000 != 0) return std::to_string(ms) + (ms == 1 ? " millisecond" : " milliseconds");
  const int64_t seconds = ms / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace dblayer
