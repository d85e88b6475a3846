// The built program against what the file system may hold in a file's place, and what it leaves
// of the files it replaces:
// - a FIFO in place of any file the program opens: the run ends within seconds, the FIFO stays;
// - a replaced file keeps its mode, owner and group; a symlink stays a link and its target gets
//   the new contents; new files get 0666 less the umask;
// - a lock file left by another user's run does not block a run of an unprivileged user;
// - a malformed drive map ends the run at once with status 4, before any file is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string>

#include "core/error_dispatch.h"
#include "reliability/program_on_project.h"
#include "support/db_fixture.h"

namespace reliability {
namespace {

using testing_support::preset_table;
using testing_support::Rows;
using testing_support::source_defs;

constexpr const char* kLanguageFile = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.ini";
constexpr const char* kLockFile = "C:\\HMI\\Line1\\Quendrel\\Quendrel.lock";
constexpr uid_t kNobody = 65534;

const Rows kTemplate = {{"10", "###machine", "REAL", "1", "Speed", "1", "False", "0",
                         "Speed of ###machine", "Main", "0", "100", "10", "90", "1"}};

void lay_out(ProgramOnProject& p) {
  p.project.program_ini({"Press1"});
  p.project.cfg({.for_machine = {{1, "true"}}});
  p.project.source_mdb({source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
                        preset_table("Source_PRESET_DEFS", kTemplate)});
  p.project.component_mdb(
      {preset_table("PRESET_DEFS", {{"1", "Press1", "REAL", "1", "Press1.Speed", "1", "False", "0",
                                     "Speed", "Main", "1", "99", "20", "80", "7"}})});
}

struct stat status_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

struct FifoCase {
  const char* name;
  const char* file;
  int status;                    // -1: whatever the run makes of the missing file
  const char* says;              // in the fault log or on standard error; "" for nothing to check
  bool provoke_failure = false;  // a read-only component database gives the logs a report to take
};
void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

class FifoInAFilesPlace : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoInAFilesPlace, EndsTheRunWithinSeconds) {
  RELIABILITY_NEEDS_PROGRAM();
  ProgramOnProject p;
  lay_out(p);
  const fs::path fifo = p.host(GetParam().file);
  fs::remove(fifo);
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  if (GetParam().provoke_failure) {
    fs::permissions(p.host(HmiProject::kComponentMdb), fs::perms(0444));
  }

  ProcessStart start = p.silent_start();
  start.time_limit = std::chrono::seconds(60);
  auto started = std::chrono::steady_clock::now();
  ProcessRun run = testing_support::run_process(start);
  auto took = std::chrono::steady_clock::now() - started;

  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode)) << "the FIFO was replaced";
  fs::remove(fifo);  // reading the reports must not wait on it either
  if (GetParam().status >= 0) {
    EXPECT_EQ(run.status, GetParam().status) << run.error_output;
  }
  const std::string reports = p.project.fault_log() + run.error_output;
  EXPECT_NE(reports.find(GetParam().says), std::string::npos) << reports;
}

INSTANTIATE_TEST_SUITE_P(
    Files, FifoInAFilesPlace,
    ::testing::Values(
        FifoCase{"LockFile", kLockFile, exitstatus::kEnded,
                 "(the lock file: a FIFO, not a regular file)"},
        FifoCase{"ErrorLog", HmiProject::kErrorLog, exitstatus::kDoneWithFailures,
                 "Error log not written: Path/File access error: C:\\HMI\\Line1\\Z4Rcfglog.txt "
                 "(append: a FIFO, not a regular file)",
                 true},
        FifoCase{"FaultLog", HmiProject::kFaultLog, exitstatus::kDoneWithFailures,
                 "fault log not written: Path/File access error: C:\\BraskServicePack.log "
                 "(append: a FIFO, not a regular file)",
                 true},
        FifoCase{"ComponentConfiguration", HmiProject::kCfg, exitstatus::kEnded, "File not found"},
        FifoCase{"ProgramIni", HmiProject::kProgramIni, -1, ""},
        FifoCase{"HmiConfigurationIni", HmiProject::kHmiIni, -1, ""},
        FifoCase{"LanguageFile", kLanguageFile, -1, ""},
        FifoCase{"ComponentDatabase", HmiProject::kComponentMdb, exitstatus::kDoneWithFailures,
                 "Quendrel.mdb (write: a FIFO, not a regular file)"},
        FifoCase{"ComponentSourceDatabase", HmiProject::kSourceMdb, -1, ""}),
    [](const ::testing::TestParamInfo<FifoCase>& info) { return std::string(info.param.name); });

