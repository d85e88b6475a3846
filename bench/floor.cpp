// The benchmark's floor: the database work of a silent run on a benchmark project
// (bench/make_project), written by hand on the SQLite C API with nothing in between: the same
// transformation as bench/baseline.sql, then the component database kept in a History folder and
// the component source database copied over it, as bench/baseline.c does. It assumes the benchmark
// project's shape (machine 1 is "Press1", the project names its variables the VISIWIN32 way, the
// keys of the old rows are text, text and a whole number) and stops at the first error.
//
//   c++ -O2 -std=c++20 bench/floor.cpp -lsqlite3 -o floor
//   floor COMPONENT_FOLDER
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <memory_resource>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::string_view kMachine = "Press1";
constexpr int kSystem = 0;  // the project's naming system: 0 = VISIWIN32, 1 = VISIWINSTUDIO

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Stmt = std::unique_ptr<sqlite3_stmt, Finalize>;

[[noreturn]] void fail(const std::string& what, const char* why) {
  throw std::runtime_error(what + ": " + why);
}
void check_errno(bool ok, const std::string& what) {
  if (!ok) fail(what, std::strerror(errno));
}
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK) fail(what, sqlite3_errmsg(db));
}

Db open_db(const char* path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path, &db, flags, nullptr);
  Db owned(db);
  check(rc, db, path);
  return owned;
}
Stmt prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  check(sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), db,
        sql.c_str());
  return Stmt(s);
}
void exec(sqlite3* db, const std::string& sql) {
  check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
}
// One step: true while rows come, false when the statement is done.
bool step(sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) fail(sqlite3_sql(s), sqlite3_errmsg(sqlite3_db_handle(s)));
  return false;
}
// Runs a writing statement once and makes it ready for the next row.
void run(sqlite3_stmt* s) {
  step(s);
  sqlite3_reset(s);
}

std::string_view text_of(sqlite3_stmt* s, int col) {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, col))};
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
void assign_lower(std::string& to, std::string_view from) {
  to.resize(from.size());
  for (size_t i = 0; i < from.size(); ++i) to[i] = lower(from[i]);
}

// Replaces the first occurrence of a placeholder, found without regard to ASCII letter case (as
// the patterns and templates are written by hand); `placeholder` is given in small letters.
void replace_first(std::string& text, std::string_view placeholder, std::string_view with) {
  for (size_t at = 0; at + placeholder.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < placeholder.size() && lower(text[at + i]) == placeholder[i]) ++i;
    if (i == placeholder.size()) {
      text.replace(at, placeholder.size(), with);
      return;
    }
  }
}

// The column declarations of Source_PRESET_DEFS as one line, the way PRESET_DEFS is declared:
// the text between the outer parentheses of its CREATE TABLE, split at the commas between
// columns (a column's declaration holds commas only within parentheses), each declaration
// trimmed, joined by ", ".
std::string preset_columns(sqlite3* db) {
  Stmt s = prepare(db, "SELECT sql FROM sqlite_schema WHERE name = 'Source_PRESET_DEFS'");
  if (!step(s.get())) fail("Source_PRESET_DEFS", "no such table");
  std::string_view sql = text_of(s.get(), 0);
  sql = sql.substr(sql.find('(') + 1, sql.rfind(')') - sql.find('(') - 1);
  std::string joined;
  std::string current;
  int depth = 0;
  auto flush = [&] {
    size_t b = current.find_first_not_of(" \t\r\n");
    size_t e = current.find_last_not_of(" \t\r\n");
    if (!joined.empty()) joined += ", ";
    if (b != std::string::npos) joined += current.substr(b, e - b + 1);
    current.clear();
  };
  for (char c : sql) {
    depth += (c == '(') - (c == ')');
    if (c == ',' && depth == 0)
      flush();
    else
      current += c;
  }
  flush();
  return joined;
}

// The naming patterns of one part: the variable name under each naming system, if given.
struct PartPatterns {
  std::array<bool, 2> given{};
  std::array<std::string, 2> text;
};

