// quendrel-batch as built, over twenty copies of the sample project, some with faults: a
// component database another program holds, a template that is no database, a folder that is no
// project, and old rows the template no longer has. Each project is compared with its twin that
// a single run of Quendrel_Config worked on.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch/sample_projects.h"
#include "support/fixed_time.h"
#include "support/program_process.h"

namespace batch_testing {
namespace {

using testing_support::ProcessRun;
using testing_support::ProcessStart;
using testing_support::run_process;

constexpr int kProjects = 20;

std::string name_of(int i) { return (i < 10 ? "P0" : "P") + std::to_string(i); }

// What makes project i differ from the sample.
enum class Fault { None, Held, BrokenTemplate, NoProject, DroppedRows };
Fault fault_of(int i) {
  switch (i) {
    case 4:
      return Fault::Held;
    case 9:
      return Fault::BrokenTemplate;
    case 14:
      return Fault::NoProject;
    case 17:
      return Fault::DroppedRows;
    default:
      return Fault::None;
  }
}

void lay_out(const SampleDrive& drive, int i) {
  const std::string name = name_of(i);
  switch (fault_of(i)) {
    case Fault::NoProject:
      fs::create_directories(drive.host(name) / "parameter");
      return;
    case Fault::BrokenTemplate:
      drive.project(name);
      write_host(drive.host(name) / "Quendrel" / "Quendrel_Source.mdb", "no database");
      return;
    case Fault::DroppedRows:
      drive.project(name);
      sqlite(drive.host(name) / "Quendrel" / "Quendrel.mdb",
             "INSERT INTO PRESET_DEFS SELECT ID + 10, machine_type, type, part, var_name || "
             "'_Gone', category_id, isBitArray, offset_or_bitno, text, page_name, abs_min, "
             "abs_max, min, max, pass FROM PRESET_DEFS");
      return;
    default:
      drive.project(name);
  }
}

ProcessStart start(const SampleDrive& drive, const fs::path& program,
                   std::vector<std::string> arguments) {
  // Every run at the same time, so that runs that did the same wrote the same files.
  return testing_support::at_time({.program = program,
                                   .arguments = std::move(arguments),
                                   .variables = {{"QUENDREL_DRIVES", drive.drives()}},
                                   .removed = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                                   .first_entry = "USER=tester",
                                   .working_directory = drive.root(),
                                   .time_limit = std::chrono::seconds(600)},
                                  testing_support::kMay1st);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The table's rows without the seconds column, which no two runs share; each cell followed by
// "|" (an empty last cell is left out).
std::vector<std::string> rows_without_seconds(const std::string& tsv) {
  std::vector<std::string> rows;
  for (const std::string& line : lines_of(tsv)) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    if (cells.size() > 8) cells.erase(cells.begin() + 8);
    std::string joined;
    for (const std::string& cell : cells) joined += cell + "|";
    rows.push_back(joined);
  }
  return rows;
}

TEST(Batch, TwentyProjectsEachAsASingleRunLeavesIt) {
  BATCH_NEEDS_PROGRAMS();
  SampleDrive batch_drive;
  SampleDrive single_drive;
  std::vector<std::string> projects;
  for (int i = 1; i <= kProjects; ++i) {
    lay_out(batch_drive, i);
    lay_out(single_drive, i);
    projects.push_back(batch_drive.host(name_of(i)).string());
  }
  const fs::path summary_tsv = batch_drive.root() / "summary.tsv";
  const fs::path summary_json = batch_drive.root() / "summary.json";

  // The twins, one single run each; the held project's database held during its run.
  std::map<std::string, int> single_status;
  for (int i = 1; i <= kProjects; ++i) {
    std::optional<HeldDatabase> held;
    if (fault_of(i) == Fault::Held)
      held.emplace(single_drive.host(name_of(i)) / "Quendrel" / "Quendrel.mdb");
    single_status[name_of(i)] =
        run_process(
            start(single_drive, built("Quendrel_Config"),
                  {"--project", single_drive.host(name_of(i)).string(), "/EXTERNAL=SILENT"}))
            .status;
  }

  std::vector<std::string> arguments = {"--jobs", "3", "--summary", summary_tsv.string()};
  arguments.insert(arguments.end(), projects.begin(), projects.end());
  ProcessRun batch;
  {
    HeldDatabase held(batch_drive.host(name_of(4)) / "Quendrel" / "Quendrel.mdb");
    batch = run_process(start(batch_drive, built("quendrel-batch"), arguments));
  }
  // Not on a terminal: nothing but the table.
  EXPECT_EQ(batch.error_output, "");
  EXPECT_EQ(batch.status, 4) << batch.output;

  // Each project: the status of its single run, and the same files.
  for (int i = 1; i <= kProjects; ++i) {
    SCOPED_TRACE(name_of(i));
    const int expected = fault_of(i) == Fault::NoProject                                      ? 4
                         : fault_of(i) == Fault::Held || fault_of(i) == Fault::BrokenTemplate ? 3
                                                                                              : 0;
    EXPECT_EQ(single_status[name_of(i)], expected);
  }
  auto batch_tree = batch_drive.tree();
  batch_tree.erase("summary.tsv");
  // The fault log is shared by all runs; its entries come in the order the runs reached them.
  std::vector<std::string> batch_faults = lines_of(batch_tree["BraskServicePack.log"]);
  std::vector<std::string> single_faults = lines_of(single_drive.tree()["BraskServicePack.log"]);
  batch_tree.erase("BraskServicePack.log");
  auto single_tree = single_drive.tree();
  single_tree.erase("BraskServicePack.log");
  EXPECT_EQ(batch_tree, single_tree);
  EXPECT_FALSE(batch_faults.empty());
  EXPECT_EQ(std::multiset<std::string>(batch_faults.begin(), batch_faults.end()),
            std::multiset<std::string>(single_faults.begin(), single_faults.end()));

  // The table: the failed first, in the order given, then the others; the summary alike.
  const std::string root = batch_drive.root().string() + "/HMI/";
  // A run that kept its database says where its failures are; one that dropped values says how
  // many and where its report is, which the last column names for every run that wrote one.
  const std::string fault_log = batch_drive.root().string() + "/BraskServicePack.log";
  auto kept = [&](const std::string& name) {
    return root + name + "|3|done, failures reported||||||kept " + root + name +
           "/Quendrel/Quendrel.mdb as it was: 2 failures reported, see " + fault_log + "|";
  };
  std::vector<std::string> expected_rows = {
      "project|status|meaning|rows old|rows new|carried over|dropped|names switched|note|report|",
      kept("P04"), kept("P09"),
      root + "P14|4|could not start||||||cannot start: the project folder " + root +
          "P14 has no component folder Quendrel: it is no HMI project with the Quendrel "
          "component|"};
  for (int i = 1; i <= kProjects; ++i) {
    if (fault_of(i) != Fault::None && fault_of(i) != Fault::DroppedRows) continue;
    const std::string report = root + name_of(i) + "/Quendrel_Takeover.txt";
    std::string row = root + name_of(i) + "|0|done|";
    row += fault_of(i) == Fault::DroppedRows ? "6|4|3|3|1|3 values dropped, see " + report
                                             : std::string("3|4|3|0|1|");
    row += "|" + report + "|";
    expected_rows.push_back(row);
  }
  EXPECT_EQ(rows_without_seconds(read_host(summary_tsv)), expected_rows);
  const std::vector<std::string> table = lines_of(batch.output);
  ASSERT_EQ(table.size(), kProjects + 2u) << batch.output;
  EXPECT_EQ(table.back(), "20 projects: 17 ended with status 0, 3 did not; status 4");
  EXPECT_EQ(table[1].substr(0, root.size() + 3), root + "P04");
  EXPECT_EQ(table[3].substr(0, root.size() + 3), root + "P14");
}

TEST(Batch, ADryRunChangesNoProjectAndForeseesTheNumbers) {
  BATCH_NEEDS_PROGRAMS();
  SampleDrive drive;
  for (int i : {1, 2, 14, 17}) lay_out(drive, i);
  const auto before = drive.tree();
  const fs::path summary = drive.root() / "out" / "summary.json";
  fs::create_directories(summary.parent_path());
  std::vector<std::string> arguments = {"--dry-run", "--summary", summary.string()};
  for (int i : {1, 2, 14, 17}) arguments.push_back(drive.host(name_of(i)).string());
  const ProcessRun batch = run_process(start(drive, built("quendrel-batch"), arguments));
  EXPECT_EQ(batch.status, 4) << batch.output;
  auto after = drive.tree();
  after.erase("out/summary.json");
  // Only the lock files may be made.
  for (auto it = after.begin(); it != after.end();)
    it = it->first.ends_with("Quendrel.lock") ? after.erase(it) : std::next(it);
  EXPECT_EQ(after, before);

  const nlohmann::json json = nlohmann::json::parse(read_host(summary));
  EXPECT_EQ(json["dry_run"], true);
  EXPECT_EQ(json["status"], 4);
  const nlohmann::json& rows = json["projects"];
  ASSERT_EQ(rows.size(), 4u) << json;
  EXPECT_EQ(rows[0]["project"], drive.host("P14").string());
  EXPECT_EQ(rows[0]["status"], 4);
  const nlohmann::json& dropped = rows[3];
  EXPECT_EQ(dropped["project"], drive.host("P17").string());
  EXPECT_EQ(dropped["meaning"], "done");
  for (const auto& [key, value] : {std::pair<const char*, int>{"rows_old", 6},
                                   {"rows_new", 4},
                                   {"carried_over", 3},
                                   {"dropped", 3},
                                   {"names_switched", 1}})
    EXPECT_EQ(dropped[key], value) << key;
}

// A configuration mistake that makes a run carry none of the machine's values over (a .cfg
// without ForMachine1, a [Machine1] without MachineName) ends with status 0; the note says in
// words what was lost and where the report is, and the report's header says it too.
TEST(Batch, ARunThatDroppedEveryValueSaysSoInItsNote) {
  BATCH_NEEDS_PROGRAMS();
  SampleDrive drive;
  const std::map<std::string, std::pair<std::string, std::string>> mistakes = {
      {"NoForMachine1", {"Quendrel/Quendrel.cfg", "ForMachine1=true\r\n"}},
      {"NoMachineName", {"parameter/Program.ini", "MachineName=Press1"}},
  };
  std::vector<std::string> arguments = {"--jobs", "1", "--summary", "s.tsv"};
  for (const auto& [name, mistake] : mistakes) {
    const fs::path file = drive.project(name) / mistake.first;
    std::string text = read_host(file);
    const size_t at = text.find(mistake.second);
    ASSERT_NE(at, std::string::npos) << text;
    write_host(file, text.erase(at, mistake.second.size()));
    arguments.push_back(drive.host(name).string());
  }
  const ProcessRun batch = run_process(start(drive, built("quendrel-batch"), arguments));
  EXPECT_EQ(batch.status, 0) << batch.output << batch.error_output;
  std::vector<std::string> expected = {
      "project|status|meaning|rows old|rows new|carried over|dropped|names switched|note|report|"};
  for (const auto& [name, mistake] : mistakes) {
    const std::string report = drive.host(name).string() + "/Quendrel_Takeover.txt";
    std::string row = drive.host(name).string() + "|0|done|3|";
    row += name == "NoForMachine1" ? "0" : "4";
    row += "|0|3|0|all 3 of the machine's values were dropped, see " + report;
    row += "|" + report + "|";
    expected.push_back(row);
    EXPECT_NE(read_host(report).find("Warning: all 3 of the machine's values were dropped\r\n"),
              std::string::npos)
        << read_host(report);
  }
  EXPECT_EQ(rows_without_seconds(read_host(drive.root() / "s.tsv")), expected);
}

TEST(Batch, AnUnwritableSummaryIsNoSuccess) {
  BATCH_NEEDS_PROGRAMS();
  SampleDrive drive;
  lay_out(drive, 1);
  const ProcessRun batch =
      run_process(start(drive, built("quendrel-batch"),
                        {"--summary", (drive.root() / "missing" / "s.tsv").string(),
                         drive.host(name_of(1)).string()}));
  EXPECT_EQ(batch.status, 3);
  EXPECT_NE(
      batch.error_output.find("quendrel-batch: the summary " +
                              (drive.root() / "missing" / "s.tsv").string() + " was not written: "),
      std::string::npos)
      << batch.error_output;
  // The table is printed all the same.
  EXPECT_NE(batch.output.find("1 project: 1 ended with status 0, 0 did not; status 0"),
            std::string::npos);
}

// Started with SIGCHLD ignored (as some service managers and language runtimes start their
// children), the system would reap each run at once and its exit status would be lost: the
// batch puts SIGCHLD back first, so a failed run is still listed as failed.
TEST(Batch, ARunThatFailedIsFailedAlsoWhenStartedWithSigchldIgnored) {
  BATCH_NEEDS_PROGRAMS();
  SampleDrive drive;
  lay_out(drive, 1);
  lay_out(drive, 14);
  ProcessStart ignoring =
      start(drive, "/usr/bin/env",
            {"--ignore-signal=CHLD", built("quendrel-batch").string(),
             drive.host(name_of(1)).string(), drive.host(name_of(14)).string()});
  const ProcessRun batch = run_process(ignoring);
  EXPECT_EQ(batch.status, 4) << batch.output << batch.error_output;
  const std::vector<std::string> table = lines_of(batch.output);
  ASSERT_EQ(table.size(), 4u) << batch.output;
  // The project, its status and the first word of the meaning.
  auto first_words = [](const std::string& line) {
    std::istringstream in(line);
    std::string project, status, meaning;
    in >> project >> status >> meaning;
    return project + " " + status + " " + meaning;
  };
  EXPECT_EQ(first_words(table[1]), drive.host(name_of(14)).string() + " 4 could");
  EXPECT_EQ(first_words(table[2]), drive.host(name_of(1)).string() + " 0 done");
}

// A folder name is bytes: in another encoding than UTF-8, or holding a tab, a line break or a
// backslash. The tab-separated summary keeps each one whole in its field; the JSON summary stays
// valid JSON, the bytes that are no UTF-8 replaced by U+FFFD.
TEST(Batch, SummariesOfFoldersWithAnyName) {
  BATCH_NEEDS_PROGRAMS();
  SampleDrive drive;
  struct Case {
    std::string name, escaped, in_json;
  } cases[] = {
      {"Caf\xE9", "Caf\xE9", "Caf\xEF\xBF\xBD"},
      {"Tab\tName", "Tab\\tName", "Tab\tName"},
      {"Two\nLines\r", "Two\\nLines\\r", "Two\nLines\r"},
      {"Back\\slash", "Back\\\\slash", "Back\\slash"},
  };
  std::vector<std::string> arguments = {"--jobs", "1", "--summary", "s.tsv"};
  for (const Case& c : cases) {
    fs::create_directories(drive.root() / c.name);
    arguments.push_back(c.name);
  }
  ASSERT_EQ(run_process(start(drive, built("quendrel-batch"), arguments)).status, 4);
  arguments[3] = "s.json";
  ASSERT_EQ(run_process(start(drive, built("quendrel-batch"), arguments)).status, 4);

  const std::vector<std::string> tsv = lines_of(read_host(drive.root() / "s.tsv"));
  ASSERT_EQ(tsv.size(), std::size(cases) + 1) << read_host(drive.root() / "s.tsv");
  const nlohmann::json json = nlohmann::json::parse(read_host(drive.root() / "s.json"));
  ASSERT_EQ(json["projects"].size(), std::size(cases)) << json;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].escaped);
    std::vector<std::string> fields;
    std::istringstream line(tsv[i + 1]);
    for (std::string field; std::getline(line, field, '\t');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 10u) << tsv[i + 1];
    EXPECT_EQ(fields[0], cases[i].escaped);
    EXPECT_EQ(fields[1], "4");
    EXPECT_EQ(json["projects"][i]["project"], cases[i].in_json);
  }
  // Another JSON reader agrees.
  ProcessStart python_start;
  python_start.program = "/usr/bin/python3";
  python_start.arguments = {
      "-c", "import json, sys; print(len(json.load(open(sys.argv[1]))['projects']))",
      (drive.root() / "s.json").string()};
  const ProcessRun python = run_process(python_start);
  EXPECT_EQ(python.output, std::to_string(std::size(cases)) + "\n") << python.error_output;
}

