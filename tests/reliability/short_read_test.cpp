// Files that end early under their reader: every read of the file gives fewer bytes than the file
// holds, or none before its end, and no error says so (a file cut short while it is read, a share
// that drops the rest). Whichever file of a run reads so, the run must take it for the failure it
// is: it reports it naming the file (status 1 or 3) and changes no file, because a fragment taken
// for the whole would be written back as the new settings, edit record or database
// ("ValidMachines=Press1" read as "ValidMachines=Pre" loses the machine's rows for good). A
// single read that ends early, anywhere in a run, is every_io_call_test's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reliability/faulty_disk.h"
#include "reliability/program_on_project.h"
#include "reliability/tree_snapshot.h"
#include "support/db_fixture.h"

namespace reliability {
namespace {

using testing_support::preset_row;
using testing_support::preset_table;
using testing_support::source_defs;

struct Ending {
  const char* name;
  const char* mode;  // the fault library's early end: SHORT (half the bytes) or EOF (none)
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

// A project after a first run, which wrote the language file, the edit record, the report and
// the history: every file a run reads is there. Each run under test starts from a copy of it.
class ShortReads : public ::testing::TestWithParam<Ending> {
 protected:
  void SetUp() override {
    if (testing_support::built_program().empty()) return;
    p.project.hmi_ini({"Press1"});
    p.project.program_ini({"Press1"});
    p.project.cfg({.valid_machines = "Press1", .for_machine = {{1, "true"}}});
    p.project.source_mdb(
        {source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
         preset_table("Source_PRESET_DEFS", {preset_row({"1", "###machine", "REAL", "1", "Speed",
                                                         "1", "False", "0", "Speed", "Main"},
                                                        "0,100,10,90,1")})});
    p.project.component_mdb(
        {preset_table("PRESET_DEFS", {preset_row({"1", "Press1", "REAL", "1", "Press1.Speed", "1",
                                                  "False", "0", "Speed", "Main"},
                                                 "7,100,10,90,1")})});
    ASSERT_EQ(testing_support::run_process(start).status, 0) << p.project.error_log();
    fs::remove(p.host(HmiProject::kErrorLog));
    fs::remove(p.host(HmiProject::kFaultLog));
    for (const auto& entry : fs::recursive_directory_iterator(drives))
      if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path());
    fs::create_directories(pristine);
    for (char letter : {'C', 'D'})
      copy_tree(p.project.drives.root(letter), pristine / std::string(1, letter));
  }

  void restore() const {
    for (char letter : {'C', 'D'})
      copy_tree(pristine / std::string(1, letter), p.project.drives.root(letter));
  }

  // The faults of the test's mode on the reads of one file that find bytes.
  FaultyDisk reads_of(const fs::path& file, bool onwards) const {
    return {.under = drives,
            .kind = "read",
            .error = GetParam().mode,
            .path_part = file.string(),
            .calls = "read,pread,readv",
            .onwards = onwards};
  }

  // The number of reads of the file that find bytes in a run without a fault.
  long count(const FaultyDisk& disk) const {
    const long reads = disk.count(start, pristine / "count");
    restore();
    return reads;
  }

  ProgramOnProject p;
  const ProcessStart start = p.silent_start();
  const fs::path drives = p.project.drives.base();
  const fs::path pristine = drives / "pristine";
  const fs::path source = p.host(HmiProject::kSourceMdb);
  const fs::path component = p.host(HmiProject::kComponentMdb);
  std::vector<fs::path> files;  // every file of the project after the first run
};

TEST_P(ShortReads, OfAnyFileAreReportedNamingItAndChangeNoFile) {
  RELIABILITY_NEEDS_PROGRAM();
  const fs::path language = p.host(HmiProject::kComponentDir) / "Quendrel_Config.ini";
  const std::string old_templates = templates_of(source);
  // The logs take the reports. The template database is the run's workbench (the new table is
  // built in it), so only its templates must stay. A rewrite with the bytes a file had (the
  // edit record, the same again) changes nothing.
  const std::vector<std::string> not_compared = {"pristine", "Z4Rcfglog.txt",
                                                 "BraskServicePack.log", "Quendrel_Source.mdb"};
  const std::vector<std::string> before = tree_snapshot(drives, not_compared, Times::LeftOut);

  std::vector<std::string> read_files;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    // From the first read on, every read of the file ends early.
    const FaultyDisk disk = reads_of(file, true);
    if (count(disk) <= 0) continue;
    read_files.push_back(file.filename().string());
    const std::string bytes = testing_support::file_bytes(file);
    ProcessRun run = testing_support::run_process(disk.failing(start, 1));
    ASSERT_TRUE(run.exited) << run.error_output;
    const std::string reports = p.project.error_log() + p.project.fault_log();
    EXPECT_TRUE(run.status == 1 || run.status == 3) << "status " << run.status << "\n" << reports;
    EXPECT_NE(reports.find(file.filename().string()), std::string::npos) << reports;
    if (file == language) {
      // The window's texts hold no value: the run does its work with the built-in ones, and
      // keeps the language file as it is.
      EXPECT_TRUE(testing_support::file_bytes(file) == bytes) << "the language file was written";
    } else {
      EXPECT_EQ(tree_snapshot(drives, not_compared, Times::LeftOut), before) << reports;
      EXPECT_EQ(templates_of(source), old_templates);
    }
    restore();
  }
  // The silent run's inputs: the settings files, the language file and both databases.
  EXPECT_EQ(read_files.size(), 6u) << ::testing::PrintToString(read_files);
}

// One read of a database that ends early, each in turn: the database engine must not take the
// missing part of a page for zeros (a row of empty values, whose machine values a run would drop
// with status 0). The run ends with the clean result, or keeps the component database and does
// not end with status 0.
TEST_P(ShortReads, OfOneDatabasePageAreNoSuccess) {
  RELIABILITY_NEEDS_PROGRAM();
  const std::string old_component = testing_support::file_bytes(component);
  ASSERT_EQ(testing_support::run_process(start).status, 0);
  const std::string clean = RawDatabase(component).dump();
  restore();
  for (const fs::path& database : {source, component}) {
    const FaultyDisk disk = reads_of(database, false);
    const long reads = count(disk);
    EXPECT_GT(reads, 3) << database;
    for (long at = 1; at <= reads; ++at) {
      SCOPED_TRACE(database.filename().string() + ", read " + std::to_string(at) + " of " +
                   std::to_string(reads));
      ProcessRun run = testing_support::run_process(disk.failing(start, at));
      ASSERT_TRUE(run.exited) << run.error_output;
      const bool kept = testing_support::file_bytes(component) == old_component;
      const bool replaced = !kept && RawDatabase(component).dump() == clean;
      EXPECT_TRUE(kept || replaced) << p.project.error_log();
      EXPECT_TRUE(run.status != 0 || replaced)
          << "status 0 without the clean result\n"
          << RawDatabase(component).query("SELECT var_name, abs_min, pass FROM PRESET_DEFS");
      restore();
      if (HasFailure()) return;  // one read's story is enough to read
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, ShortReads,
                         ::testing::Values(Ending{"HalfTheBytes", "SHORT"},
                                           Ending{"NoBytesBeforeTheEnd", "EOF"}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace reliability
