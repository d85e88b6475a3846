// The rename table as the built program meets it: a template that renamed one preset and moved
// another's offset. With Source_RENAMES the old values arrive in the new rows; without it they
// are dropped, and the report (printed by a dry run) suggests the lines that carry them over. A
// table that cannot be used is refused, and the component database is kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "support/db_fixture.h"
#include "support/program_process.h"
#include "support/project_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Column;
using testing_support::HmiProject;
using testing_support::ProcessRun;
using testing_support::ProcessStart;
using testing_support::Rows;
using testing_support::RunMode;
using testing_support::Table;

// The new template: Speed is now called Velocity, Pressure moved from offset 4 to 12, Feed is
// as it was.
const Rows kTemplate = {
    {"10", "###machine", "REAL", "1", "Velocity", "1", "False", "0", "Velocity", "Main", "0", "100",
     "10", "90", "1"},
    {"20", "###machine", "INT", "1", "Pressure", "1", "False", "12", "Pressure", "Main", "0", "250",
     "5", "200", "1"},
    {"30", "###machine", "INT", "1", "Feed", "1", "False", "8", "Feed", "Main", "0", "50", "1",
     "40", "1"},
};

// The machine's rows from the old template. The Speed row still carries its VISIWINSTUDIO
// name, as the name switch finds old rows.
const Rows kOldRows = {
    {"1", "Press1", "REAL", "1", "Ch1.Press1.Speed", "1", "False", "0", "Speed", "Main", "1", "99",
     "20", "80", "7"},
    {"2", "Press1", "INT", "1", "Press1.Pressure", "1", "False", "4", "Pressure", "Main", "2",
     "240", "6", "190", "5"},
    {"3", "Press1", "INT", "1", "Press1.Feed", "1", "False", "8", "Feed", "Main", "3", "45", "2",
     "30", "4"},
};

// Every old value in its new row.
const Rows kCarriedOver = {
    {"Press1.Velocity", "0", "1", "99", "20", "80", "7"},
    {"Press1.Pressure", "12", "2", "240", "6", "190", "5"},
    {"Press1.Feed", "8", "3", "45", "2", "30", "4"},
};

const char* kNewRows =
    "SELECT var_name, offset_or_bitno, abs_min, abs_max, min, max, pass FROM PRESET_DEFS "
    "ORDER BY ID";

const std::vector<Column> kRenameColumns = {{"old_var_name", "TEXT(255)"},
                                            {"new_var_name", "TEXT(255)"},
                                            {"old_offset_or_bitno", "LONG"},
                                            {"new_offset_or_bitno", "LONG"}};

Table renames(Rows rows) { return {"Source_RENAMES", kRenameColumns, std::move(rows)}; }

// A silent project with machine Press1 (VISIWIN32 naming), the new template with the rename
// tables given, and the old rows; the program linked into its component folder.
struct RenameProject {
  explicit RenameProject(const std::vector<Table>& rename_tables = {}) {
    project.program_ini({"Press1"});
    project.cfg({.for_machine = {{1, "true"}}});
    std::vector<Table> source = {
        testing_support::source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"},
                                      {"VISIWINSTUDIO", "Ch1.###machine.###Var_Name", "1"}}),
        testing_support::preset_table("Source_PRESET_DEFS", kTemplate)};
    source.insert(source.end(), rename_tables.begin(), rename_tables.end());
    project.source_mdb(source);
    project.component_mdb({testing_support::preset_table("PRESET_DEFS", kOldRows)});
    fs::path program = project.drives.host(HmiProject::kComponentDir) / "Quendrel_Config";
    fs::create_symlink(testing_support::built_program(), program);
    start.program = program;
    start.removed = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    start.working_directory = project.drives.host(HmiProject::kProjectDir);
  }

  ProcessRun run(std::vector<std::string> arguments) {
    start.arguments = std::move(arguments);
    return testing_support::run_process(start);
  }
  ProcessRun run_silent() { return run({"/EXTERNAL=SILENT"}); }

  std::string report() const {
    return project.drives.read("C:\\HMI\\Line1\\Quendrel_Takeover.txt");
  }
  std::string component_bytes() const { return project.drives.read(HmiProject::kComponentMdb); }

  HmiProject project{RunMode::Silent};
  ProcessStart start;
};

