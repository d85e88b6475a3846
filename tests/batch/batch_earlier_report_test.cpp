// quendrel-batch on projects that a run worked on before: each holds the takeover report of that
// earlier run. A run that fails now writes no report, and the report that is there tells of the
// earlier run, not of this one: the batch shows no numbers for it ("-" in its table, null in the
// JSON summary). A run that succeeds writes its own report, whose numbers are shown.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "batch/sample_projects.h"
#include "support/program_process.h"

namespace batch_testing {
namespace {

using testing_support::ProcessRun;
using testing_support::ProcessStart;
using testing_support::run_process;

ProcessStart batch_start(const SampleDrive& drive, std::vector<std::string> arguments) {
  return {.program = built("quendrel-batch"),
          .arguments = std::move(arguments),
          // A held database is waited for a moment, not the usual seconds.
          .variables = {{"QUENDREL_DRIVES", drive.drives()}, {"QUENDREL_BUSY_TIMEOUT_MS", "200"}},
          .removed = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
          .first_entry = std::nullopt,
          .working_directory = drive.root(),
          .time_limit = std::chrono::seconds(300)};
}

// The cells of the terminal table's row of a project: columns are set apart by two blanks or
// more, words within a cell by one.
std::vector<std::string> table_row(const std::string& table, const std::string& project) {
  std::istringstream in(table);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(project + " ")) continue;
    std::vector<std::string> cells;
    const std::regex gap(" {2,}");
    for (std::sregex_token_iterator it(line.begin(), line.end(), gap, -1), end; it != end; ++it)
      cells.push_back(*it);
    return cells;
  }
  return {};
}

// The text of a project's object in the JSON summary, from its name to the object's end.
std::string json_object(const std::string& json, const std::string& project) {
  const size_t at = json.find("\"" + project + "\"");
  if (at == std::string::npos) return "";
  return json.substr(at, json.find('}', at) - at);
}

const char* const kCountKeys[] = {"rows_old", "rows_new", "carried_over", "dropped",
                                  "names_switched"};

struct Failing {
  const char* name;
  void (*fault)(const fs::path& project);
  int status;
};

TEST(BatchOnProjectsWithAnEarlierReport, ShowsNoNumbersForARunThatFailed) {
  BATCH_NEEDS_PROGRAMS();
  const Failing failing[] = {
      {"P01", [](const fs::path& p) { write_host(p / "Quendrel" / "Quendrel_Source.mdb", "no"); },
       3},
      {"P02", [](const fs::path& p) { fs::remove(p / "Quendrel" / "Quendrel.cfg"); }, 1},
      // Held by another program below, while the batch runs.
      {"P03", [](const fs::path&) {}, 3},
  };
  SampleDrive drive;
  std::vector<std::string> projects;
  for (const char* name : {"P01", "P02", "P03", "P04"})
    projects.push_back(drive.project(name).string());
  // The earlier runs: each project gets its report.
  ASSERT_EQ(run_process(batch_start(drive, projects)).status, 0);
  for (const std::string& project : projects)
    ASSERT_TRUE(fs::exists(fs::path(project) / "Quendrel_Takeover.txt")) << project;

  for (const Failing& f : failing) f.fault(drive.host(f.name));
  const fs::path summary = drive.root() / "summary.json";
  std::vector<std::string> arguments = {"--summary", summary.string()};
  arguments.insert(arguments.end(), projects.begin(), projects.end());
  ProcessRun batch;
  {
    HeldDatabase held(drive.host("P03") / "Quendrel" / "Quendrel.mdb");
    batch = run_process(batch_start(drive, arguments));
  }
  ASSERT_TRUE(batch.exited) << batch.error_output;
  const std::string json = read_host(summary);

  for (const Failing& f : failing) {
    SCOPED_TRACE(f.name);
    const std::string project = drive.host(f.name).string();
    const std::vector<std::string> cells = table_row(batch.output, project);
    ASSERT_GE(cells.size(), 8u) << batch.output;
    EXPECT_EQ(cells[1], std::to_string(f.status));
    EXPECT_EQ(std::vector<std::string>(cells.begin() + 3, cells.begin() + 8),
              std::vector<std::string>(5, "-"))
        << batch.output;
    const std::string object = json_object(json, project);
    for (const char* key : kCountKeys) {
      EXPECT_TRUE(
          std::regex_search(object, std::regex("\"" + std::string(key) + "\"\\s*:\\s*null")))
          << key << " in " << object;
    }
  }
  // The run that succeeded replaced the report: its numbers are this run's.
  const std::string healthy = drive.host("P04").string();
  const std::vector<std::string> cells = table_row(batch.output, healthy);
  ASSERT_GE(cells.size(), 8u) << batch.output;
  EXPECT_EQ(std::vector<std::string>(cells.begin() + 1, cells.begin() + 8),
            (std::vector<std::string>{"0", "done", "4", "4", "4", "0", "0"}))
      << batch.output;
  EXPECT_TRUE(
      std::regex_search(json_object(json, healthy), std::regex("\"rows_old\"\\s*:\\s*4\\s*,")))
      << json;
}

}  // namespace
}  // namespace batch_testing
