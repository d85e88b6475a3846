// The built program placed in a scratch HMI project, run as separate processes the way
// automation runs it, and the means to look at the databases a run left behind without going
// through the program's own database layer.
//
//   ProgramOnProject p;                        // silent project; the program linked into it
//   p.project.cfg({.for_machine = {{1, "true"}}});
//   ProcessRun run = run_process(p.silent_start());
//   EXPECT_EQ(integrity(p.host(HmiProject::kComponentMdb)), "ok");
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/program_process.h"
#include "support/project_fixture.h"

namespace reliability {

namespace fs = std::filesystem;
using testing_support::HmiProject;
using testing_support::ProcessRun;
using testing_support::ProcessStart;

struct ProgramOnProject {
  ProgramOnProject() {
    program = project.drives.host(HmiProject::kComponentDir) / "Quendrel_Config";
    if (!testing_support::built_program().empty()) {
      fs::create_symlink(testing_support::built_program(), program);
    }
  }

  // A silent start with no display of any kind, from the project directory.
  ProcessStart silent_start() const {
    ProcessStart start;
    start.program = program;
    start.arguments = {"/EXTERNAL=SILENT"};
    start.removed = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    start.working_directory = host(HmiProject::kProjectDir);
    return start;
  }

  fs::path host(const std::string& windows_path) const { return project.drives.host(windows_path); }

  testing_support::HmiProject project{testing_support::RunMode::Silent};
  fs::path program;
};

// Skips a test that needs the built program when ctest did not say where it is.
#define RELIABILITY_NEEDS_PROGRAM()             \
  if (testing_support::built_program().empty()) \
  GTEST_SKIP() << "QUENDREL_TEST_BIN_DIR is not set (run through ctest)"

// Plain SQLite on a file, as any other tool would open it (a hot journal beside the file is
// rolled back on the first read, as SQLite always does).
class RawDatabase {
 public:
  explicit RawDatabase(const fs::path& path) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + path.string());
  }

  // Every row of a query, each value with its storage class, one line per row.
  std::string query(const std::string& sql) const {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      return std::string("error: ") + sqlite3_errmsg(db_.get());
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    std::string out;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(raw); ++i) {
        if (i > 0) out += '|';
        const unsigned char* text = sqlite3_column_text(raw, i);
        out += std::to_string(sqlite3_column_type(raw, i)) + ":" +
               (text ? reinterpret_cast<const char*>(text) : "");
      }
      out += '\n';
    }
    if (rc != SQLITE_DONE) out += std::string("error: ") + sqlite3_errmsg(db_.get());
    return out;
  }

  // The whole content: every table's definition and rows, tables by name, rows in stored order.
  std::string dump() const {
    std::string out;
    std::string tables = query("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
    size_t start = 0;
    for (size_t end; (end = tables.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string name = tables.substr(start + 2, end - start - 2);  // after "3:"
      out += query("SELECT sql FROM sqlite_schema WHERE name = '" + name + "'");
      out += query("SELECT * FROM \"" + name + "\" ORDER BY rowid");
    }
    return out;
  }

 private:
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_{nullptr, sqlite3_close_v2};
};

// Puts a copy of a folder tree in place of `to` (links copied as links), to start each of many
// runs from the same files.
inline void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// The template tables of a component source database, which no run may change.
inline std::string templates_of(const fs::path& source) {
  RawDatabase db(source);
  return db.query("SELECT * FROM Source_DEFS ORDER BY rowid") +
         db.query("SELECT * FROM Source_PRESET_DEFS ORDER BY rowid");
}

// SQLite's own check of a database file: "ok" for a sound one.
inline std::string integrity(const fs::path& path) {
  try {
    std::string result = RawDatabase(path).query("PRAGMA integrity_check");
    // "3:ok\n" for a sound file.
    return result == "3:ok\n" ? "ok" : result;
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Whether this process may mount a file system of its own in a mount namespace (root, and a
// container that allows it): the cases of a small disk run on a tmpfs of their own.
inline bool can_mount_tmpfs() {
  if (geteuid() != 0) return false;
  ProcessStart probe;
  probe.program = "/usr/bin/unshare";
  probe.arguments = {"-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt"};
  probe.time_limit = std::chrono::seconds(20);
  testing_support::ProcessRun run = testing_support::run_process(probe);
  return run.exited && run.status == 0;
}

}  // namespace reliability