// The rows of a report section: the tab-separated lines after the line `header`.
std::vector<std::string> section(const std::string& text, const std::string& header) {
  std::vector<std::string> lines;
  size_t at = text.find("\n" + header + "\n");
  if (at == std::string::npos) return lines;
  at += header.size() + 2;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    if (line.find('\t') == std::string::npos) break;
    lines.push_back(line);
  }
  return lines;
}

std::string without_cr(std::string text) {
  std::erase(text, '\r');
  return text;
}

// A rename table line "old\tnew\told offset\tnew offset" as a row of Source_RENAMES.
testing_support::Row row_of(const std::string& line) {
  testing_support::Row row;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    row.push_back(line.substr(start, tab - start));
  row.push_back(line.substr(start));
  return row;
}

class RenameTable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::built_program().empty())
      GTEST_SKIP() << "QUENDREL_TEST_BIN_DIR is not set (run through ctest)";
  }
};

TEST_F(RenameTable, ARenamedAndAMovedPresetTakeTheirOldValuesAlong) {
  RenameProject p({renames(
      {{"Speed", "Velocity", std::nullopt, std::nullopt}, {"pressure", "Pressure", "4", "12"}})});
  const std::string carried_header =
      "machine_type\told var_name\told offset_or_bitno\tnew var_name\tnew "
      "offset_or_bitno\tabs_min\tabs_max\tmin\tmax\tpass";
  const std::vector<std::string> carried = {
      "Press1\tCh1.Press1.Speed\t0\tPress1.Velocity\t0\t1\t99\t20\t80\t7",
      "Press1\tPress1.Pressure\t4\tPress1.Pressure\t12\t2\t240\t6\t190\t5"};
  // The dry run prints what the table would carry over, and changes nothing.
  const std::string before = p.component_bytes();
  ProcessRun dry = p.run({"--dry-run", "/EXTERNAL=SILENT"});
  EXPECT_EQ(dry.status, exitstatus::kDone) << dry.error_output;
  EXPECT_EQ(section(without_cr(dry.output), carried_header), carried) << dry.output;
  EXPECT_EQ(p.component_bytes(), before);

  ProcessRun run = p.run_silent();
  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kDone) << run.error_output << p.project.error_log();
  EXPECT_EQ(p.project.rows(HmiProject::kComponentMdb, kNewRows), kCarriedOver);
  const std::string report = without_cr(p.report());
  EXPECT_NE(report.find("Old rows: 3; new rows: 3; carried over: 3; dropped: 0;"),
            std::string::npos)
      << report;
  EXPECT_EQ(section(report, carried_header), carried) << report;
  EXPECT_EQ(report.find("Suggested rename table rows"), std::string::npos) << report;
}

TEST_F(RenameTable, WithoutTheTableTheDryRunSuggestsTheLinesThatCarryTheValuesOver) {
  RenameProject p;
  const std::string before = p.component_bytes();
  ProcessRun dry = p.run({"--dry-run", "/EXTERNAL=SILENT"});

  ASSERT_TRUE(dry.exited) << dry.error_output;
  EXPECT_EQ(dry.status, exitstatus::kDone) << dry.error_output;
  EXPECT_EQ(p.component_bytes(), before);
  const std::string printed = without_cr(dry.output);
  EXPECT_NE(printed.find("carried over: 1; dropped: 2;"), std::string::npos) << printed;
  EXPECT_EQ(
      section(printed, "machine_type\tvar_name\toffset_or_bitno\tabs_min\tabs_max\tmin\tmax\tpass")
          .size(),
      2u)
      << printed;
  const std::vector<std::string> suggested =
      section(printed, "old_var_name\tnew_var_name\told_offset_or_bitno\tnew_offset_or_bitno");
  ASSERT_EQ(suggested,
            (std::vector<std::string>{"Speed\tVelocity\t0\t0", "Pressure\tPressure\t4\t12"}))
      << printed;
  EXPECT_EQ(printed.find("Carried over by the rename table"), std::string::npos) << printed;

  // The suggested lines, copied into the template's rename table, carry the values over.
  Rows lines;
  for (const std::string& line : suggested) lines.push_back(row_of(line));
  RenameProject again({renames(lines)});
  ProcessRun run = again.run_silent();
  EXPECT_EQ(run.status, exitstatus::kDone) << run.error_output << again.project.error_log();
  EXPECT_EQ(again.project.rows(HmiProject::kComponentMdb, kNewRows), kCarriedOver);
}

