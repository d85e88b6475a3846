// The history of replaced component databases, through the built program: a run that drops
// values and the --restore that brings them back, --history's list, Keep, and a history folder
// that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "reliability/program_on_project.h"
#include "support/db_fixture.h"

namespace reliability {
namespace {

using testing_support::preset_table;
using testing_support::Row;
using testing_support::Rows;
using testing_support::source_defs;

const char* kHistoryDir = "C:\\HMI\\Line1\\Quendrel\\History";

Row preset(const std::string& machine, const std::string& name, const std::string& abs_min) {
  return {"1",    machine, "REAL",  "1",   name, "1",  "False", "0",
          "text", "Main",  abs_min, "100", "10", "90", "1"};
}

class HistoryTest : public ::testing::Test {
 protected:
  // A template that renamed the preset the machine has a value for: a run drops that value.
  void SetUp() override {
    p.project.program_ini({"Press1"});
    p.project.cfg({.for_machine = {{1, "true"}}, .more = more_cfg});
    p.project.source_mdb(
        {source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
         preset_table("Source_PRESET_DEFS", {preset("###machine", "Renamed", "0")})});
    p.project.component_mdb({preset_table("PRESET_DEFS", {preset("Press1", "Press1.Old", "7")})});
  }

  ProcessRun run(const std::vector<std::string>& arguments) {
    ProcessStart start = p.silent_start();
    start.arguments = arguments;
    return testing_support::run_process(start);
  }

  std::vector<std::string> history_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(p.host(kHistoryDir)))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string more_cfg;
  ProgramOnProject p;
};

TEST_F(HistoryTest, ARestoreBringsBackTheDatabaseARunReplaced) {
  RELIABILITY_NEEDS_PROGRAM();
  const fs::path component = p.host(HmiProject::kComponentMdb);
  const std::string before = testing_support::file_bytes(component);

  ProcessRun first = run({"/EXTERNAL=SILENT"});
  ASSERT_EQ(first.status, exitstatus::kDone) << first.error_output;
  ASSERT_NE(testing_support::file_bytes(component), before);
  // The replaced file is in the history, whole, with the report of the run that replaced it.
  std::vector<std::string> files = history_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(testing_support::file_bytes(p.host(kHistoryDir) / files[0]), before);
  EXPECT_NE(
      testing_support::file_bytes(p.host(kHistoryDir) / files[1]).find("Press1\tPress1.Old\t0\t7"),
      std::string::npos);

  ProcessRun restore = run({"--restore"});
  ASSERT_EQ(restore.status, exitstatus::kDone) << restore.error_output;
  EXPECT_EQ(testing_support::file_bytes(component), before);

  // Both databases are listed, newest (the run's result, kept by the restore) first.
  ProcessRun list = run({"--history"});
  ASSERT_EQ(list.status, exitstatus::kDone) << list.error_output;
  std::vector<std::string> lines;
  std::istringstream in(list.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << list.output;
  EXPECT_EQ(lines[0], "name\ttime\trows\tsize");
  EXPECT_NE(lines[1].find("\t1\t"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\t1\t"), std::string::npos) << lines[2];
  EXPECT_LT(lines[2].substr(0, lines[2].find('\t')), lines[1].substr(0, lines[1].find('\t')));

  // A name the history does not hold changes nothing.
  ProcessRun unknown = run({"--restore", "20000101T000000Z"});
  EXPECT_EQ(unknown.status, exitstatus::kEnded);
  EXPECT_NE(unknown.error_output.find("has no entry 20000101T000000Z"), std::string::npos)
      << unknown.error_output;
  EXPECT_EQ(testing_support::file_bytes(component), before);
}

TEST_F(HistoryTest, BadUseChangesNothing) {
  RELIABILITY_NEEDS_PROGRAM();
  const std::string before = testing_support::file_bytes(p.host(HmiProject::kComponentMdb));
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"--restore"}, exitstatus::kEnded, "keeps no component database yet"},
      {{"--history"}, exitstatus::kEnded, "keeps no component database yet"},
      {{"--restore", "20000101T000000Z"}, exitstatus::kEnded, "nothing to restore"},
      {{"--undo"}, exitstatus::kCannotStart, "unknown option --undo"},
      {{"--dry-run", "--restore"}, exitstatus::kCannotStart, "cannot be combined"},
  };
  for (const Case& c : cases) {
    ProcessRun r = run(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments[0];
    EXPECT_NE(r.error_output.find(c.message), std::string::npos) << r.error_output;
  }
  EXPECT_EQ(testing_support::file_bytes(p.host(HmiProject::kComponentMdb)), before);
  EXPECT_FALSE(fs::exists(p.host(kHistoryDir)));
}

TEST_F(HistoryTest, ADamagedEntryIsRefused) {
  RELIABILITY_NEEDS_PROGRAM();
  fs::create_directories(p.host(kHistoryDir));
  std::ofstream(p.host(kHistoryDir) / "20000101T000000Z.mdb") << "not a database at all";
  const std::string before = testing_support::file_bytes(p.host(HmiProject::kComponentMdb));
  ProcessRun r = run({"--restore"});
  EXPECT_EQ(r.status, exitstatus::kEnded);
  EXPECT_NE(r.error_output.find("The history entry"), std::string::npos) << r.error_output;
  EXPECT_EQ(testing_support::file_bytes(p.host(HmiProject::kComponentMdb)), before);
  EXPECT_EQ(history_files(), (std::vector<std::string>{"20000101T000000Z.mdb"}));
}

TEST_F(HistoryTest, KeepRemovesTheOldestOnly) {
  RELIABILITY_NEEDS_PROGRAM();
  more_cfg = "[History]\r\nKeep=2\r\n";
  SetUp();
  fs::create_directories(p.host(kHistoryDir));
  // Two older entries, copies of the component database.
  for (const char* name : {"20000101T000000Z.mdb", "20010101T000000Z.mdb"})
    fs::copy_file(p.host(HmiProject::kComponentMdb), p.host(kHistoryDir) / name);
  ProcessRun r = run({"/EXTERNAL=SILENT"});
  ASSERT_EQ(r.status, exitstatus::kDone) << r.error_output;
  std::vector<std::string> files = history_files();
  ASSERT_EQ(files.size(), 3u);  // two databases and the new one's report
  EXPECT_EQ(files[0], "20010101T000000Z.mdb");
}

TEST_F(HistoryTest, AHistoryThatCannotBeWrittenKeepsTheComponentDatabase) {
  RELIABILITY_NEEDS_PROGRAM();
  // A file where the folder should be: the history cannot be written, for root too.
  std::ofstream(p.host(kHistoryDir)) << "in the way";
  const std::string before = testing_support::file_bytes(p.host(HmiProject::kComponentMdb));
  ProcessRun r = run({"/EXTERNAL=SILENT"});
  EXPECT_EQ(r.status, exitstatus::kDoneWithFailures);
  EXPECT_EQ(testing_support::file_bytes(p.host(HmiProject::kComponentMdb)), before);
  EXPECT_NE(p.project.error_log().find("could not be kept in the history, so it was not replaced"),
            std::string::npos)
      << p.project.error_log();
  // The run that kept the database writes no report.
  EXPECT_FALSE(fs::exists(p.host("C:\\HMI\\Line1\\Quendrel_Takeover.txt")));
}

}  // namespace
}  // namespace reliability