// Source_DEFS in table order, so that a later row for the same system and part wins.
std::unordered_map<int64_t, PartPatterns> read_patterns(sqlite3* db) {
  std::unordered_map<int64_t, PartPatterns> parts;
  Stmt s = prepare(db, "SELECT upper(System), Var_Name, Part FROM Source_DEFS ORDER BY rowid");
  while (step(s.get())) {
    std::string_view system = text_of(s.get(), 0);
    int which = system == "VISIWIN32" ? 0 : system == "VISIWINSTUDIO" ? 1 : -1;
    if (which < 0 || sqlite3_column_type(s.get(), 2) != SQLITE_INTEGER) continue;
    PartPatterns& p = parts[sqlite3_column_int64(s.get(), 2)];
    p.given[which] = true;
    p.text[which] = text_of(s.get(), 1);
  }
  return parts;
}

// The key the old values are carried over by: machine_type and var_name in small letters (both
// columns compare without regard to case) and offset_or_bitno.
struct Key {
  std::string_view machine;
  std::string_view name;
  int64_t offset = 0;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  size_t operator()(const Key& k) const {
    size_t h = std::hash<std::string_view>()(k.machine);
    h = h * 31 + std::hash<std::string_view>()(k.name);
    return h * 31 + std::hash<int64_t>()(k.offset);
  }
};

// What the generation leaves for the takeover: the new rows by key (rowids; a key may hold
// several rows, and each of them takes the values), and for each name of the other naming
// system (in small letters) the project's name of the same variable (in small letters). The
// tables and the texts they point at live in one arena: a few large allocations in place of
// several small ones per row, and nothing to free one by one.
struct Generated {
  std::pmr::monotonic_buffer_resource arena;
  std::pmr::unordered_multimap<Key, int64_t, KeyHash> rows{&arena};
  std::pmr::unordered_map<std::string_view, std::string_view> project_name_of{&arena};

  std::string_view keep(std::string_view text) {
    auto copy = static_cast<char*>(arena.allocate(text.size(), 1));
    return {copy, text.copy(copy, text.size())};
  }
};

