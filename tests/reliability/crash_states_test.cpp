// Every state a power cut may leave of a run keeps the machine's values. A silent run is recorded
// at the system-call level and replayed onto a copy of the tree it started from (crash_states.h),
// and every state a crash may leave is checked under the two models there: the first k changes
// made, for every k; and any combination of at most kMostLost (QUENDREL_CRASH_LOST) of the
// changes not yet flushed lost, and all of them lost at once. In each state:
//   - the component database opens clean (PRAGMA integrity_check, a hot journal played back as
//     any program opening it plays it) and holds the old PRESET_DEFS or the whole new one;
//   - Quendrel.cfg, the takeover report and the language file are each old or new, byte for byte;
//   - whenever the new database is in place, the history holds the replaced one (by its rows,
//     whatever its entry is named), and a converted Access original is kept beside it;
//   - the next run ends with status 0 and gives the clean run's result, leaving no temporary file
//     or journal, and the history still holds the machine's old values.
// Runs are recorded on a memory file system where there is one (/dev/shm): the test runs the
// program once per distinct state, and a flush there costs nothing.
#include "reliability/crash_states.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "reliability/program_on_project.h"
#include "support/ci.h"
#include "support/temp_drive.h"

namespace reliability {
namespace {

using crash::Change;
using crash::CrashState;
using crash::FileTree;
using testing_support::in_ci;

// How many of the changes not yet durable one crash state loses at most (any combination of up
// to this many, and all of them at once). QUENDREL_CRASH_LOST sets another bound.
constexpr int kMostLost = 2;

// Paths below the drive C: the project is C:\HMI\Line1, as the sample's own files name it.
const char* kProject = "HMI/Line1";
const char* kComponentFolder = "HMI/Line1/Quendrel";
const char* kComponentDb = "HMI/Line1/Quendrel/Quendrel.mdb";
const char* kCfg = "HMI/Line1/Quendrel/Quendrel.cfg";
const char* kReport = "HMI/Line1/Quendrel_Takeover.txt";
const char* kLanguageFile = "HMI/Line1/Quendrel/Quendrel_Config.ini";
const char* kHistory = "HMI/Line1/Quendrel/History";

// A program built with the sanitizers starts some twenty times slower: there, the next run is
// made for every 16th distinct state only (every state is still checked on disk), which keeps
// the sanitizer stage's time near the normal build's. The normal build runs it for every state.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kNextRunEvery = 16;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kNextRunEvery = 16;
#else
constexpr size_t kNextRunEvery = 1;
#endif
#else
constexpr size_t kNextRunEvery = 1;
#endif

int most_lost() {
  const char* text = std::getenv("QUENDREL_CRASH_LOST");
  int bound = text == nullptr ? 0 : std::atoi(text);
  return bound > 0 ? bound : kMostLost;
}

// A scratch folder, on the memory file system where there is one; removed with everything in it.
class Scratch {
 public:
  Scratch() {
    fs::path base =
        ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "quendrel-crash-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void run_sql(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << database << ": " << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// The sample project (examples/hmi_project) as C:\HMI\Line1 on the drive `root`: its databases
// built from their SQL, the built program linked into the component folder.
void lay_out_sample(const fs::path& root) {
  const fs::path project = root / kProject;
  fs::create_directories(project);
  fs::copy(fs::path(QUENDREL_SOURCE_DIR) / "examples" / "hmi_project", project,
           fs::copy_options::recursive);
  for (const char* db : {"Quendrel_Source", "Quendrel"}) {
    const fs::path sql = project / "Quendrel" / (std::string(db) + ".sql");
    run_sql(project / "Quendrel" / (std::string(db) + ".mdb"), testing_support::file_bytes(sql));
    fs::remove(sql);
  }
  fs::create_symlink(testing_support::built_program(), root / kComponentFolder / "Quendrel_Config");
}

// A silent run on the drive `root`, as the HMI starts it.
ProcessStart silent_run(const fs::path& root) {
  ProcessStart start;
  start.program = root / kComponentFolder / "Quendrel_Config";
  start.arguments = {"/EXTERNAL=SILENT"};
  start.variables = {{"QUENDREL_DRIVES", "C=" + root.string()}};
  start.removed = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  start.working_directory = root / kProject;
  return start;
}

// PRESET_DEFS of a database, every value with its kind, after SQLite's own check of the file;
// nullopt (with the reason in `why`) when it does not open clean or has no such table.
std::optional<std::string> preset_table(const fs::path& database, std::string* why = nullptr) {
  auto fail = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  if (!fs::is_regular_file(database)) return fail("not there");
  if (std::string check = integrity(database); check != "ok") return fail(check);
  try {
    std::string rows = RawDatabase(database).query("SELECT * FROM PRESET_DEFS ORDER BY rowid");
    if (rows.starts_with("error: ")) return fail(rows);
    return rows;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// What the states of one run are checked against.
struct Expected {
  FileTree before;
  FileTree after;
  std::set<std::string> old_tables;  // PRESET_DEFS before the run (an Access file's, converted)
  std::string new_table;             // PRESET_DEFS the run writes
  std::string access_original;       // the component database's bytes when it was an Access file
  bool history = true;               // whether the run keeps the replaced database ([History] Keep)
};

std::optional<std::string> file_in(const FileTree& tree, const std::string& relative) {
  std::string bytes;
  if (!tree.file(relative, bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::string> file_at(const fs::path& path) {
  if (!fs::is_regular_file(fs::symlink_status(path))) return std::nullopt;
  return testing_support::file_bytes(path);
}

// Whether some database in the history holds one of the old tables.
bool history_holds_old(const fs::path& root, const Expected& expected) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(root / kHistory, ec)) {
    if (e.path().extension() != ".mdb") continue;
    std::optional<std::string> table = preset_table(e.path());
    if (table && expected.old_tables.count(*table)) return true;
  }
  return false;
}

std::vector<std::string> leftovers(const fs::path& root) {
  std::vector<std::string> found;
  for (const char* folder : {kProject, kComponentFolder, kHistory}) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(root / folder, ec)) {
      std::string name = e.path().filename().string();
      if (name.ends_with(".tmp") || name.ends_with("-journal") || name.ends_with("-wal"))
        found.push_back(std::string(folder) + "/" + name);
    }
  }
  return found;
}

// The faults of one crash state written out at `root`; none when it keeps every promise.
std::vector<std::string> check_state(const fs::path& root, const Expected& expected,
                                     bool next_run) {
  std::vector<std::string> faults;
  // Each settings file and the report: old or new, byte for byte (a missing one is "not there").
  for (const char* file : {kCfg, kReport, kLanguageFile}) {
    std::optional<std::string> now = file_at(root / file);
    if (now != file_in(expected.before, file) && now != file_in(expected.after, file))
      faults.push_back(std::string(file) + " is neither the old nor the new file");
  }

  // The component database: the Access original as it was, or a database that opens clean with
  // the old or the whole new PRESET_DEFS.
  const fs::path component = root / kComponentDb;
  const bool access_there =
      !expected.access_original.empty() && file_at(component) == expected.access_original;
  bool new_in_place = false;
  if (!access_there) {
    std::string why;
    std::optional<std::string> table = preset_table(component, &why);
    if (!table) {
      faults.push_back(std::string(kComponentDb) + " is no sound database: " + why);
    } else if (*table == expected.new_table) {
      new_in_place = true;
    } else if (!expected.old_tables.count(*table)) {
      faults.push_back(std::string(kComponentDb) + " holds neither the old nor the new rows");
    }
    if (!expected.access_original.empty()) {
      bool kept = false;
      std::error_code ec;
      for (const fs::directory_entry& e : fs::directory_iterator(root / kComponentFolder, ec)) {
        if (e.path().filename().string().starts_with("Quendrel.mdb.access"))
          kept = kept || file_at(e.path()) == expected.access_original;
      }
      if (!kept)
        faults.push_back("the Access original is not kept beside " + std::string(kComponentDb));
    }
  }
  if (expected.history && new_in_place && !expected.old_tables.count(expected.new_table) &&
      !history_holds_old(root, expected))
    faults.emplace_back("the new database is in place, but the history lacks the replaced one");
  if (!faults.empty() || !next_run) return faults;

  // The next run recovers: status 0, the clean run's result, nothing left behind.
  ProcessRun run = testing_support::run_process(silent_run(root));
  if (!run.exited || run.status != 0) {
    faults.push_back("the next run ended with status " + std::to_string(run.status) + ": " +
                     run.error_output +
                     testing_support::file_bytes(root / "HMI/Line1/Z4Rcfglog.txt"));
    return faults;
  }
  if (preset_table(component) != expected.new_table)
    faults.push_back("after the next run, " + std::string(kComponentDb) +
                     " is not the clean result");
  for (const char* file : {kCfg, kLanguageFile}) {
    if (file_at(root / file) != file_in(expected.after, file))
      faults.push_back("after the next run, " + std::string(file) + " is not the clean run's");
  }
  if (expected.history && !history_holds_old(root, expected))
    faults.emplace_back("after the next run, the history lacks the machine's old values");
  for (const std::string& left : leftovers(root))
    faults.push_back("after the next run, " + left + " is left");
  return faults;
}

struct Outcome {
  size_t changes = 0;
  size_t next_runs = 0;
  size_t prefix_states = 0;          // distinct states of model (a)
  size_t lost_states = 0;            // distinct states model (b) adds
  std::vector<std::string> failing;  // one line per failing state
  size_t states() const { return prefix_states + lost_states; }
};

// Writes out and checks every distinct crash state of a list of changes; the next run is made on
// every `next_run_every`th of them (0: on none).
Outcome check_states(const Expected& expected, const std::vector<Change>& changes,
                     size_t next_run_every) {
  Outcome outcome;
  outcome.changes = changes.size();
  crash::Replayer replayer(expected.before, changes);
  std::set<uint64_t> seen;
  Scratch scratch;
  const fs::path root = scratch.path() / "C";
  for (const CrashState& state : crash::crash_states(changes, most_lost())) {
    FileTree tree = replayer.state(state);
    if (!seen.insert(tree.hash()).second) continue;
    const size_t index = outcome.states();
    (state.lost.empty() ? outcome.prefix_states : outcome.lost_states) += 1;
    fs::remove_all(root);
    fs::create_directory(root);
    tree.write_to(root);
    const bool next_run = next_run_every > 0 && index % next_run_every == 0;
    outcome.next_runs += next_run ? 1 : 0;
    std::vector<std::string> faults = check_state(root, expected, next_run);
    if (faults.empty()) continue;
    std::string line = crash::describe(state, changes) + ":";
    for (const std::string& fault : faults) line += "\n    " + fault;
    outcome.failing.push_back(line);
  }
  return outcome;
}

std::string listed(const std::vector<std::string>& lines, size_t most = 20) {
  std::string out;
  for (size_t i = 0; i < lines.size() && i < most; ++i) out += "  " + lines[i] + "\n";
  if (lines.size() > most) out += "  ... and " + std::to_string(lines.size() - most) + " more\n";
  return out;
}

class CrashStates : public ::testing::Test {
 protected:
  void SetUp() override {
    RELIABILITY_NEEDS_PROGRAM();
    if (::access("/usr/bin/strace", X_OK) != 0) {
      if (in_ci()) FAIL() << "strace is not installed (scripts/install-deps installs it)";
      GTEST_SKIP() << "strace is not installed: a run's changes cannot be recorded";
    }
  }

  fs::path drive() const { return scratch_.path() / "C"; }

  // Records one silent run on the drive as it is now, and what its states are checked against.
  // The run itself must end with status 0.
  std::vector<Change> record(Expected& expected) {
    expected.before = FileTree::read_from(drive());
    crash::Recording recording = crash::record_run(silent_run(drive()), drive(), expected.before,
                                                   scratch_.path() / "run.trace");
    EXPECT_TRUE(recording.run.exited && recording.run.status == 0)
        << recording.run.status << " " << recording.run.error_output
        << testing_support::file_bytes(drive() / "HMI/Line1/Z4Rcfglog.txt");
    EXPECT_EQ(recording.faults, std::vector<std::string>{});
    expected.after = recording.after;
    // The replay must reach what the run left on disk, or it replays something else.
    EXPECT_EQ(expected.after.hash(), FileTree::read_from(drive()).hash())
        << "the replay of the trace does not give the tree the run left";
    std::optional<std::string> table = preset_table(drive() / kComponentDb);
    EXPECT_TRUE(table.has_value());
    expected.new_table = table.value_or("");
    return recording.changes;
  }

  void expect_every_state_sound(const char* run, const Expected& expected,
                                const std::vector<Change>& changes) {
    Outcome outcome = check_states(expected, changes, kNextRunEvery);
    std::cout << "[ crash states ] " << run << ": " << outcome.changes << " changes, "
              << outcome.states() << " distinct states (" << outcome.prefix_states
              << " of the first k changes, " << outcome.lost_states << " more with up to "
              << most_lost() << " unflushed changes lost or all of them), " << outcome.next_runs
              << " next runs, " << outcome.failing.size() << " failing\n";
    EXPECT_EQ(outcome.failing.size(), 0u) << listed(outcome.failing);
    EXPECT_GT(outcome.lost_states, 0u) << "no change was ever unflushed: the trace shows nothing";
  }

  Scratch scratch_;
};

TEST_F(CrashStates, EveryStateOfAFirstRunOnTheSampleProjectKeepsTheValues) {
  lay_out_sample(drive());
  Expected expected;
  expected.old_tables = {preset_table(drive() / kComponentDb).value_or("")};
  std::vector<Change> changes = record(expected);
  // The first run makes the history folder.
  ASSERT_EQ(expected.before.find(kHistory), -1);
  ASSERT_NE(expected.after.find(kHistory), -1);
  expect_every_state_sound("the sample project's first run", expected, changes);
}

TEST_F(CrashStates, EveryStateOfARunThatPrunesTheHistoryKeepsTheValues) {
  lay_out_sample(drive());
  // A history that keeps one entry, a first run, and an operator's later change of a limit: the
  // second run keeps the changed database and prunes the first run's entry.
  {
    std::ofstream cfg(drive() / kCfg, std::ios::app | std::ios::binary);
    cfg << "[History]\r\nKeep=1\r\n";
  }
  ProcessRun first = testing_support::run_process(silent_run(drive()));
  ASSERT_TRUE(first.exited && first.status == 0) << first.error_output;
  run_sql(drive() / kComponentDb, "UPDATE PRESET_DEFS SET max = max - 1 WHERE rowid = 1");
  Expected expected;
  expected.old_tables = {preset_table(drive() / kComponentDb).value_or("")};
  std::vector<Change> changes = record(expected);
  ASSERT_EQ(expected.before.names_in(kHistory).size(), expected.after.names_in(kHistory).size());
  ASSERT_NE(expected.before.names_in(kHistory), expected.after.names_in(kHistory));
  expect_every_state_sound("a run that prunes the history", expected, changes);
}

// Without a history nothing else flushes the component folder between the removal of the old
// database's rollback journal and the rename of the new one: the replacement itself must, or a
// crash may bring the journal back beside the new database.
TEST_F(CrashStates, EveryStateOfARunThatKeepsNoHistoryKeepsTheNewDatabaseWhole) {
  lay_out_sample(drive());
  {
    std::ofstream cfg(drive() / kCfg, std::ios::app | std::ios::binary);
    cfg << "[History]\r\nKeep=0\r\n";
  }
  Expected expected;
  expected.history = false;
  expected.old_tables = {preset_table(drive() / kComponentDb).value_or("")};
  std::vector<Change> changes = record(expected);
  ASSERT_EQ(expected.after.find(kHistory), -1);
  expect_every_state_sound("a run that keeps no history (Keep=0)", expected, changes);
}

TEST_F(CrashStates, EveryStateOfARunThatConvertsAnAccessDatabaseKeepsTheValues) {
  const char* fixtures = std::getenv("QUENDREL_ACCESS_FIXTURES");
  const fs::path access = fs::path(fixtures ? fixtures : "") / "project" / "Quendrel_jet3.mdb";
  if (fixtures == nullptr || *fixtures == '\0' || !fs::exists(access))
    GTEST_SKIP() << "QUENDREL_ACCESS_FIXTURES is not set: no Access database to convert";
  lay_out_sample(drive());
  fs::remove(drive() / kComponentDb);
  fs::copy_file(access, drive() / kComponentDb);
  fs::permissions(drive() / kComponentDb, fs::perms::owner_write, fs::perm_options::add);
  Expected expected;
  expected.access_original = testing_support::file_bytes(access);
  // The old rows as the converter makes them of the Access file.
  ProcessStart convert;
  convert.program = testing_support::built_program().parent_path() / "quendrel-import-access";
  convert.arguments = {access.string(), (scratch_.path() / "converted.mdb").string()};
  ProcessRun converted = testing_support::run_process(convert);
  ASSERT_TRUE(converted.exited && converted.status == 0) << converted.error_output;
  expected.old_tables = {preset_table(scratch_.path() / "converted.mdb").value_or("")};
  std::vector<Change> changes = record(expected);
  expect_every_state_sound("a run that converts an Access component database", expected, changes);
}

// The check must fail where a flush is missing: the same recorded run with one flush taken out
// of its trace leaves states where the replaced file is torn (its name in place, its bytes not).
TEST_F(CrashStates, WithoutTheFlushOfAReplacementTheTornStatesAreFound) {
  struct Case {
    const char* flushed;  // the temporary file whose fsync the trace loses
    const char* torn;     // the file the failing states name
  };
  const Case cases[] = {
      {R"(HMI/Line1/Quendrel/\.Quendrel\.mdb\..*\.tmp)", kComponentDb},
      {R"(HMI/Line1/Quendrel/\.Quendrel\.cfg\..*\.tmp)", kCfg},
  };
  lay_out_sample(drive());
  Expected expected;
  expected.old_tables = {preset_table(drive() / kComponentDb).value_or("")};
  const std::vector<Change> changes = record(expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flushed);
    std::vector<Change> doctored;
    size_t dropped = 0;
    for (const Change& change : changes) {
      if (change.kind == Change::Kind::Flush &&
          std::regex_match(change.path, std::regex(c.flushed)))
        ++dropped;
      else
        doctored.push_back(change);
    }
    ASSERT_EQ(dropped, 1u);
    // The torn states show on disk; the next runs are the clean trace's business.
    Outcome outcome = check_states(expected, doctored, 0);
    std::cout << "[ crash states ] without the flush of " << c.flushed << ": " << outcome.states()
              << " distinct states, " << outcome.failing.size() << " failing\n";
    ASSERT_GT(outcome.failing.size(), 0u);
    size_t naming = 0;
    for (const std::string& line : outcome.failing)
      naming += line.find(std::string(c.torn) + " is") != std::string::npos ? 1 : 0;
    EXPECT_EQ(naming, outcome.failing.size()) << listed(outcome.failing);
  }
}

}  // namespace
}  // namespace reliability