// As root: the component database belongs to another user with mode 0640, the component
// configuration file is a symlink into another folder, the language file is new.
TEST(FileKinds, ARunKeepsModesOwnersAndLinksAndNewFilesFollowTheUmask) {
  RELIABILITY_NEEDS_PROGRAM();
  const bool root = ::geteuid() == 0;
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    ProgramOnProject p;
    lay_out(p);
    const fs::path mdb = p.host(HmiProject::kComponentMdb);
    const fs::path cfg = p.host(HmiProject::kCfg);
    const fs::path shared_cfg = p.host("C:\\shared\\Quendrel.cfg");
    fs::create_directories(shared_cfg.parent_path());
    fs::rename(cfg, shared_cfg);
    fs::create_symlink("../../../shared/Quendrel.cfg", cfg);
    ASSERT_TRUE(fs::is_regular_file(cfg));
    fs::permissions(mdb, fs::perms(0640));
    if (root) {
      ASSERT_EQ(::chown(mdb.c_str(), kNobody, kNobody), 0);
    }
    fs::remove(p.host(kLanguageFile));

    mode_t previous = ::umask(mask);
    ProcessRun run = testing_support::run_process(p.silent_start());
    ::umask(previous);
    ASSERT_TRUE(run.exited) << run.error_output;
    ASSERT_EQ(run.status, exitstatus::kDone) << p.project.fault_log() << run.error_output;

    struct stat st = status_of(mdb);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(st.st_uid, kNobody);
      EXPECT_EQ(st.st_gid, kNobody);
    }
    EXPECT_TRUE(S_ISLNK(status_of(cfg).st_mode));
    EXPECT_NE(p.project.drives.read("C:\\shared\\Quendrel.cfg").find("S_Prog="), std::string::npos);
    ASSERT_TRUE(fs::exists(p.host(kLanguageFile)));
    EXPECT_EQ(status_of(p.host(kLanguageFile)).st_mode & 07777, 0666u & ~mask);
    for (const auto& e : fs::directory_iterator(mdb.parent_path()))
      EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    // The edit record's temporary file was written beside the link's target, and is gone.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(shared_cfg.parent_path()), fs::directory_iterator()),
        1);
  }
}

// A silent run of the project by user nobody (real and effective ids, no other groups).
ProcessRun run_silently_as_nobody(const ProgramOnProject& p) {
  ProcessStart start = p.silent_start();
  start.arguments.insert(start.arguments.begin(),
                         {"--reuid=65534", "--regid=65534", "--clear-groups", p.program.string()});
  start.program = "/usr/bin/setpriv";
  return testing_support::run_process(start);
}

