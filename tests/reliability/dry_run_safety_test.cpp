// A dry run changes nothing, however it ends: when it cannot start (the run lock held, a
// component folder it may not write, a scratch space it cannot use) its log entries go to
// stderr and its last line says why; stopped by a signal it takes its scratch folder with it,
// and a dry run killed outright leaves one that the next dry run removes, and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error_dispatch.h"
#include "platform/run_lock.h"
#include "reliability/program_on_project.h"
#include "reliability/tree_snapshot.h"
#include "support/db_fixture.h"
#include "support/other_program.h"

namespace reliability {
namespace {

using testing_support::preset_table;
using testing_support::Rows;
using testing_support::source_defs;

constexpr const char* kLockFile = "C:\\HMI\\Line1\\Quendrel\\Quendrel.lock";
constexpr const char* kClosing = "Dry run, nothing was changed: ";
// The dry runs' TMPDIR, beside the drives (left out of their snapshot).
constexpr const char* kScratchSpace = "scratch-space";

std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// A pid that names no process: a child that has ended and been waited for.
pid_t ended_process() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

class DryRunSafety : public ::testing::Test {
 public:
  void SetUp() override {
    RELIABILITY_NEEDS_PROGRAM();
    Rows templates, old_rows;
    for (int i = 1; i <= 200; ++i) {
      const std::string id = std::to_string(i);
      templates.push_back({id, "###machine", "REAL", "1", "Var" + id, "1", "False", "0",
                           std::string(100, 't'), "Main", "0", "100", "10", "90", "1"});
      old_rows.push_back({id, "Press1", "REAL", "1", "Press1.Var" + id, "1", "False", "0",
                          std::string(100, 'o'), "Main", "1", "99", "20", "80", "7"});
    }
    p.project.program_ini({"Press1"});
    p.project.cfg({.for_machine = {{1, "true"}}});
    p.project.source_mdb({source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
                          preset_table("Source_PRESET_DEFS", templates)});
    p.project.component_mdb({preset_table("PRESET_DEFS", old_rows)});
    fs::create_directory(scratch_space());
  }

  void TearDown() override { component_folder_writable(); }

  // A folder made read-only by a case must be writable again to be cleaned up.
  void component_folder_writable() const {
    fs::permissions(p.host(HmiProject::kComponentDir), fs::perms::owner_all, fs::perm_options::add);
  }

  fs::path scratch_space() const { return p.project.drives.base() / kScratchSpace; }

  ProcessStart dry_start() const {
    ProcessStart start = p.silent_start();
    start.arguments = {"--dry-run", "/EXTERNAL=SILENT"};
    start.variables["TMPDIR"] = scratch_space().string();
    return start;
  }

