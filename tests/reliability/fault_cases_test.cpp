// The built program under faults from outside: a disk that fills up at several moments of a run,
// other programs holding the databases, templates the run cannot build a whole table from, and a
// template in write-ahead-log mode that another program reads. For each: the exit status, the
// report, and the proof that the component database is byte for byte what it was, or the whole
// new result with the machine's values carried over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "reliability/program_on_project.h"
#include "reliability/tree_snapshot.h"
#include "support/db_fixture.h"
#include "support/fixed_time.h"
#include "support/other_program.h"

namespace reliability {
namespace {

using testing_support::OtherProgram;

using testing_support::exec_sql;
using testing_support::preset_table;
using testing_support::Row;
using testing_support::Rows;
using testing_support::source_defs;

constexpr int kRows = 2000;
const char* kValuesQuery =
    "SELECT count(*) FROM PRESET_DEFS WHERE abs_min = 1 AND abs_max = 99 AND min = 20 AND "
    "max = 80 AND pass = 7";

Row template_row(int i) {
  std::string id = std::to_string(i);
  return {id,     "###machine", "REAL", "1",  "Var" + id, "1", "False", "0", "Value of ###machine",
          "Main", "0",          "100",  "10", "90",       "1"};
}

// The run happens with the component folder on a tmpfs of its own (in a mount namespace of the
// run's own, so nothing outside sees it) that has `free_kb` kilobytes left when the program
// starts. The component database as the run left it is copied out before the namespace goes.
void on_small_disk(ProgramOnProject& p, ProcessStart& start, int free_kb, const fs::path& out) {
  const fs::path folder = p.host(HmiProject::kComponentDir);
  const std::string script =
      "set -e; dir=\"$1\"; out=\"$2\"; stash=$(mktemp -d); cp -a \"$dir/.\" \"$stash/\";"
      "mount -t tmpfs -o size=8m tmpfs \"$dir\"; cp -a \"$stash/.\" \"$dir/\"; rm -rf \"$stash\";"
      "avail=$(df -k --output=avail \"$dir\" | tail -1); fill=$((avail - $3));"
      "if [ $fill -gt 0 ]; then dd if=/dev/zero of=\"$dir/filler\" bs=1k count=$fill "
      "2>/dev/null || true; fi; set +e;"
      "\"$dir/Quendrel_Config\" /EXTERNAL=SILENT; rc=$?;"
      "rm -f \"$dir/filler\"; cp -a \"$dir/.\" \"$out/\"; exit $rc";
  start.arguments = {
      "-m", "sh", "-c", script, "sh", folder.string(), out.string(), std::to_string(free_kb)};
  start.program = "/usr/bin/unshare";
}

// Lines of log text, sorted.
std::vector<std::string> log_entries(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Runs the start as a dry run and checks that the whole drive (project, logs) is as it was.
ProcessRun dry_run_leaving_everything(ProgramOnProject& p, const ProcessStart& start) {
  ProcessStart dry = start;
  for (std::string& argument : dry.arguments) {
    size_t at = argument.find("/EXTERNAL=SILENT");
    if (at != std::string::npos) argument.insert(at, "--dry-run ");
  }
  // "--dry-run /EXTERNAL=SILENT" must be two words when it is the program's own argument.
  if (dry.arguments == std::vector<std::string>{"--dry-run /EXTERNAL=SILENT"})
    dry.arguments = {"--dry-run", "/EXTERNAL=SILENT"};
  // The lock file is the one file a dry run may make; an earlier run leaves it behind anyway.
  std::ofstream(p.host(std::string(HmiProject::kComponentDir) + "\\Quendrel.lock")).flush();
  const fs::path base = p.project.drives.base();
  const std::vector<std::string> ignored = {"fault_case"};
  const std::vector<std::string> before = tree_snapshot(base, ignored);
  ProcessRun run = testing_support::run_process(dry);
  EXPECT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(tree_snapshot(base, ignored), before) << "the dry run changed a file";
  EXPECT_NE(run.output.find("Dry run, nothing was changed: "), std::string::npos) << run.output;
  return run;
}

enum class Proof {
  Unchanged,  // the component database is byte for byte the one before the run
  Carried,    // the whole new result: every generated row, with the machine's values
};

struct Context {
  ProgramOnProject& p;
  ProcessStart& start;
  fs::path scratch;  // a folder of the test's own, outside the project
  std::vector<std::unique_ptr<OtherProgram>>& others;
};

struct Case {
  const char* name;
  std::function<void(Context&)> arrange;
  int status;
  std::vector<const char*> reports;  // each found in the error log
  Proof proof;
  bool needs_mount = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FaultCases : public ::testing::TestWithParam<Case> {};

// Where the component folder is found after the run: in the project, or, for a run on a disk of
// its own, in the copy the run made on its way out.
fs::path component_after(const Case& c, const Context& ctx) {
  if (c.needs_mount) return ctx.scratch / "after" / "Quendrel.mdb";
  return ctx.p.host(HmiProject::kComponentMdb);
}

TEST_P(FaultCases, EndWithTheirStatusAndAReportAndLoseNothing) {
  RELIABILITY_NEEDS_PROGRAM();
  const Case& c = GetParam();
  if (c.needs_mount && !can_mount_tmpfs()) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here (not root, or no mount namespaces)";
  }
  ProgramOnProject p;
  Rows templates, old_rows;
  for (int i = 1; i <= kRows; ++i) {
    templates.push_back(template_row(i));
    std::string id = std::to_string(i);
    old_rows.push_back({id, "Press1", "REAL", "1", "Press1.Var" + id, "1", "False", "0",
                        "Value of Press1", "Main", "1", "99", "20", "80", "7"});
  }
  p.project.program_ini({"Press1"});
  p.project.cfg({.for_machine = {{1, "true"}}});
  p.project.source_mdb({source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
                        preset_table("Source_PRESET_DEFS", templates)});
  p.project.component_mdb({preset_table("PRESET_DEFS", old_rows)});
  // The dry run and the run at one time: the history entries their log entries name agree.
  ProcessStart start = testing_support::at_time(p.silent_start(), testing_support::kMay1st);
  start.time_limit = std::chrono::seconds(90);
  const fs::path scratch = p.project.drives.base() / "fault_case";
  fs::create_directories(scratch / "after");
  std::vector<std::unique_ptr<OtherProgram>> others;
  Context ctx{p, start, scratch, others};
  c.arrange(ctx);
  const std::string before = testing_support::file_bytes(p.host(HmiProject::kComponentMdb));
  // A dry run first: the same run on copies. (A disk of its own cannot be seen from the dry run's
  // copies, which lie elsewhere.)
  std::optional<ProcessRun> dry;
  if (!c.needs_mount) dry = dry_run_leaving_everything(p, start);

  const auto started = std::chrono::steady_clock::now();
  ProcessRun run = testing_support::run_process(start);
  const auto took = std::chrono::steady_clock::now() - started;
  others.clear();

  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_LT(took, std::chrono::minutes(1));
  const std::string log = p.project.error_log();
  EXPECT_EQ(run.status, c.status) << log << run.error_output;
  for (const char* report : c.reports)
    EXPECT_NE(log.find(report), std::string::npos) << report << "\n" << log;
  // One report says that the component database was not replaced, and only where it was not.
  size_t not_replaced = 0;
  for (size_t at = log.find("was not replaced"); at != std::string::npos;
       at = log.find("was not replaced", at + 1)) {
    ++not_replaced;
  }
  EXPECT_EQ(not_replaced, c.proof == Proof::Unchanged ? 1u : 0u) << log;
  if (dry) {
    // The dry run foresaw the run: its status, and on stderr the entries the logs got.
    EXPECT_EQ(dry->status, run.status) << dry->error_output;
    // Its last line sums the run up and is no log entry.
    std::string entries = dry->error_output;
    entries.erase(entries.rfind('\n', entries.size() - 2) + 1);
    EXPECT_EQ(log_entries(entries), log_entries(log + p.project.fault_log())) << dry->error_output;
  }

  const fs::path component = component_after(c, ctx);

  switch (c.proof) {
    case Proof::Unchanged:
      EXPECT_EQ(testing_support::file_bytes(component), before);
      break;
    case Proof::Carried:
      EXPECT_EQ(integrity(component), "ok");
      EXPECT_EQ(testing_support::read_rows(component, kValuesQuery),
                (Rows{{std::to_string(kRows)}}));
      break;
  }
}

// Holds a database of the project with a sqlite3 shell. The run waits a moment for it, not the
// 5 seconds it waits unless told otherwise.
std::function<void(Context&)> held(const char* database,
                                   const std::vector<std::string>& statements) {
  return [database, statements](Context& ctx) {
    ctx.start.variables["QUENDREL_BUSY_TIMEOUT_MS"] = "200";
    ctx.others.push_back(
        std::make_unique<OtherProgram>(ctx.p.host(database), statements, ctx.scratch / "ready"));
  };
}

std::function<void(Context&)> small_disk(int free_kb) {
  return
      [free_kb](Context& ctx) { on_small_disk(ctx.p, ctx.start, free_kb, ctx.scratch / "after"); };
}

std::function<void(Context&)> template_sql(const char* sql) {
  return [sql](Context& ctx) { exec_sql(ctx.p.host(HmiProject::kSourceMdb), sql); };
}

const char* kLocked =
    "is held by another program, which did not release it within 200 milliseconds";
const char* kUnreadable = "Quendrel.mdb was not replaced, because its values could not be read";
const char* kNotKept =
    "Quendrel.mdb could not be kept in the history, so it was not replaced; it is kept as it was.";
const char* kNewContentsNotWritten =
    "Quendrel.mdb was not replaced, because its new contents could not be written; it is kept as "
    "it was.";
const char* kFailed =
    "Quendrel.mdb was not replaced, because the preparation of its new contents failed";

const Case kCases[] = {
    // The disk fills up: as the template database takes its new table (about 8 KB left), as
    // that table is saved (100 KB), as the replaced component database is copied into the
    // history (300 KB), as the new component database is written (450 KB), and not at all
    // (4 MB). The template's 2000 rows make a 150 KB file that grows to about 310 KB; the old
    // component database, which the history keeps a copy of, is about 150 KB.
    {"DiskFullAsTheNewTableIsMade",
     small_disk(8),
     exitstatus::kDoneWithFailures,
     {"CREATE TABLE \"PRESET_DEFS\"", "database or disk is full", kFailed},
     Proof::Unchanged,
     true},
    {"DiskFullAsTheNewTableIsSaved",
     small_disk(100),
     exitstatus::kDoneWithFailures,
     {"Quendrel_Source.mdb (saving the changes failed: database or disk is full)", kFailed},
     Proof::Unchanged,
     true},
    {"DiskFullAsTheReplacedDatabaseIsKeptInTheHistory",
     small_disk(300),
     exitstatus::kDoneWithFailures,
     {"History", "No space left on device", kNotKept},
     Proof::Unchanged,
     true},
    {"DiskFullAsTheComponentDatabaseIsWritten",
     small_disk(450),
     exitstatus::kDoneWithFailures,
     {"No space left on device", kNewContentsNotWritten},
     Proof::Unchanged,
     true},
    {"DiskWithRoomEnough", small_disk(4000), exitstatus::kDone, {}, Proof::Carried, true},
    // A limit on the size of any file the run writes (300 KB), where no disk of its own can be
    // mounted: the template database cannot grow to take its new table.
    {"FileSizeLimit",
     [](Context& ctx) {
       ctx.start.arguments = {"-c", "trap '' XFSZ; ulimit -f 300; exec \"$0\" /EXTERNAL=SILENT",
                              ctx.start.program.string()};
       ctx.start.program = "/bin/bash";
     },
     exitstatus::kDoneWithFailures,
     {"Quendrel_Source.mdb", kFailed},
     Proof::Unchanged},
    // Another program holds a database: the run waits for each, once, and goes on without it.
    {"ComponentDatabaseReserved",
     held(HmiProject::kComponentMdb, {"BEGIN IMMEDIATE;"}),
     exitstatus::kDoneWithFailures,
     {kLocked, kUnreadable},
     Proof::Unchanged},
    {"ComponentDatabaseExclusive",
     held(HmiProject::kComponentMdb, {"BEGIN EXCLUSIVE;"}),
     exitstatus::kDoneWithFailures,
     {kLocked, kUnreadable},
     Proof::Unchanged},
    {"SourceDatabaseReserved",
     held(HmiProject::kSourceMdb, {"BEGIN IMMEDIATE;"}),
     exitstatus::kDoneWithFailures,
     {kLocked, kFailed},
     Proof::Unchanged},
    {"SourceDatabaseExclusive",
     held(HmiProject::kSourceMdb, {"BEGIN EXCLUSIVE;"}),
     exitstatus::kDoneWithFailures,
     {kLocked, kFailed},
     Proof::Unchanged},
    // Templates the run cannot build a whole new table from.
    {"TemplateWithoutSourcePresetDefs",
     template_sql("DROP TABLE Source_PRESET_DEFS"),
     exitstatus::kDoneWithFailures,
     {"Source_PRESET_DEFS", kFailed},
     Proof::Unchanged},
    {"TemplateWithoutVarName",
     template_sql("ALTER TABLE Source_PRESET_DEFS DROP COLUMN var_name"),
     exitstatus::kDoneWithFailures,
     {"the new PRESET_DEFS has no field 'var_name'", kFailed},
     Proof::Unchanged},
    {"TemplateWithMoreThan32767Rows",
     template_sql("WITH RECURSIVE n(i) AS (SELECT 5000 UNION ALL SELECT i + 1 FROM n "
                  "WHERE i < 40000) INSERT INTO Source_PRESET_DEFS (ID, machine_type, part, "
                  "var_name, offset_or_bitno) SELECT i, '###machine', 1, 'V' || i, 0 FROM n"),
     exitstatus::kDoneWithFailures,
     {"Overflow", kFailed},
     Proof::Unchanged},
    {"TemplateWithAViewNamedPresetDefs",
     template_sql("CREATE VIEW PRESET_DEFS AS SELECT * FROM Source_PRESET_DEFS"),
     exitstatus::kDoneWithFailures,
     {"PRESET_DEFS", kFailed},
     Proof::Unchanged},
    // A template in write-ahead-log mode that another program reads all through the run: the
    // new table stays in the -wal file, and the copy must carry it.
    {"TemplateInWalModeReadByAnotherProgram",
     [](Context& ctx) {
       exec_sql(ctx.p.host(HmiProject::kSourceMdb), "PRAGMA journal_mode=WAL");
       held(HmiProject::kSourceMdb, {"BEGIN;", "SELECT count(*) FROM Source_DEFS;"})(ctx);
     },
     exitstatus::kDone,
     {},
     Proof::Carried},
};

INSTANTIATE_TEST_SUITE_P(Cases, FaultCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace reliability