// --summary names a file of this machine, as given: no drive map, no name in another letter
// case, a backslash is part of a name.
TEST(Batch, TheSummaryIsWrittenAtExactlyThePathGiven) {
  BATCH_NEEDS_PROGRAMS();
  struct Case {
    const char* given;
    const char* existing;  // a file there before, which must stay as it was
  } cases[] = {
      {"out/casetest.tsv", "out/CaseTest.TSV"},
      {"a\\..\\..\\x.tsv", "x.tsv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    SampleDrive drive;
    fs::create_directories(drive.root() / "NoProject");
    fs::create_directories(drive.root() / "out");
    fs::create_directories((drive.root() / c.existing).parent_path());
    write_host(drive.root() / c.existing, "kept\n");
    const auto before = drive.tree();
    const ProcessRun batch =
        run_process(start(drive, built("quendrel-batch"), {"--summary", c.given, "NoProject"}));
    EXPECT_EQ(batch.status, 4) << batch.error_output;
    auto after = drive.tree();
    EXPECT_NE(after[c.given].find("NoProject"), std::string::npos) << "the summary";
    after.erase(c.given);
    EXPECT_EQ(after, before);
  }
}

// A stand-in for Quendrel_Config beside a copy of quendrel-batch: the run of the first project
// sends the batch `signal`, then still takes a moment to end with status 3; every run leaves a
// mark in its folder.
struct StoppedBatch {
  explicit StoppedBatch(const std::string& signal) {
    fs::create_directories(bin);
    fs::create_directories(tmp);
    fs::copy_file(built("quendrel-batch"), bin / "quendrel-batch");
    write_host(bin / "Quendrel_Config",
               "#!/bin/sh\n"
               "touch \"$2/started\"\n"
               "case \"$2\" in P1) kill -" +
                   signal +
                   " $PPID; sleep 0.2;; esac\n"
                   "touch \"$2/ended\"\n"
                   "exit 3\n");
    fs::permissions(bin / "Quendrel_Config", fs::perms::owner_all);
    for (const char* project : {"P1", "P2", "P3"}) fs::create_directories(drive.root() / project);
  }

  SampleDrive drive;
  fs::path bin = drive.root() / "bin";
  fs::path tmp = drive.root() / "tmp";
};

TEST(Batch, StoppedByTermOrIntItLetsStartedRunsEndAndListsTheRestAsNotStarted) {
  BATCH_NEEDS_PROGRAMS();
  for (const char* signal : {"TERM", "INT"}) {
    SCOPED_TRACE(signal);
    StoppedBatch stopped(signal);
    const SampleDrive& drive = stopped.drive;
    ProcessStart batch_start = start(drive, stopped.bin / "quendrel-batch",
                                     {"--jobs", "1", "--summary", "s.tsv", "P1", "P2", "P3"});
    batch_start.variables["TMPDIR"] = stopped.tmp.string();
    const ProcessRun batch = run_process(batch_start);
    // It ends by the signal, as whoever sent it expects, once all is written.
    EXPECT_FALSE(batch.exited);
    EXPECT_TRUE(fs::exists(drive.root() / "P1" / "ended"));
    EXPECT_FALSE(fs::exists(drive.root() / "P2" / "started"));
    EXPECT_FALSE(fs::exists(drive.root() / "P3" / "started"));
    const std::string why =
        std::string("quendrel-batch was stopped by SIG") + signal + " before this run started|";
    EXPECT_EQ(rows_without_seconds(read_host(drive.root() / "s.tsv")),
              (std::vector<std::string>{
                  "project|status|meaning|rows old|rows new|carried over|dropped|names "
                  "switched|note|report|",
                  "P1|3|done, failures reported||||||see the project's error log Z4Rcfglog.txt "
                  "and the fault log|",
                  "P2|2|not started||||||" + why, "P3|2|not started||||||" + why}));
    const std::vector<std::string> table = lines_of(batch.output);
    ASSERT_EQ(table.size(), 5u) << batch.output;
    EXPECT_EQ(table.back(), "3 projects: 0 ended with status 0, 3 did not; status 3");
    // The scratch folder is gone.
    EXPECT_TRUE(fs::is_empty(stopped.tmp));
  }
}

}  // namespace
}  // namespace batch_testing