  // The entries in the scratch space, by name.
  std::vector<std::string> scratch_entries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(scratch_space()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The drives (project, save-and-restore folder, logs), bytes, modes and times.
  std::vector<std::string> drives() const {
    return tree_snapshot(p.project.drives.base(), {kScratchSpace});
  }

  ProgramOnProject p;  // NOLINT(misc-non-private-member-variables-in-classes): the cases arrange it
};

TEST_F(DryRunSafety, ADryRunThatCannotStartWritesNothingAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(DryRunSafety&, ProcessStart&)> arrange;
    int status;
    std::string reason;  // in the last line and on stderr
  };
  std::optional<quendrel::RunLock> held;
  const fs::path base = p.project.drives.base();
  const Case cases[] = {
      // The lock file is never made by a dry run: a project never run before stays so.
      {"NeverRunBefore", [](DryRunSafety&, ProcessStart&) {}, exitstatus::kDone,
       "the component database C:\\HMI\\Line1\\Quendrel\\Quendrel.mdb would be replaced"},
      {"LockHeldByAnotherRun",
       [&](DryRunSafety&, ProcessStart& start) {
         held = quendrel::RunLock::acquire(kLockFile, std::chrono::seconds(0));
         start.variables["QUENDREL_LOCK_TIMEOUT_SECONDS"] = "1";
       },
       exitstatus::kEnded, "another run of the program is working on this project"},
      {"ComponentFolderReadOnly",
       [](DryRunSafety& t, ProcessStart&) {
         fs::permissions(t.p.host(HmiProject::kComponentDir),
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       exitstatus::kEnded, "the folder of C:\\HMI\\Line1\\Quendrel\\Quendrel.lock is read-only"},
      // The scratch space is no fault of the project: status 4, naming TMPDIR.
      {"ScratchSpaceMissing",
       [&](DryRunSafety&, ProcessStart& start) {
         start.variables["TMPDIR"] = (base / kScratchSpace / "missing").string();
       },
       exitstatus::kCannotStart,
       "scratch space TMPDIR=" + (base / kScratchSpace / "missing").string() + " cannot be used"},
      {"ScratchSpaceIsAFile",
       [&](DryRunSafety&, ProcessStart& start) {
         std::ofstream(base / kScratchSpace / "file") << "x";
         start.variables["TMPDIR"] = (base / kScratchSpace / "file").string();
       },
       exitstatus::kCannotStart,
       "scratch space TMPDIR=" + (base / kScratchSpace / "file").string() + " cannot be used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    held.reset();
    fs::remove(p.host(kLockFile));
    component_folder_writable();
    if (std::string(c.name) != "NeverRunBefore") std::ofstream(p.host(kLockFile)).flush();
    ProcessStart start = dry_start();
    c.arrange(*this, start);
    const std::vector<std::string> before = drives();

    ProcessRun run = testing_support::run_process(start);

    ASSERT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(run.status, c.status) << run.error_output;
    EXPECT_EQ(drives(), before) << "the dry run changed a file";
    const std::string closing = last_line(run.output);
    EXPECT_EQ(closing.rfind(kClosing, 0), 0u) << run.output;
    EXPECT_NE(closing.find(c.reason), std::string::npos) << closing;
    if (c.status != exitstatus::kDone) {
      EXPECT_NE(closing.find("could not start"), std::string::npos) << closing;
      EXPECT_NE(run.error_output.find(c.reason), std::string::npos) << run.error_output;
    }
    fs::remove(base / kScratchSpace / "file");
    EXPECT_EQ(scratch_entries(), std::vector<std::string>{}) << "a scratch folder was left";
  }
}

// A scratch space too small for the copies: at the first copy, or later while the run writes
// its result there, the run could go on no further. The project is not to blame (a real run
// would succeed): status 4, naming TMPDIR and the full disk.
TEST_F(DryRunSafety, AScratchSpaceTooSmallIsNamedAndStartsNothing) {
  if (!can_mount_tmpfs()) GTEST_SKIP() << "needs a tmpfs of its own (root in a mount namespace)";
  for (const char* size : {"8k", "40k", "72k"}) {
    SCOPED_TRACE(size);
    ProcessStart start = dry_start();
    const std::string script =
        "mount -t tmpfs -o size=" + std::string(size) + " tmpfs \"$1\" && shift && exec \"$@\"";
    start.arguments.insert(start.arguments.begin(), start.program.string());
    start.arguments.insert(start.arguments.begin(),
                           {"-m", "sh", "-c", script, "sh", scratch_space().string()});
    start.program = "/usr/bin/unshare";
    const std::vector<std::string> before = drives();

    ProcessRun run = testing_support::run_process(start);

    ASSERT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(drives(), before) << "the dry run changed a file";
    // The smallest sizes fail at once; the largest may hold the whole dry run.
    if (run.status == exitstatus::kDone && std::string(size) == "72k") continue;
    EXPECT_EQ(run.status, exitstatus::kCannotStart) << run.output << run.error_output;
    const std::string reason = "TMPDIR=" + scratch_space().string() + " cannot be used";
    EXPECT_NE(run.error_output.find(reason), std::string::npos) << run.error_output;
    EXPECT_NE(run.error_output.find("No space left on device"), std::string::npos)
        << run.error_output;
    EXPECT_EQ(last_line(run.output).rfind(std::string(kClosing) + "the run could not start", 0), 0u)
        << run.output;
  }
}

// The scratch folder of the dry run in the scratch space that holds its copy of the component
// database; nothing while there is none.
std::optional<fs::path> scratch_folder_with_copy(const fs::path& space) {
  std::error_code ec;
  for (const fs::directory_entry& folder : fs::directory_iterator(space, ec)) {
    for (auto it = fs::recursive_directory_iterator(folder.path(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() == "Quendrel.mdb") return folder.path();
    }
  }
  return std::nullopt;
}

TEST_F(DryRunSafety, AStoppedDryRunLeavesNoScratchFolderBehindTheNext) {
  // Started from a shell in the background, this process may ignore SIGINT, and the program
  // then leaves it ignored: the program is to get the signal as a user's Ctrl+C sends it.
  ::signal(SIGINT, SIG_DFL);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    const std::vector<std::string> before = drives();
    {
      // Another program holds the component database: the dry run has made its copies and
      // waits for the lock mirrored onto its copy.
      testing_support::OtherProgram holder(p.host(HmiProject::kComponentMdb), {"BEGIN EXCLUSIVE;"},
                                           scratch_space() / "ready");
      ASSERT_TRUE(holder.ready());
      fs::remove(scratch_space() / "ready");
      ProcessStart start = dry_start();
      start.variables["QUENDREL_BUSY_TIMEOUT_MS"] = "100000";
      std::future<ProcessRun> dry =
          std::async(std::launch::async, [start] { return testing_support::run_process(start); });
      std::optional<fs::path> folder;
      for (int i = 0; i < 1200 && !folder; ++i) {
        folder = scratch_folder_with_copy(scratch_space());
        if (!folder) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ASSERT_TRUE(folder) << "the dry run made no copy";
      // "quendrel-dry-run.<pid>.XXXXXX"
      const std::string name = folder->filename().string();
      const size_t first = name.find('.') + 1;
      const pid_t pid = std::stoi(name.substr(first, name.find('.', first) - first));
      ASSERT_EQ(::kill(pid, signal_number), 0);
      ProcessRun run = dry.get();
      EXPECT_FALSE(run.exited) << run.output << run.error_output;
      if (signal_number == SIGKILL) {
        EXPECT_EQ(scratch_entries(), std::vector<std::string>{name});
      } else {
        EXPECT_EQ(scratch_entries(), std::vector<std::string>{});
      }
    }
    ProcessRun next = testing_support::run_process(dry_start());
    EXPECT_EQ(next.status, exitstatus::kDone) << next.error_output;
    EXPECT_EQ(scratch_entries(), std::vector<std::string>{});
    EXPECT_EQ(drives(), before) << "a dry run changed a file";
  }
}

// Only scratch folders of its own making whose dry run is gone are removed: by their exact name,
// never through a link, never one whose process runs or whose lock is held.
TEST_F(DryRunSafety, TheNextDryRunRemovesOnlyFoldersOfDryRunsThatAreGone) {
  const fs::path space = scratch_space();
  const std::string gone = std::to_string(ended_process());
  const std::string running = std::to_string(::getpid());
  const fs::path outside = p.project.drives.base() / "outside";
  fs::create_directories(outside / "kept");
  std::ofstream(outside / "kept" / "file") << "kept";

  // Removed: a dead dry run's copies, a read-only folder and a link out among them.
  const fs::path dead = space / ("quendrel-dry-run." + gone + ".aB3dE9");
  fs::create_directories(dead / "srv" / "ro");
  std::ofstream(dead / "srv" / "ro" / "Quendrel.mdb") << "copy";
  fs::create_symlink(outside, dead / "srv" / "link");
  fs::permissions(dead / "srv" / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  // Left: everything else.
  const std::vector<std::string> left = {
      "other.12.abcdef",                          // another program's name
      "quendrel-dry-run." + gone + ".abc",        // not the name a dry run makes
      "quendrel-dry-run." + gone + ".abcdefg",    //
      "quendrel-dry-run.abcdef",                  // no pid
      "quendrel-dry-run." + gone + "x.abcdef",    //
      "quendrel-dry-run." + running + ".abcdef",  // its process runs
      "quendrel-dry-run." + gone + ".locked",     // its lock is held
      "quendrel-dry-run." + gone + ".isfile",     // a file
      "quendrel-dry-run." + gone + ".islink",     // a link to a folder outside
  };
  for (const std::string& name : left) {
    if (name.ends_with(".isfile")) {
      std::ofstream(space / name) << "x";
    } else if (name.ends_with(".islink")) {
      fs::create_symlink(outside, space / name);
    } else {
      fs::create_directory(space / name);
      std::ofstream(space / name / "inside") << "x";
    }
  }
  const int held = ::open((space / ("quendrel-dry-run." + gone + ".locked")).c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::vector<std::string> outside_before = tree_snapshot(outside);

  ProcessRun run = testing_support::run_process(dry_start());
  ::close(held);

  EXPECT_EQ(run.status, exitstatus::kDone) << run.error_output;
  std::vector<std::string> expected = left;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(scratch_entries(), expected);
  EXPECT_EQ(tree_snapshot(outside), outside_before);
  for (const std::string& name : left) {
    if (!name.ends_with(".isfile") && !name.ends_with(".islink")) {
      EXPECT_TRUE(fs::exists(space / name / "inside")) << name;
    }
  }
}

}  // namespace
}  // namespace reliability