TEST_F(RenameTable, AnEmptyTableChangesNothingOfTheRun) {
  RenameProject without;
  RenameProject empty({renames({})});
  for (RenameProject* p : {&without, &empty}) {
    ProcessRun run = p->run_silent();
    EXPECT_EQ(run.status, exitstatus::kDone) << run.error_output;
  }
  EXPECT_EQ(empty.project.rows(HmiProject::kComponentMdb, "PRESET_DEFS"),
            without.project.rows(HmiProject::kComponentMdb, "PRESET_DEFS"));
  // The same report, but for the moment it was written; the empty table carried nothing.
  auto masked = [](const RenameProject& p) {
    std::string report = without_cr(p.report());
    return report.substr(report.find("\nOld rows:"));
  };
  EXPECT_EQ(masked(empty), masked(without));
}

// A rename table that cannot be used: the failure names the row (or column), none of the table
// is used, and the component database is kept as it was.
TEST_F(RenameTable, ABadTableIsRefusedAndTheComponentDatabaseKept) {
  struct Case {
    const char* what;
    std::vector<Table> tables;
    const char* reported;
    std::string then_sql = "";  // run on the template afterwards
  };
  const std::optional<std::string> none;
  const std::vector<Case> cases = {
      {"an old name mapped twice",
       {renames({{"Speed", "Velocity", none, none}, {"SPEED", "Feed", "0", none}})},
       "row 2 of Source_RENAMES (\"SPEED\" at 0 -> \"Feed\" at 0) maps an old name that row 1"},
      {"a chain",
       {renames({{"Speed", "Velocity", none, none}, {"Velocity", "Feed", none, none}})},
       "row 1 of Source_RENAMES (\"Speed\" -> \"Velocity\") and row 2 of Source_RENAMES "
       "(\"Velocity\" -> \"Feed\") form a chain"},
      {"a cycle",
       {renames({{"Feed", "Velocity", none, none}, {"Velocity", "Feed", none, none}})},
       "form a cycle"},
      {"a name mapped to itself",
       {renames({{"Pressure", "Pressure", "12", none}})},
       "row 1 of Source_RENAMES (\"Pressure\" at 12 -> \"Pressure\" at 12) maps a name to itself"},
      {"a new name the template does not hold",
       {renames({{"Speed", "Velocty", none, none}})},
       "row 1 of Source_RENAMES (\"Speed\" -> \"Velocty\"): the template Source_PRESET_DEFS holds "
       "no preset named \"Velocty\""},
      {"a new offset the template does not hold",
       {renames({{"Pressure", "Pressure", "4", "13"}})},
       "holds no preset named \"Pressure\" at 13"},
      {"an empty old name",
       {renames({{"Speed", "Velocity", none, none}, {none, "Feed", none, none}})},
       "row 2 of Source_RENAMES: its old_var_name is empty"},
      {"an offset that is no whole number",
       {renames({{"Pressure", "Pressure", "4", "12"}})},
       "row 1 of Source_RENAMES: its old_offset_or_bitno \"4.5\" is no whole number",
       "UPDATE Source_RENAMES SET old_offset_or_bitno = 4.5"},
      {"a name column of a number kind",
       {Table{"Source_RENAMES",
              {{"old_var_name", "LONG"}, {"new_var_name", "TEXT(255)"}},
              {{"1", "Velocity"}}}},
       "its column old_var_name is of the kind"},
      {"an offset column of a text kind",
       {Table{"Source_RENAMES",
              {{"old_var_name", "TEXT(255)"},
               {"new_var_name", "TEXT(255)"},
               {"new_offset_or_bitno", "TEXT(20)"}},
              {{"Speed", "Velocity", "0"}}}},
       "its column new_offset_or_bitno is of the kind"},
      {"a missing column",
       {Table{"Source_RENAMES", {{"old_var_name", "TEXT(255)"}}, {{"Speed"}}}},
       "Source_RENAMES has no column new_var_name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenameProject p(c.tables);
    if (!c.then_sql.empty())
      testing_support::exec_sql(p.project.drives.host(HmiProject::kSourceMdb), c.then_sql);
    const std::string before = p.component_bytes();
    ProcessRun run = p.run_silent();
    ASSERT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(run.status, exitstatus::kDoneWithFailures) << run.error_output;
    EXPECT_EQ(p.component_bytes(), before);
    const std::string logs = p.project.error_log() + p.project.fault_log();
    EXPECT_NE(logs.find(c.reported), std::string::npos) << logs;
  }
}

}  // namespace
