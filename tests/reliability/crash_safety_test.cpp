// A run killed at any moment leaves every database sound, and the next run repairs everything.
//
// The program runs silently on a project with a few thousand presets and is killed with SIGKILL
// at random moments, many times (QUENDREL_CRASH_KILLS, 20 by default; QUENDREL_CRASH_SEED repeats
// a series). After each kill the files are looked at as another tool would find them:
// - the component database opens, passes SQLite's integrity check and is either the file before
//   the run, the file a complete run leaves, or the file before the run with only the changes
//   the run makes to it on purpose before the final copy (the old category column renamed, old
//   names switched to the project's naming), every old row still holding its values;
// - the templates of the component source database are unchanged.
// Then the program runs again to its end and must leave exactly what a run that was never
// interrupted leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "reliability/program_on_project.h"
#include "support/db_fixture.h"

namespace reliability {
namespace {

using testing_support::Column;
using testing_support::preset_table;
using testing_support::Rows;
using testing_support::source_defs;
using testing_support::Table;

constexpr int kPresets = 3000;

int env_number(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

std::string n(int i) { return std::to_string(i); }

// The template: one preset per row, on machine "###machine".
Rows template_rows() {
  Rows rows;
  for (int i = 1; i <= kPresets; ++i) {
    rows.push_back({n(i), "###machine", "REAL", "1", "Var" + n(i), n(i % 7), "False", n(i % 16),
                    "Value " + n(i) + " of ###machine", "Page" + n(i % 10), "0", "1000", "10",
                    "900", "1"});
  }
  return rows;
}

// The previous run's table, with the machine's own limits and passwords, the category column
// still under its old name, and every second preset named the VISIWINSTUDIO way (Press1_VarN)
// while the project uses VISIWIN32 naming (Press1.VarN).
Table old_table() {
  std::vector<Column> columns = testing_support::preset_columns();
  columns[5].name = "CATEGORIE";
  Rows rows;
  for (int i = 1; i <= kPresets; ++i) {
    std::string name = (i % 2 == 0 ? "Press1_Var" : "Press1.Var") + n(i);
    rows.push_back({n(i), "Press1", "REAL", "1", name, n(i % 7), "False", n(i % 16),
                    "Value " + n(i) + " of Press1", "Page" + n(i % 10), n(i), n(2000 + i),
                    n(100 + i), n(1500 + i), n(i % 9)});
  }
  return Table{"PRESET_DEFS", columns, rows};
}

// The component database with only the changes a run makes to it before the final copy:
// some, all or none of them, in any combination that keeps every row's values.
bool is_adjusted_old_database(const fs::path& path, const Table& before, std::string& why) {
  std::vector<Column> columns = testing_support::read_columns(path, "PRESET_DEFS");
  if (columns.size() != before.columns.size()) {
    why = "the old table has " + n(static_cast<int>(columns.size())) + " columns";
    return false;
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    bool renamed = c == 5 && columns[c].name == "category_id";
    if (columns[c].name != before.columns[c].name && !renamed) {
      why = "column " + columns[c].name + " where " + before.columns[c].name + " stood";
      return false;
    }
  }
  Rows rows = testing_support::read_rows(path, "PRESET_DEFS");
  if (rows.size() != before.rows.size()) {
    why = "the old table has " + n(static_cast<int>(rows.size())) + " rows";
    return false;
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (rows[r][c] == before.rows[r][c]) continue;
      // Only a name switched to the project's naming may differ.
      std::string old_name = before.rows[r][c].value_or("");
      std::string switched = old_name;
      if (size_t at = switched.find('_'); at != std::string::npos) switched[at] = '.';
      if (c == 4 && rows[r][c] == switched) continue;
      why = "row " + n(static_cast<int>(r + 1)) + " column " + before.columns[c].name + " is " +
            rows[r][c].value_or("(null)") + ", was " + old_name;
      return false;
    }
  }
  return true;
}

// Copies the files of a folder (with any journal SQLite left beside a database), so that they
// can be looked at without changing what the next run finds.
void snapshot(const fs::path& folder, const fs::path& into) {
  fs::remove_all(into);
  fs::create_directories(into);
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && !entry.is_symlink()) {
      fs::copy_file(entry.path(), into / entry.path().filename());
    }
  }
}

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    RELIABILITY_NEEDS_PROGRAM();
    p_.project.program_ini({"Press1"});
    p_.project.cfg({.for_machine = {{1, "true"}}});
    p_.project.source_mdb({source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"},
                                        {"VISIWINSTUDIO", "###machine_###Var_Name", "1"}}),
                           preset_table("Source_PRESET_DEFS", template_rows())});
    p_.project.component_mdb({old_table_});
    drive_ = p_.project.drives.root('C');
    pristine_ = p_.project.drives.base() / "pristine";
    fs::copy(drive_, pristine_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // Puts the project back as it was before the first run.
  void restore() {
    fs::remove_all(drive_);
    fs::copy(pristine_, drive_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  std::string dump(const std::string& windows_path) const {
    return RawDatabase(p_.host(windows_path)).dump();
  }
  std::string templates(const fs::path& source) const {
    RawDatabase db(source);
    return db.query("SELECT * FROM Source_DEFS ORDER BY rowid") +
           db.query("SELECT * FROM Source_PRESET_DEFS ORDER BY rowid");
  }

  ProgramOnProject p_;
  Table old_table_ = old_table();
  fs::path drive_;
  fs::path pristine_;
};

TEST_F(CrashSafety, KilledRunsNeverCostData) {
  const int kills = env_number("QUENDREL_CRASH_KILLS", 20);
  const unsigned seed = static_cast<unsigned>(
      env_number("QUENDREL_CRASH_SEED", static_cast<int>(std::random_device{}())));
  std::cout << "crash safety: " << kills << " kills, QUENDREL_CRASH_SEED=" << seed << "\n";

  const fs::path component_mdb = p_.host(HmiProject::kComponentMdb);
  const std::string before = dump(HmiProject::kComponentMdb);
  const std::string source_templates = templates(p_.host(HmiProject::kSourceMdb));

  // A run that is never interrupted: what every completed run must leave, and how long it takes.
  auto started = std::chrono::steady_clock::now();
  ProcessRun reference_run = testing_support::run_process(p_.silent_start());
  auto duration = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(reference_run.exited) << reference_run.error_output;
  ASSERT_EQ(reference_run.status, exitstatus::kDone) << p_.project.error_log();
  const std::string reference = dump(HmiProject::kComponentMdb);
  const std::string reference_cfg = p_.project.drives.read(HmiProject::kCfg);
  ASSERT_NE(reference, before);
  // A second run on its own result changes nothing: a run after a kill that came after the final
  // copy must end there too.
  ASSERT_EQ(testing_support::run_process(p_.silent_start()).status, exitstatus::kDone);
  ASSERT_EQ(dump(HmiProject::kComponentMdb), reference);

  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
  int found_before = 0, found_adjusted = 0, found_after = 0, not_killed = 0;
  const fs::path look = p_.project.drives.base() / "look";
  for (int k = 0; k < kills; ++k) {
    restore();
    ProcessStart start = p_.silent_start();
    start.kill_after = std::chrono::microseconds(moment(random));
    ProcessRun killed = testing_support::run_process(start);
    SCOPED_TRACE("kill " + n(k + 1) + " after " + n(static_cast<int>(start.kill_after->count())) +
                 " us");
    if (!killed.killed) {
      ASSERT_TRUE(killed.exited) << killed.error_output;
      ++not_killed;
    }

    snapshot(component_mdb.parent_path(), look);
    const fs::path mdb = look / component_mdb.filename();
    ASSERT_EQ(integrity(mdb), "ok");
    std::string now = RawDatabase(mdb).dump();
    std::string why;
    if (now == before) {
      ++found_before;
    } else if (now == reference) {
      ++found_after;
    } else if (is_adjusted_old_database(mdb, old_table_, why)) {
      ++found_adjusted;
    } else {
      FAIL() << "the component database is none of the expected states: " << why;
    }
    const fs::path source = look / p_.host(HmiProject::kSourceMdb).filename();
    ASSERT_EQ(integrity(source), "ok");
    ASSERT_EQ(templates(source), source_templates);

    // The next run completes and leaves what an uninterrupted run leaves.
    ProcessRun next = testing_support::run_process(p_.silent_start());
    ASSERT_TRUE(next.exited) << next.error_output;
    ASSERT_EQ(next.status, exitstatus::kDone) << p_.project.error_log();
    ASSERT_EQ(integrity(component_mdb), "ok");
    ASSERT_EQ(dump(HmiProject::kComponentMdb), reference);
    ASSERT_EQ(templates(p_.host(HmiProject::kSourceMdb)), source_templates);
    ASSERT_EQ(p_.project.drives.read(HmiProject::kCfg), reference_cfg);
  }
  std::cout << "crash safety: after " << kills << " kills the component database was the old one "
            << found_before << " times, the old one with the run's own adjustments "
            << found_adjusted << " times, the new one " << found_after << " times (" << not_killed
            << " runs ended before their kill)\n";
}

}  // namespace
}  // namespace reliability
