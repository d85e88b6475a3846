// The dry run's closing line against the run that follows it. The line gives a verdict on each
// file a run may change (the component database, the edit record in the configuration file,
// the language file, the takeover report): whether the run would change it, and for the
// language file how many entries it would add. Each verdict must be what the real run then
// does, in a project where everything changes and in one where nothing does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "reliability/program_on_project.h"
#include "support/db_fixture.h"

namespace reliability {
namespace {

using testing_support::preset_row;
using testing_support::preset_table;
using testing_support::source_defs;

constexpr const char* kLanguageFile = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.ini";
constexpr const char* kReport = "C:\\HMI\\Line1\\Quendrel_Takeover.txt";
const char* const kFiles[] = {HmiProject::kComponentMdb, HmiProject::kCfg, kLanguageFile, kReport};

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The last line of a text that holds anything.
std::string last_line(const std::string& text) {
  std::istringstream in(text);
  std::string last;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) last = line;
  return last;
}

// What a run does to each file: whether it changes it, and for the language file the number of
// entries it adds.
struct Outcome {
  std::map<std::string, bool> changes;
  int entries = 0;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  for (const auto& [file, changes] : o.changes)
    *os << file << (changes ? ": changes; " : ": stays; ");
  *os << o.entries << " entries";
}

// The verdicts of the closing line, clause by clause ("; " between them): a clause names one of
// the files and says it "would stay" (or "would be kept"), or "would be replaced" / "would be
// written"; the language file's clause starts with its count of entries.
Outcome foreseen(const std::string& line) {
  Outcome out;
  std::vector<std::string> clauses;
  std::string rest = line.substr(std::min(line.find(": "), line.size()));
  for (size_t end; (end = rest.find("; ")) != std::string::npos; rest.erase(0, end + 2))
    clauses.push_back(rest.substr(0, end));
  clauses.push_back(rest);
  for (const std::string& clause : clauses) {
    for (const char* file : kFiles) {
      if (upper(clause).find(upper(file)) == std::string::npos) continue;
      EXPECT_EQ(out.changes.count(file), 0u) << file << " has two verdicts: " << line;
      if (file == std::string(kLanguageFile)) {
        if (clause.empty() || !std::isdigit(static_cast<unsigned char>(clause[0]))) {
          ADD_FAILURE() << "no count of entries in: " << clause;
          continue;
        }
        out.entries = std::stoi(clause);
        out.changes[file] = out.entries > 0;
      } else if (clause.find("would stay") != std::string::npos ||
                 clause.find("would be kept") != std::string::npos) {
        out.changes[file] = false;
      } else if (clause.find("would be replaced") != std::string::npos ||
                 clause.find("would be written") != std::string::npos) {
        out.changes[file] = true;
      } else {
        ADD_FAILURE() << "no verdict in: " << clause;
      }
    }
  }
  return out;
}

int entries_in(const std::string& ini) {
  return static_cast<int>(std::count(ini.begin(), ini.end(), '='));
}

struct Case {
  const char* name;
  std::function<void(ProgramOnProject&)> arrange;
  int status;
  bool everything_changes;  // otherwise nothing does
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DryRunVerdict : public ::testing::TestWithParam<Case> {};

TEST_P(DryRunVerdict, IsWhatTheRunThenDoes) {
  RELIABILITY_NEEDS_PROGRAM();
  const Case& c = GetParam();
  ProgramOnProject p;
  p.project.program_ini({"Press1"});
  p.project.cfg({.for_machine = {{1, "true"}}});
  p.project.source_mdb(
      {source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
       preset_table("Source_PRESET_DEFS", {preset_row({"1", "###machine", "REAL", "1", "Speed", "1",
                                                       "False", "0", "Speed", "Main"},
                                                      "0,100,10,90,1")})});
  p.project.component_mdb({preset_table(
      "PRESET_DEFS",
      {preset_row({"1", "Press1", "REAL", "1", "Press1.Speed", "1", "False", "0", "Speed", "Main"},
                  "7,100,10,90,1")})});
  c.arrange(p);

  std::map<std::string, std::string> before;
  for (const char* file : kFiles) before[file] = testing_support::file_bytes(p.host(file));
  ProcessStart dry = p.silent_start();
  dry.arguments = {"--dry-run", "/EXTERNAL=SILENT"};
  const ProcessRun dry_run = testing_support::run_process(dry);
  ASSERT_TRUE(dry_run.exited) << dry_run.error_output;
  EXPECT_EQ(dry_run.status, c.status) << dry_run.error_output;
  const std::string line = last_line(dry_run.output);
  const Outcome verdicts = foreseen(line);

  const ProcessRun run = testing_support::run_process(p.silent_start());
  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, c.status) << p.project.error_log();
  Outcome done;
  for (const char* file : kFiles)
    done.changes[file] = testing_support::file_bytes(p.host(file)) != before[file];
  done.entries = entries_in(testing_support::file_bytes(p.host(kLanguageFile))) -
                 entries_in(before[kLanguageFile]);

  EXPECT_EQ(verdicts, done) << line;
  // The case is the one it says it is.
  for (const char* file : kFiles) EXPECT_EQ(done.changes[file], c.everything_changes) << file;
}

INSTANTIATE_TEST_SUITE_P(
    Projects, DryRunVerdict,
    ::testing::Values(
        // A project the program never worked on: the database is rebuilt with the machine's
        // value, the edit record and the report written, the language file made.
        Case{"EverythingWouldChange", [](ProgramOnProject&) {}, exitstatus::kDone, true},
        // After a run, a template the run cannot build a table from: the database is kept, the
        // report of the earlier run stays, and the edit record and the language file are
        // already what the run writes.
        Case{"NothingWouldChange",
             [](ProgramOnProject& p) {
               ASSERT_EQ(testing_support::run_process(p.silent_start()).status, 0);
               testing_support::exec_sql(p.host(HmiProject::kSourceMdb),
                                         "DROP TABLE Source_PRESET_DEFS");
             },
             exitstatus::kDoneWithFailures, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reliability