// Fills PRESET_DEFS from the template, row by row in ID order through one prepared INSERT.
void generate(sqlite3* db, Generated& out) {
  const auto patterns = read_patterns(db);
  Stmt read = prepare(db, "SELECT * FROM Source_PRESET_DEFS ORDER BY ID");
  const int n = sqlite3_column_count(read.get());
  auto column = [&](std::string_view wanted) -> int {
    for (int c = 0; c < n; ++c)
      if (wanted == sqlite3_column_name(read.get(), c)) return c;
    fail(std::string(wanted), "no such column in Source_PRESET_DEFS");
  };
  const int id = column("ID"), part = column("part"), var_name = column("var_name");
  const int machine_type = column("machine_type"), offset = column("offset_or_bitno");
  std::vector<bool> has_machine(n);  // the texts whose first "###machine" becomes the machine
  for (const char* name : {"machine_type", "type", "text", "page_name", "unit"})
    has_machine[column(name)] = true;
  std::string insert_sql = "INSERT INTO PRESET_DEFS VALUES (?";
  for (int c = 1; c < n; ++c) insert_sql += ", ?";
  Stmt insert = prepare(db, insert_sql + ")");

  std::vector<std::string> texts(n);  // the changed texts of the current row, bound in place
  std::array<std::string, 2> names;
  std::string search, project;
  for (int64_t row = 1; step(read.get()); ++row) {
    sqlite3_stmt* r = read.get();
    sqlite3_stmt* w = insert.get();
    bool named = false;  // var_name is the project's name of the variable
    for (int c = 0; c < n; ++c) {
      if (c == id) {
        sqlite3_bind_int64(w, c + 1, row);
      } else if (c == var_name && sqlite3_column_type(r, c) == SQLITE_TEXT) {
        // Both systems' names from the part's patterns; without a pattern for both, none.
        auto p = sqlite3_column_type(r, part) == SQLITE_INTEGER
                     ? patterns.find(sqlite3_column_int64(r, part))
                     : patterns.end();
        if (p == patterns.end() || !p->second.given[0] || !p->second.given[1]) {
          sqlite3_bind_null(w, c + 1);
          continue;
        }
        for (int s = 0; s < 2; ++s) {
          names[s] = p->second.text[s];
          replace_first(names[s], "###var_name", text_of(r, c));
          replace_first(names[s], "###machine", kMachine);
          replace_first(names[s], "###machine", kMachine);
        }
        texts[c] = names[kSystem];
        sqlite3_bind_text(w, c + 1, texts[c].data(), static_cast<int>(texts[c].size()),
                          SQLITE_STATIC);
        assign_lower(search, names[1 - kSystem]);
        assign_lower(project, names[kSystem]);
        named = true;
      } else if (has_machine[c] && sqlite3_column_type(r, c) == SQLITE_TEXT) {
        texts[c] = text_of(r, c);
        replace_first(texts[c], "###machine", kMachine);
        sqlite3_bind_text(w, c + 1, texts[c].data(), static_cast<int>(texts[c].size()),
                          SQLITE_STATIC);
      } else {
        // Copied as it is, so that every value keeps its kind.
        sqlite3_bind_value(w, c + 1, sqlite3_column_value(r, c));
      }
    }
    run(w);
    // A row without the project's name renames no old row and matches none; of the others, only
    // rows with a text machine and a whole-number offset can match an old row of the benchmark
    // project (nulls never match).
    if (!named) continue;
    const std::string_view project_name = out.keep(project);
    out.project_name_of.emplace(out.keep(search), project_name);
    if (sqlite3_column_type(r, machine_type) == SQLITE_TEXT &&
        sqlite3_column_type(r, offset) == SQLITE_INTEGER) {
      assign_lower(search, texts[machine_type]);
      out.rows.emplace(Key{out.keep(search), project_name, sqlite3_column_int64(r, offset)},
                       sqlite3_last_insert_rowid(db));
    }
  }
}

// Carries the limits and passwords of the old component database's rows over to the new rows
// with the same key, an old row named the other system's way taking the project's name first.
// The old rows are read in one pass and each is handled as it is read.
void take_over(sqlite3* db, const char* old_path, const Generated& generated) {
  Db old = open_db(old_path, SQLITE_OPEN_READONLY);
  Stmt read = prepare(old.get(),
                      "SELECT machine_type, var_name, offset_or_bitno, abs_min, abs_max, min, max, "
                      "pass FROM PRESET_DEFS");
  Stmt write = prepare(db,
                       "UPDATE PRESET_DEFS SET abs_min = ?1, abs_max = ?2, min = ?3, max = ?4, "
                       "pass = ?5 WHERE rowid = ?6");
  std::string machine, name;
  sqlite3_stmt* r = read.get();
  while (step(r)) {
    if (sqlite3_column_type(r, 0) != SQLITE_TEXT || sqlite3_column_type(r, 1) != SQLITE_TEXT ||
        sqlite3_column_type(r, 2) != SQLITE_INTEGER)
      continue;
    assign_lower(machine, text_of(r, 0));
    assign_lower(name, text_of(r, 1));
    Key key{machine, name, sqlite3_column_int64(r, 2)};
    if (auto renamed = generated.project_name_of.find(key.name);
        renamed != generated.project_name_of.end())
      key.name = renamed->second;
    auto [first, last] = generated.rows.equal_range(key);
    for (auto it = first; it != last; ++it) {
      for (int v = 0; v < 5; ++v)
        sqlite3_bind_value(write.get(), v + 1, sqlite3_column_value(r, 3 + v));
      sqlite3_bind_int64(write.get(), 6, it->second);
      run(write.get());
    }
  }
}

