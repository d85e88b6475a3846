// What a killed run can leave beside a database, met by the next run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/error_dispatch.h"
#include "dblayer/database.h"
#include "presetdb/database_preparation.h"
#include "reliability/program_on_project.h"
#include "support/db_fixture.h"

namespace reliability {
namespace {

using testing_support::preset_table;
using testing_support::Rows;
using testing_support::RunMode;
using testing_support::source_defs;

// Presets of the template (machine "###machine", names VarN) or of a machine (names
// <machine>.VarN), each with the value abs_min.
Rows presets(const std::string& machine, const std::string& abs_min, int count) {
  Rows rows;
  for (int i = 1; i <= count; ++i) {
    std::string id = std::to_string(i);
    std::string name = machine == "###machine" ? std::string("Var") : machine + ".Var";
    name += id;
    rows.push_back({id, machine, "REAL", "1", name, "1", "False", "0", std::string(200, 't'),
                    "Main", abs_min, "99", "20", "80", "7"});
  }
  return rows;
}

// A process that was killed while it wrote the database: its rollback journal is left beside
// the file, with the pages the process had already written over ("hot": the next open of the
// file by SQLite plays it back).
void kill_a_writer_of(const fs::path& database,
                      const char* work = "UPDATE PRESET_DEFS SET abs_min = -1, text = 'x';") {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(database.c_str(), &db);
    // A tiny page cache makes SQLite write changed pages into the file before the commit.
    sqlite3_exec(db, (std::string("PRAGMA cache_size = 1; BEGIN; ") + work).c_str(), nullptr,
                 nullptr, nullptr);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  fs::path journal = database;
  journal += "-journal";
  ASSERT_TRUE(fs::exists(journal));
}

// An integrated run puts the machine copy in place of the component database first. The journal
// a killed run left belongs to the file that is replaced; played back onto the machine copy it
// would write the old file's pages into it.
TEST(InterruptedRun, AJournalLeftBesideTheComponentDatabaseNeverReachesTheMachineCopy) {
  HmiProject project(RunMode::Integrated);
  project.hmi_ini({"Press1"});
  project.program_ini({"Press1"}, std::nullopt, HmiProject::kIntegratedProgramIni);
  project.cfg({.valid_machines = "ALL"});
  project.source_mdb({source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
                      preset_table("Source_PRESET_DEFS", presets("###machine", "0", 300))});
  project.component_mdb({preset_table("PRESET_DEFS", presets("Press1", "1", 300))});
  project.machine_copy({preset_table("PRESET_DEFS", presets("Press1", "2", 300))});
  kill_a_writer_of(project.drives.host(HmiProject::kComponentMdb));

  project.start();
  WorkOnMDB();

  EXPECT_EQ(project.reports(), testing_support::Lines{});
  EXPECT_EQ(integrity(project.drives.host(HmiProject::kComponentMdb)), "ok");
  // Every value comes from the machine copy.
  EXPECT_EQ(project.rows(HmiProject::kComponentMdb,
                         "SELECT abs_min, count(*) FROM PRESET_DEFS GROUP BY abs_min"),
            (Rows{{"2", "300"}}));
}

// SQLite commits by writing the changed pages in order, the first page (whose header holds the
// number of pages) before the pages that make the file longer. A writer killed in between
// leaves a file shorter than its header says, and the journal that repairs it.
TEST(InterruptedRun, ADatabaseKilledInTheMiddleOfItsCommitOpensAsItWasBefore) {
  testing_support::TempDrives drives("C");
  const char* kMdb = "C:\\Quendrel.mdb";
  fs::path file = drives.host(kMdb);
  testing_support::make_database(file, {preset_table("PRESET_DEFS", presets("Press1", "1", 20))});
  const std::string before = RawDatabase(file).dump();
  fs::path copy = drives.host("C:\\Copy.mdb");
  fs::copy_file(file, copy);
  kill_a_writer_of(file,
                   "CREATE TABLE grown (x); INSERT INTO grown "
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 3000) "
                   "SELECT randomblob(200) FROM n;");
  {
    // The first page as the commit writes it: its header counts pages the file does not have.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    uint32_t pages = static_cast<uint32_t>(fs::file_size(file) / 4096 + 10);
    unsigned char count[4] = {
        static_cast<unsigned char>(pages >> 24), static_cast<unsigned char>(pages >> 16),
        static_cast<unsigned char>(pages >> 8), static_cast<unsigned char>(pages)};
    f.seekp(28);
    f.write(reinterpret_cast<const char*>(count), 4);
  }

  dblayer::Database db = dblayer::Database::Open(kMdb);
  EXPECT_EQ(db.OpenRecordset("PRESET_DEFS").RecordCount(), 20);
  db.Close();
  EXPECT_EQ(integrity(file), "ok");
  EXPECT_EQ(RawDatabase(file).dump(), before);
}

}  // namespace
}  // namespace reliability
