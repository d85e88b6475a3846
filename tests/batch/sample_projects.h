// Copies of the sample HMI project (examples/hmi_project) on a scratch drive C:, as the programs
// find a project, with the faults a batch meets, and the means to compare what runs left.
//
//   SampleDrive drive;                        // a scratch folder mapped as C:
//   fs::path p = drive.project("P01");        // C:\HMI\P01, databases built with sqlite3
//   drive.tree()                              // every file below C:, and its bytes
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/other_program.h"
#include "support/program_process.h"

namespace batch_testing {

namespace fs = std::filesystem;

inline std::string read_host(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_host(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the sqlite3 shell on a database; the test fails when it does.
inline void sqlite(const fs::path& database, const std::string& sql) {
  testing_support::ProcessStart start;
  start.program = "/usr/bin/sqlite3";
  start.arguments = {database.string(), sql};
  testing_support::ProcessRun run = testing_support::run_process(start);
  EXPECT_TRUE(run.exited && run.status == 0) << database << ": " << run.error_output;
}

class SampleDrive {
 public:
  SampleDrive() {
    std::string pattern = (fs::temp_directory_path() / "quendrel-batch-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~SampleDrive() { fs::remove_all(root_); }
  SampleDrive(const SampleDrive&) = delete;
  SampleDrive& operator=(const SampleDrive&) = delete;

  const fs::path& root() const { return root_; }
  std::string drives() const { return "C=" + root_.string(); }
  fs::path host(const std::string& project) const { return root_ / "HMI" / project; }

  // C:\HMI\<name>: the sample project with its databases built from their SQL.
  fs::path project(const std::string& name) const {
    fs::path dir = host(name);
    fs::create_directories(dir);
    fs::copy(fs::path(QUENDREL_SOURCE_DIR) / "examples" / "hmi_project", dir,
             fs::copy_options::recursive);
    fs::path component = dir / "Quendrel";
    for (const char* db : {"Quendrel_Source", "Quendrel"}) {
      // Through .read: the files start with a comment, which the shell would take for an option.
      sqlite(component / (std::string(db) + ".mdb"),
             ".read '" + (component / (std::string(db) + ".sql")).string() + "'");
      fs::remove(component / (std::string(db) + ".sql"));
    }
    return dir;
  }

  // Every file below the drive: its path below the root and its bytes. Runs compared so are
  // started at one set time (support/fixed_time.h), so that the names and dates they write agree.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (!entry.is_regular_file()) continue;
      files[fs::relative(entry.path(), root_).string()] = read_host(entry.path());
    }
    return files;
  }

 private:
  fs::path root_;
};

// Another program holding a database: the sqlite3 shell with BEGIN IMMEDIATE open, in a process
// group of its own, until the holder goes.
class HeldDatabase {
 public:
  explicit HeldDatabase(const fs::path& database)
      : program_(database, {"BEGIN IMMEDIATE;"}, database.string() + ".held") {
    EXPECT_TRUE(program_.ready()) << "sqlite3 did not take the lock on " << database;
  }

 private:
  testing_support::OtherProgram program_;
};

inline fs::path built(const std::string& name) {
  const char* dir = std::getenv("QUENDREL_TEST_BIN_DIR");
  return dir == nullptr ? fs::path() : fs::path(dir) / name;
}

#define BATCH_NEEDS_PROGRAMS()                         \
  if (batch_testing::built("Quendrel_Config").empty()) \
  GTEST_SKIP() << "QUENDREL_TEST_BIN_DIR is not set (run through ctest)"

}  // namespace batch_testing