// The lock file a root run left behind (under umask 077), then a run of user nobody on the same
// project: it gets the lock and runs to its end.
TEST(FileKinds, ALockFileLeftByAnotherUsersRunDoesNotBlock) {
  RELIABILITY_NEEDS_PROGRAM();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a run as user nobody";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  ProgramOnProject p;
  lay_out(p);
  mode_t previous = ::umask(077);
  ProcessRun root_run = testing_support::run_process(p.silent_start());
  ::umask(previous);
  ASSERT_EQ(root_run.status, exitstatus::kDone) << root_run.error_output;
  ASSERT_TRUE(fs::exists(p.host(kLockFile)));
  EXPECT_EQ(status_of(p.host(kLockFile)).st_uid, 0u);

  // The project (less the lock file) becomes nobody's, and nobody may reach it.
  const fs::path base = p.project.drives.base();
  for (fs::path d = base; d != base.parent_path(); d = d.parent_path())
    fs::permissions(d, fs::perms(0755));
  for (const auto& e : fs::recursive_directory_iterator(base)) {
    if (e.path() != p.host(kLockFile)) ::lchown(e.path().c_str(), kNobody, kNobody);
  }
  ::chown(base.c_str(), kNobody, kNobody);
  // The fault log's folder (the drive root) is nobody's too.
  ProcessRun run = run_silently_as_nobody(p);
  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kDone) << p.project.fault_log() << run.error_output;
  EXPECT_EQ(p.project.fault_log().find("is locked"), std::string::npos);
}

// Write permission is what this user may do, for every file alike: a root-owned 0644 file in a
// folder everyone may write is read-only to user nobody and stays as it is (owner included),
// although the folder would allow a rename over it. The databases are refused the same way.
TEST(FileKinds, AFileThisUserMayNotWriteIsReadOnlyEvenWhereTheFolderAllowsARename) {
  RELIABILITY_NEEDS_PROGRAM();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a run as user nobody";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  ProgramOnProject p;
  lay_out(p);
  // Every folder root's and open to all; every file nobody's, except the files of the case.
  const fs::path base = p.project.drives.base();
  for (fs::path d = base; d != base.parent_path(); d = d.parent_path())
    fs::permissions(d, fs::perms(0755));
  for (const auto& e : fs::recursive_directory_iterator(base)) {
    if (e.is_directory()) {
      fs::permissions(e.path(), fs::perms(0777));
    } else {
      ::lchown(e.path().c_str(), kNobody, kNobody);
    }
  }
  fs::permissions(base, fs::perms(0777));
  const fs::path cfg = p.host(HmiProject::kCfg);
  const fs::path mdb = p.host(HmiProject::kComponentMdb);
  for (const fs::path& file : {cfg, mdb}) {
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    fs::permissions(file, fs::perms(0644));
  }
  const std::string cfg_before = p.project.drives.read(HmiProject::kCfg);
  const std::string mdb_before = p.project.drives.read(HmiProject::kComponentMdb);

  ProcessRun run = run_silently_as_nobody(p);

  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kDoneWithFailures) << run.error_output;
  EXPECT_EQ(p.project.drives.read(HmiProject::kCfg), cfg_before);
  EXPECT_EQ(p.project.drives.read(HmiProject::kComponentMdb), mdb_before);
  for (const fs::path& file : {cfg, mdb}) {
    EXPECT_EQ(status_of(file).st_uid, 0u) << file;
    EXPECT_EQ(status_of(file).st_mode & 07777, 0644u) << file;
  }
  std::string faults = p.project.fault_log();
  for (char& c : faults) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(faults.find("THE EDIT RECORD (SECTION [INFO]) COULD NOT BE WRITTEN"), std::string::npos)
      << faults;
  EXPECT_NE(faults.find("QUENDREL.MDB IS READ-ONLY"), std::string::npos) << faults;
}

struct DriveMapCase {
  const char* name;
  const char* entry;  // placed after a correct entry for C:
  const char* says;
};
void PrintTo(const DriveMapCase& c, std::ostream* os) { *os << c.name; }

class MalformedDriveMap : public ::testing::TestWithParam<DriveMapCase> {};

