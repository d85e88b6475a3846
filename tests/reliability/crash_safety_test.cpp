// A run killed at any moment leaves every database sound, and the next run repairs everything.
//
// The program runs silently on a project with a few thousand presets and is killed with SIGKILL
// (and, in a second series, stopped with SIGTERM or SIGINT, after which no temporary file may be
// left) at random moments, many times (QUENDREL_CRASH_KILLS, 20 by default; QUENDREL_CRASH_SEED
// repeats a series). After each kill the files are looked at as another tool would find them:
// - the component database opens, passes SQLite's integrity check and is either the file before
//   the run, the file a complete run leaves, or the file before the run with only the changes
//   the run makes to it on purpose before the final copy (the old category column renamed, old
//   names switched to the project's naming), every old row still holding its values;
// - the templates of the component source database are unchanged.
// Then the program runs again to its end and must leave exactly what a run that was never
// interrupted leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

  // Runs the program once to its end: what every completed run must leave, and how long a run
  // takes. A second run on its own result changes nothing: a run after a stop that came after
  // the final copy must end there too.
  void reference_run() {
    before_ = dump(HmiProject::kComponentMdb);
    source_templates_ = templates(p_.host(HmiProject::kSourceMdb));
    auto started = std::chrono::steady_clock::now();
    ProcessRun run = testing_support::run_process(p_.silent_start());
    duration_ = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(run.exited) << run.error_output;
    ASSERT_EQ(run.status, exitstatus::kDone) << p_.project.error_log();
    reference_ = dump(HmiProject::kComponentMdb);
    reference_cfg_ = p_.project.drives.read(HmiProject::kCfg);
    ASSERT_NE(reference_, before_);
    ASSERT_EQ(testing_support::run_process(p_.silent_start()).status, exitstatus::kDone);
    ASSERT_EQ(dump(HmiProject::kComponentMdb), reference_);
  }

  // Starts a run from the project as it was before the first run and stops it with the signal at
  // a random moment of a run's length; then looks at what it left as another tool would find it
  // and lets the next run complete. Counts which state the component database was found in.
  void stop_and_check(std::mt19937& random, int signal_number) {
    restore();
    ProcessStart start = p_.silent_start();
    start.kill_after = std::chrono::microseconds(
        std::uniform_int_distribution<int64_t>(0, duration_.count())(random));
    start.kill_signal = signal_number;
    ProcessRun stopped = testing_support::run_process(start);
    SCOPED_TRACE("signal " + n(signal_number) + " after " +
                 n(static_cast<int>(start.kill_after->count())) + " us");
    if (!stopped.killed) {
      ASSERT_TRUE(stopped.exited) << stopped.error_output;
      ++not_killed_;
    }

    const fs::path component_mdb = p_.host(HmiProject::kComponentMdb);
    if (signal_number != SIGKILL) {
      // A run ended by a signal it can handle removes the temporary files it was writing.
      for (const char* folder : {HmiProject::kComponentDir, "C:\\HMI\\Line1\\parameter"}) {
        for (const fs::directory_entry& e : fs::directory_iterator(p_.host(folder)))
          ASSERT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
      }
    }
    const fs::path look = p_.project.drives.base() / "look";
    snapshot(component_mdb.parent_path(), look);
    const fs::path mdb = look / component_mdb.filename();
    ASSERT_EQ(integrity(mdb), "ok");
    std::string now = RawDatabase(mdb).dump();
    std::string why;
    if (now == before_) {
      ++found_before_;
    } else if (now == reference_) {
      ++found_after_;
    } else if (is_adjusted_old_database(mdb, old_table_, why)) {
      ++found_adjusted_;
    } else {
      FAIL() << "the component database is none of the expected states: " << why;
    }
    const fs::path source = look / p_.host(HmiProject::kSourceMdb).filename();
    ASSERT_EQ(integrity(source), "ok");
    ASSERT_EQ(templates(source), source_templates_);

    // The next run completes and leaves what an uninterrupted run leaves, and no temporary file.
    ProcessRun next = testing_support::run_process(p_.silent_start());
    ASSERT_TRUE(next.exited) << next.error_output;
    ASSERT_EQ(next.status, exitstatus::kDone) << p_.project.error_log();
    ASSERT_EQ(integrity(component_mdb), "ok");
    ASSERT_EQ(dump(HmiProject::kComponentMdb), reference_);
    ASSERT_EQ(templates(p_.host(HmiProject::kSourceMdb)), source_templates_);
    ASSERT_EQ(p_.project.drives.read(HmiProject::kCfg), reference_cfg_);
    for (const fs::directory_entry& e : fs::directory_iterator(component_mdb.parent_path()))
      ASSERT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }

  void print_counts(const std::string& what) const {
    std::cout << "crash safety: after " << what << " the component database was the old one "
              << found_before_ << " times, the old one with the run's own adjustments "
              << found_adjusted_ << " times, the new one " << found_after_ << " times ("
              << not_killed_ << " runs ended before their signal)\n";
  }

  std::string before_, reference_, reference_cfg_, source_templates_;
  std::chrono::microseconds duration_{0};
  int found_before_ = 0, found_adjusted_ = 0, found_after_ = 0, not_killed_ = 0;
};

unsigned series_seed() {
  return static_cast<unsigned>(
      env_number("QUENDREL_CRASH_SEED", static_cast<int>(std::random_device{}())));
}

TEST_F(CrashSafety, KilledRunsNeverCostData) {
  const int kills = env_number("QUENDREL_CRASH_KILLS", 20);
  const unsigned seed = series_seed();
  std::cout << "crash safety: " << kills << " kills, QUENDREL_CRASH_SEED=" << seed << "\n";
  ASSERT_NO_FATAL_FAILURE(reference_run());
  std::mt19937 random(seed);
  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + n(k + 1));
    ASSERT_NO_FATAL_FAILURE(stop_and_check(random, SIGKILL));
  }
  print_counts(n(kills) + " kills");
}

// SIGTERM (a shutdown, a service manager) and SIGINT (Ctrl+C) end a run as safely as a kill,
// and the run removes the temporary file of a replace it was in the middle of.
TEST_F(CrashSafety, TerminatedAndInterruptedRunsNeverCostDataNorLeaveTemporaryFiles) {
  const int stops = env_number("QUENDREL_CRASH_KILLS", 20);
  const unsigned seed = series_seed();
  std::cout << "crash safety: " << stops << " SIGTERM/SIGINT stops, QUENDREL_CRASH_SEED=" << seed
            << "\n";
  ASSERT_NO_FATAL_FAILURE(reference_run());
  std::mt19937 random(seed);
  for (int k = 0; k < stops; ++k) {
    SCOPED_TRACE("stop " + n(k + 1));
    ASSERT_NO_FATAL_FAILURE(stop_and_check(random, k % 2 == 0 ? SIGTERM : SIGINT));
  }
  print_counts(n(stops) + " SIGTERM/SIGINT stops");
}

}  // namespace
}  // namespace reliability