// Copies `from` to the new file `temp` and flushes it. The kernel copies within the file system,
// without the data passing through this process.
void copy_flushed(const char* from, const std::string& temp) {
  int in = ::open(from, O_RDONLY | O_CLOEXEC);
  check_errno(in >= 0, from);
  struct stat st {};
  check_errno(fstat(in, &st) == 0, from);
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  check_errno(out >= 0, temp);
  ssize_t got;
  while ((got = copy_file_range(in, nullptr, out, nullptr, st.st_size, 0)) > 0) {
  }
  check_errno(got == 0, temp);
  check_errno(fsync(out) == 0, temp);
  check_errno(close(out) == 0, temp);
  close(in);
}

// Flushes a folder, so that the names changed in it are on the disk.
void sync_folder(const char* folder) {
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check_errno(fd >= 0 && fsync(fd) == 0, folder);
  close(fd);
}

// Keeps `file` (in the current folder) in History/ as a new file named by the UTC time, as the
// program keeps the component database it replaces: written under a temporary name there,
// flushed, the folder flushed, given its name (never over a file there, the next free number
// for a second entry within one second), the folder flushed again.
void keep_in_history(const char* file) {
  if (mkdir("History", 0777) != 0) check_errno(errno == EEXIST, "History");
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string temp = "History/" + std::string(stamp) + ".tmp";
  copy_flushed(file, temp);
  sync_folder("History");
  for (int sequence = 1;; ++sequence) {
    char name[64];
    if (sequence == 1)
      std::snprintf(name, sizeof name, "History/%s.mdb", stamp);
    else
      std::snprintf(name, sizeof name, "History/%s-%02d.mdb", stamp, sequence);
    if (link(temp.c_str(), name) == 0) break;
    check_errno(errno == EEXIST && sequence < 99, name);
  }
  check_errno(unlink(temp.c_str()) == 0, temp);
  sync_folder("History");
}

// Replaces `to` (in the current folder) by a copy of `from`: a temporary file beside it, flushed
// to the disk, renamed over it, so that `to` is at every moment either the old file or the whole
// new one.
void replace_by_copy(const char* from, const char* to) {
  const std::string temp = std::string(to) + ".tmp";
  unlink(temp.c_str());  // one a stopped run left
  copy_flushed(from, temp);
  check_errno(rename(temp.c_str(), to) == 0, to);
  // The rename itself on the disk, as the program makes sure of it.
  sync_folder(".");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor COMPONENT_FOLDER\n");
    return 2;
  }
  // One thread uses SQLite here: no locks around its calls and no accounting of its memory.
  sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  try {
    check_errno(chdir(argv[1]) == 0, argv[1]);
    // The source file's last-write time, restored after the run's changes to it.
    struct stat source {};
    check_errno(stat("Quendrel_Source.mdb", &source) == 0, "Quendrel_Source.mdb");
    {
      Db db = open_db("Quendrel_Source.mdb", SQLITE_OPEN_READWRITE);
      // A page cache that holds the whole database of the largest template (32767 rows), so that
      // every changed page is written once, at the commit.
      exec(db.get(), "PRAGMA cache_size = -65536");
      exec(db.get(), "BEGIN");
      exec(db.get(), "DROP TABLE IF EXISTS main.PRESET_DEFS");
      exec(db.get(), "CREATE TABLE main.\"PRESET_DEFS\" (" + preset_columns(db.get()) + ")");
      Generated generated;
      generate(db.get(), generated);
      take_over(db.get(), "Quendrel.mdb", generated);
      exec(db.get(), "COMMIT");
    }  // closed before it is copied
    keep_in_history("Quendrel.mdb");
    replace_by_copy("Quendrel_Source.mdb", "Quendrel.mdb");
    const timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
    check_errno(utimensat(AT_FDCWD, "Quendrel_Source.mdb", times, 0) == 0, "Quendrel_Source.mdb");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "floor: %s\n", e.what());
    return 1;
  }
  return 0;
}
