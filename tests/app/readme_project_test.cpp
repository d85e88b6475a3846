// A project made by hand from the README's "Making a project by hand" alone: its table of INI
// entries gives the INI files, its table of template columns the component source database.
// The built program must run on that project silently and generate the sample preset, so the
// README cannot drift from what the program reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "support/db_fixture.h"
#include "support/program_process.h"
#include "support/project_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HmiProject;
using testing_support::ProcessRun;
using testing_support::ProcessStart;
using testing_support::Rows;
using testing_support::RunMode;

using TableRow = std::vector<std::string>;

std::string readme_text() {
  std::ifstream in(QUENDREL_README, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The cells of a Markdown table line, trimmed; a line that is no table row gives none.
TableRow cells_of(const std::string& line) {
  if (line.size() < 2 || line.front() != '|' || line.back() != '|') return {};
  TableRow cells;
  std::stringstream row(line.substr(1, line.size() - 2));
  for (std::string cell; std::getline(row, cell, '|');) {
    size_t first = cell.find_first_not_of(' ');
    size_t last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return cells;
}

// The body rows of the table in `section` whose header starts with `first_heading`.
std::vector<TableRow> table_in(const std::string& readme, const std::string& section,
                               const std::string& first_heading) {
  size_t start = readme.find("\n## " + section + "\n");
  if (start == std::string::npos) return {};
  size_t end = readme.find("\n## ", start + 1);
  std::stringstream lines(readme.substr(start, end - start));
  std::vector<TableRow> rows;
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    TableRow cells = cells_of(line);
    if (!inside) {
      inside = !cells.empty() && cells[0] == first_heading;
      continue;
    }
    if (cells.empty()) break;
    if (cells[0].starts_with("---")) continue;
    rows.push_back(cells);
  }
  return rows;
}

// The first `code` span of a cell ("`NameM1` .. `NameM5`" -> "NameM1"); the cell as it is when
// it has none.
std::string code_of(const std::string& cell) {
  size_t open = cell.find('`');
  if (open == std::string::npos) return cell;
  return cell.substr(open + 1, cell.find('`', open + 1) - open - 1);
}

// Machine number N of the table made 1, for names such as MachineN and ForMachineN.
std::string machine_1(std::string name) {
  if (name.ends_with("N")) name.back() = '1';
  return name;
}

// <project>\parameter\Program.ini -> the project's Windows path.
std::string project_path(const std::string& readme_path) {
  const std::string prefix = "<project>";
  EXPECT_EQ(readme_path.rfind(prefix, 0), 0u) << readme_path;
  return HmiProject::kProjectDir + readme_path.substr(prefix.size());
}

std::string sql_text(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

class ReadmeProject : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::built_program().empty())
      GTEST_SKIP() << "QUENDREL_TEST_BIN_DIR is not set (run through ctest)";
    readme_ = readme_text();
    ASSERT_FALSE(readme_.empty()) << QUENDREL_README;
  }

  // Every INI entry with a sample value, written as a hand would write it.
  void write_ini_files() {
    std::vector<TableRow> entries = table_in(readme_, "Making a project by hand", "File");
    ASSERT_GE(entries.size(), 8u);
    std::map<std::string, std::map<std::string, std::string>> files;  // path -> section -> text
    for (const TableRow& entry : entries) {
      ASSERT_EQ(entry.size(), 6u) << entry[0];
      const std::string& sample = entry[4];
      if (sample.starts_with("(written")) continue;
      std::string value = sample == "(empty)" ? "" : code_of(sample);
      files[project_path(code_of(entry[0]))][machine_1(code_of(entry[1]))] +=
          machine_1(code_of(entry[2])) + "=" + value + "\r\n";
    }
    for (const auto& [path, sections] : files) {
      std::string text;
      for (const auto& [section, lines] : sections)
        text.append("[").append(section).append("]\r\n").append(lines);
      project_.drives.write(path, text);
    }
  }

  // The template tables with one row of sample values, declared with the table's kinds.
  void write_source_database() {
    std::vector<TableRow> columns = table_in(readme_, "Making a project by hand", "Table");
    ASSERT_GE(columns.size(), 18u);
    std::map<std::string, std::pair<std::string, std::string>> tables;  // name -> columns, values
    std::vector<std::string> order;
    for (const TableRow& column : columns) {
      ASSERT_EQ(column.size(), 5u) << column[0];
      std::string table = code_of(column[0]);
      std::string kind = code_of(column[2]);
      if (kind.starts_with("TEXT")) kind += " COLLATE NOCASE";
      if (!tables.contains(table)) order.push_back(table);
      auto& [declaration, values] = tables[table];
      declaration += (declaration.empty() ? "" : ", ") + ("\"" + code_of(column[1]) + "\" ") + kind;
      values += (values.empty() ? "" : ", ") + sql_text(code_of(column[3]));
    }
    std::string sql;
    for (const std::string& table : order) {
      sql += "CREATE TABLE \"" + table + "\" (" + tables[table].first + ");\n";
      sql += "INSERT INTO \"" + table + "\" VALUES (" + tables[table].second + ");\n";
    }
    testing_support::exec_sql(project_.drives.host(HmiProject::kSourceMdb), sql);
  }

  std::string readme_;
  HmiProject project_{RunMode::Silent};
};

TEST_F(ReadmeProject, TheProgramRunsOnAProjectMadeFromTheReadmeAlone) {
  write_ini_files();
  write_source_database();
  fs::path program = project_.drives.host(HmiProject::kComponentDir) / "Quendrel_Config";
  fs::create_symlink(testing_support::built_program(), program);

  ProcessStart start;
  start.program = program;
  start.arguments = {"/EXTERNAL=SILENT"};
  start.removed = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  start.working_directory = project_.drives.host(HmiProject::kProjectDir);
  ProcessRun run = testing_support::run_process(start);

  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kDone) << run.error_output << project_.fault_log();
  EXPECT_EQ(project_.error_log(), "");
  EXPECT_EQ(project_.fault_log(), "");
  // The sample row of the template, generated for machine 1 by the VISIWIN32 pattern.
  EXPECT_EQ(project_.rows(HmiProject::kComponentMdb,
                          "SELECT machine_type, var_name, text FROM PRESET_DEFS ORDER BY ID"),
            (Rows{{"Press1", "Press1.Cycle_Time", "Cycle time of Press1"}}));
  EXPECT_NE(project_.drives.read(HmiProject::kCfg).find("[Info]\r\nS_Prog=1.0.1 - Standalone"),
            std::string::npos);
}

}  // namespace
