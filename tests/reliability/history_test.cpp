// The history of replaced component databases, through the built program: a run that drops
// values and the --restore that brings them back, --history's list, Keep, and a history folder
// that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "platform/file_names.h"
#include "reliability/program_on_project.h"
#include "reliability/tree_snapshot.h"
#include "support/db_fixture.h"
#include "support/fixed_time.h"
#include "support/other_program.h"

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

// The template of a run: one preset, named `name`.
void set_template(const ProgramOnProject& p, const std::string& name) {
  p.project.source_mdb({source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
                        preset_table("Source_PRESET_DEFS", {preset("###machine", name, "0")})});
}

// A template that renamed the preset the machine has a value for: a run drops that value.
void set_up_project(const ProgramOnProject& p, const std::string& more_cfg) {
  p.project.program_ini({"Press1"});
  p.project.cfg({.for_machine = {{1, "true"}}, .more = more_cfg});
  set_template(p, "Renamed");
  p.project.component_mdb({preset_table("PRESET_DEFS", {preset("Press1", "Press1.Old", "7")})});
}

ProcessRun run_on(const ProgramOnProject& p, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& variables = {}) {
  ProcessStart start = p.silent_start();
  start.arguments = arguments;
  start.variables = variables;
  return testing_support::run_process(start);
}

// Whether a file name is one the history makes for its entries.
bool own_name(const std::string& name) {
  return quendrel::parse_history_file_name(name).has_value();
}

// The history's own entries (regular files of its names): name and bytes.
std::map<std::string, std::string> own_entries(const fs::path& history) {
  std::map<std::string, std::string> entries;
  if (!fs::exists(history)) return entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(history)) {
    const std::string name = entry.path().filename().string();
    if (own_name(name) && entry.symlink_status().type() == fs::file_type::regular)
      entries[name] = testing_support::file_bytes(entry.path());
  }
  return entries;
}

// The databases among them, oldest first (by entry name: "X.mdb" comes before "X-02.mdb").
std::vector<std::string> own_databases(const fs::path& history) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : own_entries(history))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".mdb")
      names.push_back(name.substr(0, name.size() - 4));
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name += ".mdb";
  return names;
}

bool history_holds(const fs::path& history, const std::string& bytes) {
  for (const auto& [name, content] : own_entries(history))
    if (content == bytes) return true;
  return false;
}

