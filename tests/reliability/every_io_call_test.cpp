// Every I/O call of a silent run failed in turn, one run per call, as a failing disk would fail
// it: reads with EIO, or ending early (half the bytes, or none, before the file's end), writes
// with EIO and with ENOSPC. Whatever call fails, the run must end with
// the component database byte for byte as it was or holding the whole new result, the template
// tables unchanged, the configuration file old or new, and status 0 only with the new result; the
// next run without a fault gives the clean result and leaves no temporary file or journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reliability/faulty_disk.h"
#include "reliability/program_on_project.h"
#include "support/db_fixture.h"

namespace reliability {
namespace {

using testing_support::preset_table;
using testing_support::Rows;
using testing_support::source_defs;

// The files a run leaves that no run should: temporary copies and rollback journals.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp") || name.ends_with("-journal") || name.ends_with("-wal"))
      found.push_back(name);
  }
  return found;
}

struct Series {
  const char* kind;
  const char* error;
};

void PrintTo(const Series& s, std::ostream* os) { *os << s.kind << "_" << s.error; }

class EveryIoCall : public ::testing::TestWithParam<Series> {};

TEST_P(EveryIoCall, KeepsTheOldDatabaseOrGivesTheWholeNewResult) {
  RELIABILITY_NEEDS_PROGRAM();
  const Series& series = GetParam();
  ProgramOnProject p;
  // Count's part has no naming pattern: its row is generated without a name, beside Speed at
  // the same offset.
  const Rows templates = {{"1", "###machine", "REAL", "1", "Speed", "1", "False", "0",
                           "Speed of ###machine", "Main", "0", "100", "10", "90", "1"},
                          {"2", "###machine", "INT", "2", "Count", "1", "False", "0",
                           "Count of ###machine", "Main", "0", "50", "5", "45", "1"}};
  const Rows old_rows = {{"1", "Press1", "REAL", "1", "Press1.Speed", "1", "False", "0",
                          "Speed of Press1", "Main", "1", "99", "20", "80", "7"}};
  auto lay_out = [&] {
    p.project.program_ini({"Press1"});
    p.project.cfg({.for_machine = {{1, "true"}}});
    p.project.component_mdb({preset_table("PRESET_DEFS", old_rows)});
  };
  p.project.source_mdb({source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
                        preset_table("Source_PRESET_DEFS", templates)});
  lay_out();
  const ProcessStart start = p.silent_start();
  const fs::path drive_c = p.project.drives.root('C');
  const fs::path component = p.host(HmiProject::kComponentMdb);
  const fs::path cfg = p.host(HmiProject::kCfg);
  const fs::path source = p.host(HmiProject::kSourceMdb);

  // A first run writes the language file; then the project as it was before, the language file
  // kept, is the starting point of every run, and a run from there without faults gives the
  // clean result.
  ASSERT_EQ(testing_support::run_process(start).status, 0) << p.project.error_log();
  lay_out();
  fs::remove(p.host(HmiProject::kErrorLog));
  fs::remove(p.host(HmiProject::kFaultLog));
  const std::string old_component = testing_support::file_bytes(component);
  const std::string old_cfg = testing_support::file_bytes(cfg);
  const std::string old_templates = templates_of(source);
  const fs::path pristine = p.project.drives.base() / "pristine";
  copy_tree(drive_c, pristine);
  ProcessRun clean = testing_support::run_process(start);
  ASSERT_TRUE(clean.exited && clean.status == 0) << p.project.error_log() << clean.error_output;
  const std::string new_result = RawDatabase(component).dump();
  const std::string new_cfg = testing_support::file_bytes(cfg);
  // A run on its own result gives that result again, so a run that put the new result in place
  // despite a fault is followed by the same clean result.
  ASSERT_EQ(testing_support::run_process(start).status, 0);
  ASSERT_EQ(RawDatabase(component).dump(), new_result);
  copy_tree(pristine, drive_c);

  // The language file is read once per window text; its failures have tests of their own.
  const FaultyDisk disk{.under = drive_c,
                        .kind = series.kind,
                        .error = series.error,
                        .skip_part = "Quendrel_Config.ini"};
  const long calls = disk.count(start, p.project.drives.base() / "count");
  ASSERT_GT(calls, 0);
  copy_tree(pristine, drive_c);

  // A run that cannot look at the name it was started by still works on its project, never on
  // the folder the program file really lies in (the build's, here): nothing is logged there.
  const fs::path beside_program =
      testing_support::built_program().parent_path().parent_path() / "Z4Rcfglog.txt";
  const std::string log_beside_program = testing_support::file_bytes(beside_program);

  const auto began = std::chrono::steady_clock::now();
  // CI fails the first calls one by one and a fixed sample of the later ones;
  // QUENDREL_FAULT_STRIDE=1 fails every call of the run in turn.
  const char* stride_text = std::getenv("QUENDREL_FAULT_STRIDE");
  const long stride = stride_text != nullptr ? std::max(1L, std::atol(stride_text)) : 9;
  for (long at = 1; at <= calls; at += at < 30 ? 1 : stride) {
    SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(calls));
    ProcessRun run = testing_support::run_process(disk.failing(start, at));
    ASSERT_TRUE(run.exited) << run.error_output;
    const std::string component_bytes = testing_support::file_bytes(component);
    const bool kept = component_bytes == old_component;
    const bool replaced = !kept && RawDatabase(component).dump() == new_result;
    EXPECT_TRUE(kept || replaced) << p.project.error_log();
    EXPECT_TRUE(run.status != 0 || replaced) << "status 0 without the new result\n"
                                             << p.project.error_log();
    EXPECT_EQ(templates_of(source), old_templates);
    const std::string cfg_bytes = testing_support::file_bytes(cfg);
    EXPECT_TRUE(cfg_bytes == old_cfg || cfg_bytes == new_cfg) << cfg_bytes;

    ProcessRun next = testing_support::run_process(start);
    EXPECT_EQ(next.status, 0) << p.project.error_log() << next.error_output;
    EXPECT_EQ(RawDatabase(component).dump(), new_result);
    EXPECT_EQ(testing_support::file_bytes(cfg), new_cfg);
    EXPECT_EQ(leftovers(p.host(HmiProject::kComponentDir)), std::vector<std::string>{});
    copy_tree(pristine, drive_c);
    if (HasFailure()) break;  // one call's story is enough to read
  }
  EXPECT_EQ(testing_support::file_bytes(beside_program), log_beside_program);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  RecordProperty("calls", static_cast<int>(calls));
  std::cout << "[ calls ] " << series.kind << " " << series.error << ": " << calls
            << " calls, the first 29 and every " << stride << "th after failed in turn in "
            << seconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryIoCall,
                         ::testing::Values(Series{"read", "EIO"}, Series{"read", "SHORT"},
                                           Series{"read", "EOF"}, Series{"write", "EIO"},
                                           Series{"write", "ENOSPC"}));

}  // namespace
}  // namespace reliability
