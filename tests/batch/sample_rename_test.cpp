// The sample project's rename table, run by the built program: as shipped it carries the cycle
// time's old values into the renamed preset; emptied or removed, the run is the same either way
// (the same rows, the same report, the same logs), drops the row and suggests the line back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/sample_projects.h"
#include "support/fixed_time.h"
#include "support/program_process.h"

namespace batch_testing {
namespace {

const std::string kNewRows =
    "SELECT var_name, abs_min, abs_max, min, max, pass FROM PRESET_DEFS ORDER BY ID";

// A query's output through the sqlite3 shell, one line per row, cells separated by "|".
std::string shell(const fs::path& database, const std::string& sql) {
  testing_support::ProcessStart start;
  start.program = "/usr/bin/sqlite3";
  start.arguments = {database.string(), sql};
  testing_support::ProcessRun run = testing_support::run_process(start);
  EXPECT_TRUE(run.exited && run.status == 0) << database << ": " << run.error_output;
  return run.output;
}

int run_silent(const SampleDrive& drive, const std::string& name) {
  testing_support::ProcessStart start{
      .program = built("Quendrel_Config"),
      .arguments = {"--project", drive.host(name).string(), "/EXTERNAL=SILENT"},
      .variables = {{"QUENDREL_DRIVES", drive.drives()}},
      .removed = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
      .first_entry = "USER=tester",
      .working_directory = drive.root(),
      .time_limit = std::chrono::seconds(120)};
  // Every run at the same time, so that runs that did the same wrote the same report.
  return testing_support::run_process(testing_support::at_time(start, testing_support::kMay1st))
      .status;
}

std::string report_of(const SampleDrive& drive, const std::string& name) {
  return read_host(drive.host(name) / "Quendrel_Takeover.txt");
}

TEST(SampleRenameTable, CarriesTheCycleTimeOverAndWithoutItTheRunIsTheSameEmptyOrRemoved) {
  BATCH_NEEDS_PROGRAMS();
  // One drive each, so that the projects have the same paths.
  SampleDrive shipped, emptied, removed;
  shipped.project("P");
  sqlite(emptied.project("P") / "Quendrel" / "Quendrel_Source.mdb", "DELETE FROM Source_RENAMES");
  sqlite(removed.project("P") / "Quendrel" / "Quendrel_Source.mdb", "DROP TABLE Source_RENAMES");
  for (const SampleDrive* drive : {&shipped, &emptied, &removed})
    EXPECT_EQ(run_silent(*drive, "P"), 0);
  auto mdb = [](const SampleDrive& drive) { return drive.host("P") / "Quendrel" / "Quendrel.mdb"; };

  EXPECT_EQ(shell(mdb(shipped), kNewRows),
            "Press1.Temperature_Zone1|10.0|380.0|60.0|230.0|2\n"
            "Press1.Temperature_Zone2|10.0|380.0|55.0|225.0|2\n"
            "Press1.Cycle_Time_s|2.0|300.0|10.0|90.0|4\n"
            "Press1.Alarms.Horn|0.0|1.0|0.0|1.0|3\n");
  const std::string carried = report_of(shipped, "P");
  EXPECT_NE(carried.find("Press1\tPress1.Cycle_Time\t8\tPress1.Cycle_Time_s\t8\t2\t300\t10\t90\t4"),
            std::string::npos)
      << carried;

  // Emptied and removed: the cycle time keeps the template's values, its old row is dropped and
  // the line that carries it is suggested.
  EXPECT_EQ(shell(mdb(emptied), kNewRows), shell(mdb(removed), kNewRows));
  EXPECT_NE(shell(mdb(removed), kNewRows).find("Press1.Cycle_Time_s|1.0|600.0|5.0|120.0|2\n"),
            std::string::npos);
  // The whole component database alike but for the empty table's declaration.
  std::string dump = shell(mdb(emptied), ".dump");
  const size_t declared = dump.find("\"Source_RENAMES\" (");
  ASSERT_NE(declared, std::string::npos) << dump;
  const size_t from = dump.rfind("CREATE TABLE", declared);
  dump.erase(from, dump.find(";\n", from) + 2 - from);
  EXPECT_EQ(dump, shell(mdb(removed), ".dump"));
  const std::string report = report_of(removed, "P");
  EXPECT_EQ(report_of(emptied, "P"), report);
  EXPECT_NE(report.find("dropped: 1;"), std::string::npos) << report;
  EXPECT_NE(report.find("old_var_name\tnew_var_name\told_offset_or_bitno\tnew_offset_or_bitno\r\n"
                        "Cycle_Time\tCycle_Time_s\t8\t8\r\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("Carried over by the rename table"), std::string::npos) << report;
  EXPECT_EQ(read_host(emptied.host("P") / "Z4Rcfglog.txt"),
            read_host(removed.host("P") / "Z4Rcfglog.txt"));
}

}  // namespace
}  // namespace batch_testing