TEST_P(MalformedDriveMap, EndsTheRunAtOnceWithStatus4AndNamesTheEntry) {
  RELIABILITY_NEEDS_PROGRAM();
  ProgramOnProject p;
  lay_out(p);
  const fs::path drive = p.project.drives.root('C');
  const fs::path state_home = p.project.drives.base() / "state";
  fs::create_directories(state_home);
  auto listing = [](const fs::path& folder) {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      all += e.path().string() + " " +
             std::to_string(fs::is_regular_file(e.symlink_status()) ? fs::file_size(e.path()) : 0) +
             "\n";
    }
    return all;
  };
  const std::string before = listing(drive);

  ProcessStart start = p.silent_start();
  start.variables["QUENDREL_DRIVES"] = "C=" + drive.string() + ";" + GetParam().entry;
  // Where drive C: would be made by default: it must stay untouched too.
  start.variables["XDG_STATE_HOME"] = state_home.string();
  ProcessRun run = testing_support::run_process(start);

  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kCannotStart);
  EXPECT_NE(run.error_output.find(std::string("\"") + GetParam().entry + "\""), std::string::npos)
      << run.error_output;
  EXPECT_NE(run.error_output.find(GetParam().says), std::string::npos) << run.error_output;
  EXPECT_EQ(listing(drive), before);
  EXPECT_TRUE(fs::is_empty(state_home));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, MalformedDriveMap,
    ::testing::Values(DriveMapCase{"NoEquals", "D", "has no \"=\""},
                      DriveMapCase{"EmptyFolder", "D=", "names no folder"},
                      DriveMapCase{"RelativeFolder", "D=mnt/d", "names a relative folder"},
                      DriveMapCase{"LetterTwice", "c=/srv/other", "a second time"},
                      DriveMapCase{"NotALetter", "4=/srv/four", "drive letter A-Z"},
                      DriveMapCase{"TwoLetters", "DE=/srv/de", "drive letter A-Z"}),
    [](const ::testing::TestParamInfo<DriveMapCase>& info) {
      return std::string(info.param.name);
    });

// A malformed wait for databases held by other programs ends the run at once, as a malformed
// drive map does: status 4, the value named on stderr, no file touched.
TEST(MalformedBusyTimeout, EndsTheRunAtOnceWithStatus4AndNamesTheValue) {
  RELIABILITY_NEEDS_PROGRAM();
  for (const char* value : {"abc", "0", "-200", "2.5", "99999999999"}) {
    SCOPED_TRACE(value);
    ProgramOnProject p;
    lay_out(p);
    ProcessStart start = p.silent_start();
    start.variables["QUENDREL_BUSY_TIMEOUT_MS"] = value;
    ProcessRun run = testing_support::run_process(start);

    ASSERT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(run.status, exitstatus::kCannotStart);
    EXPECT_NE(run.error_output.find(std::string("cannot start: QUENDREL_BUSY_TIMEOUT_MS is "
                                                "malformed: \"") +
                                    value + "\" is not a positive whole number of milliseconds"),
              std::string::npos)
        << run.error_output;
    EXPECT_EQ(p.project.fault_log(), "");
    EXPECT_EQ(p.project.error_log(), "");
  }
}

// A run killed in the middle of a replace leaves its temporary file; the next run removes it,
// and leaves the temporary files of a process that still runs alone.
TEST(FileKinds, TemporaryFilesOfKilledRunsAreRemovedByTheNextRun) {
  RELIABILITY_NEEDS_PROGRAM();
  ProgramOnProject p;
  lay_out(p);
  pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string dead = std::to_string(ended);
  const std::string folder = std::string(HmiProject::kComponentDir) + "\\";
  const std::string stale[] = {folder + ".Quendrel.mdb." + dead + ".0.tmp",
                               folder + ".Quendrel.cfg." + dead + ".4.tmp"};
  const std::string alive = folder + ".Quendrel.mdb." + std::to_string(::getpid()) + ".1.tmp";
  for (const std::string& f : stale) p.project.drives.write(f, "partial");
  p.project.drives.write(alive, "partial");

  ProcessRun run = testing_support::run_process(p.silent_start());
  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kDone) << p.project.fault_log();
  for (const std::string& f : stale) EXPECT_FALSE(fs::exists(p.host(f))) << f;
  EXPECT_TRUE(fs::exists(p.host(alive)));
}

}  // namespace
}  // namespace reliability