// Everything else in the history folder: name, kind, and bytes or link target.
std::vector<std::string> foreign_items(const fs::path& history) {
  std::vector<std::string> items;
  for (const fs::directory_entry& entry : fs::directory_iterator(history)) {
    const std::string name = entry.path().filename().string();
    const fs::file_type type = entry.symlink_status().type();
    if (own_name(name) && type == fs::file_type::regular) continue;
    std::string what = name + " " + std::to_string(static_cast<int>(type)) + " ";
    if (type == fs::file_type::symlink) what += fs::read_symlink(entry.path()).string();
    if (type == fs::file_type::regular) what += testing_support::file_bytes(entry.path());
    items.push_back(what);
  }
  std::sort(items.begin(), items.end());
  return items;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { set_up_project(p, more_cfg); }

  ProcessRun run(const std::vector<std::string>& arguments) { return run_on(p, arguments); }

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
  EXPECT_EQ(lines[0], "name\ttime\trows\tsize\tnote");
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

// Whatever else lies in the history folder, a run and a restore touch only the history's own
// entries: names with backslashes and "..", symlinks named as entries (to another project's
// component database, to a file that does not exist yet), a FIFO and a folder named as entries,
// entries dated in the future. And a Keep that is not a whole number from 0 to 1000 touches
// nothing at all.
TEST(HistoryContents, OnlyTheProgramsOwnEntriesAreListedPrunedAndRestored) {
  RELIABILITY_NEEDS_PROGRAM();
  using Plant = std::function<void(const fs::path& history, const fs::path& other_project)>;
  struct Case {
    const char* what;
    std::string keep;
    Plant plant;
  };
  auto text = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  const Case cases[] = {
      {"backslash and dot-dot names", "1",
       [&](const fs::path& history, const fs::path&) {
         for (const char* name :
              {"..\\..\\..\\Line2\\Quendrel\\Quendrel.mdb", "..\\Quendrel.mdb",
               "..\\Quendrel_Takeover.txt", "20000102T000000Z\\..\\..\\Quendrel.mdb",
               "..20000102T000000Z.mdb", "20000102T000000Z.mdb.."})
           text(history / name, "planted");
       }},
      {"symlinks named as entries", "1",
       [&](const fs::path& history, const fs::path& other_project) {
         fs::create_symlink(other_project / "Quendrel.mdb", history / "20000102T000000Z.mdb");
         fs::create_symlink(other_project / "Notes.txt", history / "20000102T000000Z_Takeover.txt");
         fs::create_symlink(other_project / "Absent.mdb", history / "29991231T235959Z.mdb");
       }},
      {"a FIFO and a folder named as entries", "1",
       [&](const fs::path& history, const fs::path&) {
         ASSERT_EQ(::mkfifo((history / "20000102T000000Z.mdb").c_str(), 0666), 0);
         fs::create_directory(history / "20000103T000000Z.mdb");
         text(history / "20000103T000000Z.mdb" / "inside.txt", "inside");
       }},
      {"entries dated in the future", "2",
       [&](const fs::path& history, const fs::path&) {
         fs::copy_file(history / "20000101T000000Z.mdb", history / "29990101T000000Z.mdb");
         fs::copy_file(history / "20000101T000000Z.mdb", history / "29990101T000000Z-99.mdb");
       }},
      {"Keep=abc", "abc", {}},
      {"Keep=-1", "-1", {}},
      {"Keep=1e3", "1e3", {}},
      {"Keep=999999999", "999999999", {}},
      {"Keep=1001", "1001", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramOnProject p;
    set_up_project(p, "[History]\r\nKeep=" + c.keep + "\r\n");
    const fs::path history = p.host(kHistoryDir);
    const fs::path component = p.host(HmiProject::kComponentMdb);
    const fs::path other_project = p.host("C:\\HMI\\Line2\\Quendrel");
    fs::create_directories(other_project);
    fs::copy_file(component, other_project / "Quendrel.mdb");
    std::ofstream(other_project / "Notes.txt") << "another project's notes";
    fs::create_directories(history);
    // One entry of the program's own, older than anything the run makes.
    fs::copy_file(component, history / "20000101T000000Z.mdb");
    if (c.plant) c.plant(history, other_project);
    const std::vector<std::string> outside = tree_snapshot(other_project);
    const std::vector<std::string> foreign = foreign_items(history);
    const std::vector<std::string> whole_history = tree_snapshot(history);
    std::vector<std::string> own_before = own_databases(history);
    const std::string before = testing_support::file_bytes(component);

    ProcessRun r = run_on(p, {"/EXTERNAL=SILENT"});
    ProcessRun restore = run_on(p, {"--restore"});
    ProcessRun list = run_on(p, {"--history"});
    EXPECT_EQ(tree_snapshot(other_project), outside);
    EXPECT_EQ(foreign_items(history), foreign);
    EXPECT_EQ(list.output.find("Line2"), std::string::npos) << list.output;
    EXPECT_EQ(list.output.find(".."), std::string::npos) << list.output;

    if (c.plant == nullptr) {
      // A Keep that cannot be taken at its word: the run keeps the component database, the
      // restore refuses, and the history is as it was.
      EXPECT_EQ(r.status, exitstatus::kDoneWithFailures) << r.error_output;
      EXPECT_NE(p.project.error_log().find("[History] Keep=" + c.keep), std::string::npos)
          << p.project.error_log();
      EXPECT_NE(p.project.error_log().find("Quendrel.cfg"), std::string::npos);
      EXPECT_EQ(restore.status, exitstatus::kEnded);
      EXPECT_NE(restore.error_output.find("[History] Keep=" + c.keep), std::string::npos)
          << restore.error_output;
      EXPECT_TRUE(testing_support::file_bytes(component) == before);
      EXPECT_EQ(tree_snapshot(history), whole_history);
      continue;
    }
    ASSERT_EQ(r.status, exitstatus::kDone) << r.error_output << p.project.error_log();
    ASSERT_EQ(restore.status, exitstatus::kDone) << restore.error_output;
    // The undo put back what the run replaced; the run's result is kept, and so is the
    // database the run replaced unless Keep let it go as the oldest.
    EXPECT_TRUE(testing_support::file_bytes(component) == before);
    EXPECT_EQ(integrity(component), "ok");
    // Only the oldest of the program's own entries went: what is left is the newest of those
    // from before and the two made since (the run's and the restore's), which sort last.
    const std::vector<std::string> own_after = own_databases(history);
    const size_t keep = std::stoul(c.keep);
    ASSERT_EQ(own_after.size(), keep);
    const size_t old_left = keep > 2 ? keep - 2 : 0;
    EXPECT_TRUE(
        std::equal(own_after.begin(), own_after.begin() + old_left, own_before.end() - old_left));
    auto stem = [](const std::string& file) { return file.substr(0, file.size() - 4); };
    for (size_t i = old_left; i < own_after.size(); ++i)
      EXPECT_GT(stem(own_after[i]), stem(own_before.back()));
    EXPECT_TRUE(testing_support::file_bytes(history / own_after.back()) != before)
        << own_after.back() << " should be the run's result, kept by the restore\n"
        << r.error_output << restore.output << list.output;
  }
}

// --restore is an undo: each one steps one replacement further back, and none of the databases
// replaced on the way leaves the history.
// A new entry takes the run's time, unless the history holds a name of that time or later: then
// the next number after the latest, so that the newest entry always sorts last.
TEST(HistoryNames, ANewEntryIsNamedByTheClockAndSortsAfterEveryEntry) {
  RELIABILITY_NEEDS_PROGRAM();
  struct Case {
    const char* what;
    std::vector<std::string> planted;
    const char* made;
  } cases[] = {
      {"an empty history", {}, "20240501T115530Z"},
      {"an older entry", {"20000101T000000Z.mdb"}, "20240501T115530Z"},
      {"an entry of that second", {"20240501T115530Z.mdb"}, "20240501T115530Z-02"},
      {"a report of that second alone", {"20240501T115530Z_Takeover.txt"}, "20240501T115530Z-02"},
      {"the second's last number taken", {"20240501T115530Z-99.mdb"}, "20240501T115531Z"},
      {"an entry ahead of the clock", {"20300101T000000Z-07.mdb"}, "20300101T000000Z-08"},
      // Not an entry, but the name is taken for a lookup that ignores letter case.
      {"that name in other letters", {"20240501t115530z.MDB"}, "20240501T115530Z-02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramOnProject p;
    set_up_project(p, "");
    const fs::path history = p.host(kHistoryDir);
    fs::create_directories(history);
    for (const std::string& name : c.planted)
      fs::copy_file(p.host(HmiProject::kComponentMdb), history / name);

    const ProcessRun run = testing_support::run_process(
        testing_support::at_time(p.silent_start(), testing_support::kMay1st));
    ASSERT_EQ(run.status, exitstatus::kDone) << run.error_output;

    std::vector<std::string> made;
    for (const fs::directory_entry& entry : fs::directory_iterator(history)) {
      const std::string name = entry.path().filename().string();
      if (std::find(c.planted.begin(), c.planted.end(), name) == c.planted.end())
        made.push_back(name);
    }
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{std::string(c.made) + ".mdb",
                                              std::string(c.made) + "_Takeover.txt"}));
  }
}

TEST_F(HistoryTest, EachRestoreStepsOneRunFurtherBack) {
  RELIABILITY_NEEDS_PROGRAM();
  const fs::path component = p.host(HmiProject::kComponentMdb);
  std::vector<std::string> states = {testing_support::file_bytes(component)};
  for (const char* name : {"First", "Second", "Third"}) {
    set_template(p, name);
    ProcessRun r = run({"/EXTERNAL=SILENT"});
    ASSERT_EQ(r.status, exitstatus::kDone) << r.error_output;
    states.push_back(testing_support::file_bytes(component));
    ASSERT_NE(states.back(), states[states.size() - 2]) << name;
  }
  // states: before the first run, then each run's result.
  for (int back : {2, 1, 0}) {
    ProcessRun restore = run({"--restore"});
    ASSERT_EQ(restore.status, exitstatus::kDone) << restore.error_output;
    EXPECT_TRUE(testing_support::file_bytes(component) == states[static_cast<size_t>(back)])
        << "after the restore that should give state " << back;
    EXPECT_EQ(integrity(component), "ok");
    if (back == 1) {
      // --history marks what the next --restore takes: the database from before the first run.
      ProcessRun list = run({"--history"});
      std::istringstream in(list.output);
      std::string marked;
      for (std::string line; std::getline(in, line);)
        if (line.find("next --restore") != std::string::npos) marked = line.substr(0, 16);
      ASSERT_FALSE(marked.empty()) << list.output;
      EXPECT_TRUE(testing_support::file_bytes(p.host(kHistoryDir) / (marked + ".mdb")) ==
                  states[0]);
    }
  }
  for (const std::string& state : states) EXPECT_TRUE(history_holds(p.host(kHistoryDir), state));
  // Nothing is older than the database from before the first run.
  ProcessRun none = run({"--restore"});
  EXPECT_EQ(none.status, exitstatus::kEnded);
  EXPECT_NE(none.error_output.find("nothing older to restore"), std::string::npos)
      << none.error_output;
  EXPECT_TRUE(testing_support::file_bytes(component) == states[0]);
}

// --restore NAME takes the name --history lists or the file name; any other name changes
// nothing.
TEST_F(HistoryTest, ARestoreByNameTakesOnlyAnEntryOfTheHistory) {
  RELIABILITY_NEEDS_PROGRAM();
  const fs::path component = p.host(HmiProject::kComponentMdb);
  const std::string before = testing_support::file_bytes(component);
  ASSERT_EQ(run({"/EXTERNAL=SILENT"}).status, exitstatus::kDone);
  const std::string result = testing_support::file_bytes(component);
  const std::string entry = own_databases(p.host(kHistoryDir)).front();  // "<name>.mdb"
  const std::string name = entry.substr(0, entry.size() - 4);
  std::ofstream(p.host(kHistoryDir) / "..%2Fx.mdb") << "planted";
  for (const std::string& unknown :
       {std::string("../x"), std::string("..%2Fx"), std::string("..\\..\\Quendrel"),
        std::string("20000101T000000Z.mdb"), name + "_Takeover.txt", name + ".MDB"}) {
    ProcessRun r = run({"--restore", unknown});
    EXPECT_EQ(r.status, exitstatus::kEnded) << unknown;
    EXPECT_NE(r.error_output.find("has no entry"), std::string::npos) << r.error_output;
    EXPECT_TRUE(testing_support::file_bytes(component) == result) << unknown;
  }
  for (const std::string& given : {entry, name}) {
    ProcessRun r = run({"--restore", given});
    ASSERT_EQ(r.status, exitstatus::kDone) << given << ": " << r.error_output;
    EXPECT_TRUE(testing_support::file_bytes(component) == before) << given;
    ASSERT_EQ(run({"--restore", own_databases(p.host(kHistoryDir)).back()}).status,
              exitstatus::kDone);
    EXPECT_TRUE(testing_support::file_bytes(component) == result) << given;
  }
}

// Another program's write transaction on the component database: the restore waits for it as a
// run does, and what that program commits is never lost: it is in the component database (the
// restore gave up) or in the history (the restore kept the database after the commit).
TEST_F(HistoryTest, ARestoreNeverLosesAnotherProgramsCommit) {
  RELIABILITY_NEEDS_PROGRAM();
  const fs::path component = p.host(HmiProject::kComponentMdb);
  ASSERT_EQ(run({"/EXTERNAL=SILENT"}).status, exitstatus::kDone);
  const fs::path ready = p.project.drives.base() / "holder-ready";
  const std::vector<std::string> write = {".timeout 20000", "BEGIN IMMEDIATE",
                                          "CREATE TABLE Holder(x)",
                                          "INSERT INTO Holder VALUES('committed')"};
  auto holds_commit = [](const fs::path& file) {
    return RawDatabase(file).query("SELECT x FROM Holder") == "3:committed\n";
  };
  {
    // Held past the wait: refused, nothing changed.
    const std::string held = testing_support::file_bytes(component);
    const std::vector<std::string> history = tree_snapshot(p.host(kHistoryDir));
    testing_support::OtherProgram holder(component, write, ready);
    ASSERT_TRUE(holder.ready());
    ProcessRun r = run_on(p, {"--restore"}, {{"QUENDREL_BUSY_TIMEOUT_MS", "300"}});
    EXPECT_EQ(r.status, exitstatus::kEnded);
    EXPECT_NE(r.error_output.find("held by another program"), std::string::npos) << r.error_output;
    EXPECT_TRUE(testing_support::file_bytes(component) == held);
    EXPECT_EQ(tree_snapshot(p.host(kHistoryDir)), history);
  }
  // The killed holder left its journal; the next open plays it back.
  EXPECT_EQ(integrity(component), "ok");
  {
    // Committed while the restore waits.
    testing_support::OtherProgram holder(component, write, ready, {"COMMIT"}, 1);
    ASSERT_TRUE(holder.ready());
    ProcessRun r = run({"--restore"});
    ASSERT_EQ(holder.wait(), 0);
    bool kept = holds_commit(component);
    for (const std::string& entry : own_databases(p.host(kHistoryDir)))
      kept = kept || holds_commit(p.host(kHistoryDir) / entry);
    EXPECT_TRUE(kept) << r.status << r.error_output;
    EXPECT_TRUE(r.status == exitstatus::kDone || r.status == exitstatus::kEnded) << r.status;
    EXPECT_EQ(integrity(component), "ok");
  }
}

// A writer stopped early left its log beside the component database: a hot journal (stopped
// inside its transaction, with pages spilled into the file) or a write-ahead log holding a
// commit not yet in the file. The restore settles it into the file it belongs to (which the
// history keeps, Keep > 0), leaves no log beside the restored file, and the restored file is the
// entry byte for byte, also after the next open.
TEST(HistoryJournal, ARestoreBesideAWritersLogPutsTheEntryInPlaceWhole) {
  RELIABILITY_NEEDS_PROGRAM();
  struct Case {
    const char* keep;
    bool wal;
  };
  for (const Case& c : {Case{"0", false}, Case{"2", false}, Case{"0", true}, Case{"2", true}}) {
    SCOPED_TRACE(std::string("Keep=") + c.keep + (c.wal ? ", write-ahead log" : ", journal"));
    ProgramOnProject p;
    set_up_project(p, std::string("[History]\r\nKeep=") + c.keep + "\r\n");
    const fs::path component = p.host(HmiProject::kComponentMdb);
    const fs::path history = p.host(kHistoryDir);
    fs::create_directories(history);
    fs::copy_file(component, history / "20000101T000000Z.mdb");
    const std::string entry = testing_support::file_bytes(history / "20000101T000000Z.mdb");

    // A component database of many pages, and a writer whose files are copied as it left them.
    Rows rows;
    for (int i = 0; i < 2000; ++i)
      rows.push_back(preset("Press1", "Press1.Value" + std::to_string(i), std::to_string(i)));
    p.project.component_mdb({preset_table("PRESET_DEFS", rows)});
    const fs::path writer = p.project.drives.base() / "writer.mdb";
    fs::copy_file(component, writer);
    const std::string change =
        "UPDATE PRESET_DEFS SET var_name = var_name || '" + std::string(200, 'x') + "'";
    const std::string log = c.wal ? "-wal" : "-journal";
    std::string settled;  // the database as the log settles it
    {
      RawDatabase w(writer);
      if (c.wal) {
        // Committed into the log, not yet into the file.
        w.query("PRAGMA journal_mode = WAL");
        w.query("PRAGMA wal_autocheckpoint = 0");
        w.query(change);
        settled = w.dump();
      } else {
        // Changed most pages, spilled some into the file, and stopped before the commit.
        settled = w.dump();
        w.query("PRAGMA cache_size = 1");
        w.query("BEGIN");
        w.query(change);
      }
      fs::copy_file(writer, component, fs::copy_options::overwrite_existing);
      fs::copy_file(fs::path(writer.string() + log), component.string() + log);
      if (!c.wal) w.query("ROLLBACK");
    }
    ASSERT_GT(fs::file_size(component.string() + log), 0u);

    ProcessRun r = run_on(p, {"--restore"});
    ASSERT_EQ(r.status, exitstatus::kDone) << r.error_output;
    EXPECT_TRUE(testing_support::file_bytes(component) == entry);
    for (const char* beside : {"-journal", "-wal"}) {
      const fs::path file = component.string() + beside;
      EXPECT_FALSE(fs::exists(file) && fs::file_size(file) > 0) << beside;
    }
    EXPECT_EQ(integrity(component), "ok");
    EXPECT_TRUE(testing_support::file_bytes(component) == entry);
    if (std::string(c.keep) != "0") {
      const std::vector<std::string> own = own_databases(history);
      ASSERT_EQ(own.size(), 2u);
      EXPECT_EQ(integrity(history / own.back()), "ok");
      EXPECT_TRUE(RawDatabase(history / own.back()).dump() == settled);
    }
  }
}

}  // namespace
}  // namespace reliability
