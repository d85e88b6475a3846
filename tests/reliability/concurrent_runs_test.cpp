// Two runs on one project never interleave: a run holds the project's lock file
// (<component>.lock in the component folder) from start to end, a second run waits for it and
// then runs, and a run that cannot get it in time reports that and ends without touching
// anything.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "core/error_dispatch.h"
#include "platform/run_lock.h"
#include "reliability/program_on_project.h"
#include "support/db_fixture.h"

namespace reliability {
namespace {

using testing_support::preset_table;
using testing_support::Rows;
using testing_support::source_defs;

constexpr const char* kLockFile = "C:\\HMI\\Line1\\Quendrel\\Quendrel.lock";

class ConcurrentRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    RELIABILITY_NEEDS_PROGRAM();
    Rows templates, old_rows;
    for (int i = 1; i <= 500; ++i) {
      std::string id = std::to_string(i);
      templates.push_back({id, "###machine", "REAL", "1", "Var" + id, "1", "False", "0",
                           "Value " + id, "Main", "0", "100", "10", "90", "1"});
      old_rows.push_back({id, "Press1", "REAL", "1", "Press1.Var" + id, "1", "False", "0",
                          "Value " + id, "Main", "1", "99", "20", "80", "7"});
    }
    p_.project.program_ini({"Press1"});
    p_.project.cfg({.for_machine = {{1, "true"}}});
    p_.project.source_mdb({source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
                           preset_table("Source_PRESET_DEFS", templates)});
    p_.project.component_mdb({preset_table("PRESET_DEFS", old_rows)});
  }

  // What a run must not have touched while it waited: the databases, the configuration file,
  // and the language file it writes first thing.
  std::string files() const {
    const auto& d = p_.project.drives;
    return d.read(HmiProject::kComponentMdb) + "|" + d.read(HmiProject::kSourceMdb) + "|" +
           d.read(HmiProject::kCfg) + "|" +
           (d.exists("C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.ini") ? "language file" : "");
  }

  std::future<ProcessRun> start_run(const ProcessStart& start) {
    return std::async(std::launch::async, [start] { return testing_support::run_process(start); });
  }

  ProgramOnProject p_;
};

TEST_F(ConcurrentRuns, ASecondRunWaitsUntilTheFirstHasEndedAndThenRuns) {
  std::string untouched = files();
  // Another process holds the project: this test process, as a first run would.
  quendrel::RunLock first = quendrel::RunLock::acquire(kLockFile, std::chrono::seconds(0));

  std::future<ProcessRun> second = start_run(p_.silent_start());
  ASSERT_EQ(second.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout)
      << "the second run did not wait: " << second.get().error_output;
  EXPECT_EQ(files(), untouched);

  first = quendrel::RunLock();  // the first run ends
  ProcessRun run = second.get();
  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kDone) << p_.project.error_log();
  EXPECT_EQ(p_.project.rows(HmiProject::kComponentMdb,
                            "SELECT var_name, abs_min, abs_max, min, max, pass FROM PRESET_DEFS "
                            "WHERE ID = 500"),
            (Rows{{"Press1.Var500", "1", "99", "20", "80", "7"}}));
}

TEST_F(ConcurrentRuns, TwoRunsStartedAtOnceLeaveWhatOneRunLeaves) {
  std::future<ProcessRun> one = start_run(p_.silent_start());
  std::future<ProcessRun> two = start_run(p_.silent_start());
  for (const ProcessRun& run : {one.get(), two.get()}) {
    ASSERT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(run.status, exitstatus::kDone) << p_.project.error_log();
  }
  EXPECT_EQ(p_.project.error_log(), "");
  EXPECT_EQ(p_.project.fault_log(), "");
  EXPECT_EQ(integrity(p_.host(HmiProject::kComponentMdb)), "ok");
  Rows taken_over = p_.project.rows(
      HmiProject::kComponentMdb,
      "SELECT count(*) FROM PRESET_DEFS WHERE abs_min = 1 AND abs_max = 99 AND min = 20 AND "
      "max = 80 AND pass = 7");
  EXPECT_EQ(taken_over, (Rows{{"500"}}));
}

TEST_F(ConcurrentRuns, ARunThatCannotGetTheLockInTimeReportsItAndTouchesNothing) {
  std::string untouched = files();
  quendrel::RunLock first = quendrel::RunLock::acquire(kLockFile, std::chrono::seconds(0));

  ProcessStart start = p_.silent_start();
  start.variables["QUENDREL_LOCK_TIMEOUT_SECONDS"] = "1";
  auto started = std::chrono::steady_clock::now();
  ProcessRun run = testing_support::run_process(start);

  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kEnded);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(files(), untouched);
  // Reported as every failure is: the error log, and in a silent run the fault log.
  EXPECT_EQ(p_.project.reports(),
            (testing_support::Lines{"Quendrel_Config / LockProject (Nr. 75)"}));
  std::string fault = p_.project.fault_log();
  EXPECT_NE(fault.find("another run of the program is working on this project"), std::string::npos)
      << fault;
  EXPECT_NE(fault.find("C:\\HMI\\Line1\\Quendrel\\Quendrel.lock"), std::string::npos) << fault;
  EXPECT_NE(fault.find("gave up waiting after 1 seconds"), std::string::npos) << fault;
}

}  // namespace
}  // namespace reliability
