// A replaced file survives a power cut only when its folder's new entry is on disk as well: the
// rename that puts the flushed temporary file in place of the old one changes the folder, not the
// file. So every replacement a run makes (databases, INI files, the takeover report) must be
// followed by an fsync of the folder it lies in, before the run replaces anything else. Nothing
// but a power cut shows a missing one, so the runs here are watched at the system-call level,
// through strace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "reliability/program_on_project.h"
#include "support/ci.h"
#include "support/db_fixture.h"

namespace reliability {
namespace {

using testing_support::in_ci;
using testing_support::preset_table;
using testing_support::source_defs;

const char* kLanguageFile = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.ini";
const char* kTakeoverReport = "C:\\HMI\\Line1\\Quendrel_Takeover.txt";

// Where Debian's package (scripts/install-deps) puts strace.
const char* kStrace = "/usr/bin/strace";
// The calls that replace a file and those that flush a folder.
const char* kTracedCalls = "-etrace=rename,renameat,renameat2,fsync,fdatasync";

// What the trace of a run says about its replacements.
struct Replacements {
  std::set<fs::path> replaced;      // every file a rename put in place
  std::vector<std::string> faults;  // replacements not followed by an fsync of their folder
};

// The folder a path lies in, as the kernel names it (links and "..", resolved), so that the
// rename's path and the path strace shows for a folder's descriptor compare.
fs::path real_folder(const fs::path& file) {
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(file.parent_path(), ec);
  return ec ? file.parent_path() : folder;
}

// Reads a trace made with `strace -f -y` of rename, renameat, renameat2, fsync and fdatasync.
// Each successful rename must be followed, in the same process and before that process's next
// rename or its end, by a successful fsync (or fdatasync) of a descriptor of the target's folder.
Replacements read_trace(const fs::path& trace_file) {
  // 1234 rename("/a/.x.tmp", "/a/x") = 0
  // 1234 renameat2(AT_FDCWD</a>, "/a/.x.tmp", AT_FDCWD</a>, "/a/x", 0) = 0
  static const std::regex rename_call(R"(^(\d+) +rename(?:at2?)?\((.*)\) += 0$)");
  // The last path of the call, and the folder of the descriptor before it (renameat).
  static const std::regex target_path(R"re((?:<([^>]*)>, )?"((?:[^"\\]|\\.)*)"[^"]*$)re");
  // 1234 fsync(5</a>) = 0
  static const std::regex sync_call(R"(^(\d+) +f(?:data)?sync\(\d+<([^>]*)>\) += 0$)");

  Replacements out;
  std::map<std::string, fs::path> pending;  // process -> target whose folder is not synced yet
  auto unsynced = [&](const fs::path& target, const std::string& before) {
    out.faults.push_back(target.string() + ": no fsync of " + real_folder(target).string() +
                         " after the rename, before " + before);
  };
  std::ifstream in(trace_file);
  std::string line;
  std::smatch call, path;
  while (std::getline(in, line)) {
    if (std::regex_match(line, call, rename_call)) {
      const std::string arguments = call[2].str();
      if (!std::regex_search(arguments, path, target_path)) {
        out.faults.push_back("a rename whose target cannot be read: " + line);
        continue;
      }
      fs::path target = path[2].str();
      if (target.is_relative() && path[1].matched) target = fs::path(path[1].str()) / target;
      target = fs::weakly_canonical(target);
      if (auto at = pending.find(call[1].str()); at != pending.end())
        unsynced(at->second, "the next replacement (" + target.string() + ")");
      pending[call[1].str()] = target;
      out.replaced.insert(target);
    } else if (std::regex_match(line, call, sync_call)) {
      auto at = pending.find(call[1].str());
      if (at != pending.end() && fs::path(call[2].str()) == real_folder(at->second))
        pending.erase(at);
    }
  }
  for (const auto& [process, target] : pending) unsynced(target, "the end of process " + process);
  return out;
}

std::string listed(const std::set<fs::path>& paths) {
  std::string out;
  for (const fs::path& p : paths) out += "  " + p.string() + "\n";
  return out;
}

// Runs the program silently on the project under strace and reads the trace.
class DurableReplacement : public ::testing::Test {
 protected:
  void SetUp() override {
    RELIABILITY_NEEDS_PROGRAM();
    if (::access(kStrace, X_OK) != 0) {
      if (in_ci()) FAIL() << "strace is not installed (scripts/install-deps installs it)";
      GTEST_SKIP() << "strace is not installed: the folder syncs of a run cannot be observed";
    }
  }

  // Machine Press1 and one template row; no language file, so that the run writes back every
  // text it misses, one entry at a time.
  void lay_out() {
    p_.project.program_ini({"Press1"});
    p_.project.cfg({.for_machine = {{1, "true"}}});
    p_.project.source_mdb(
        {source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
         preset_table("Source_PRESET_DEFS",
                      {{"1", "###machine", "REAL", "1", "Speed", "1", "False", "4",
                        "Speed of ###machine", "Main", "0", "100", "10", "90", "1"}})});
  }

  // One traced run, which must end with `status`, and what its trace shows.
  Replacements traced_run(int status) {
    const fs::path trace_file = p_.project.drives.base() / "run.trace";
    const ProcessStart program = p_.silent_start();
    ProcessStart start = program;
    start.program = kStrace;
    // Every process of the run (f), no notes of their start and end (qq), each descriptor shown
    // with its path (y), paths in full (s), no signals.
    start.arguments = {"-fqqy",
                       "-s4096",
                       "-esignal=none",
                       kTracedCalls,
                       "-o" + trace_file.string(),
                       program.program.string()};
    start.arguments.insert(start.arguments.end(), program.arguments.begin(),
                           program.arguments.end());
    // LeakSanitizer cannot work in a traced process and ends it; the leaks of a run are the
    // business of the untraced runs.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      start.variables["ASAN_OPTIONS"] = std::string(asan) + ":detect_leaks=0";
    ProcessRun run = testing_support::run_process(start);
    EXPECT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(run.status, status) << run.error_output << p_.project.error_log();
    return read_trace(trace_file);
  }

  // The trace must have seen the replacements the run is known to make, or it proves nothing.
  void expect_replaced(const Replacements& seen, const std::vector<const char*>& files) const {
    for (const char* file : files) {
      EXPECT_EQ(seen.replaced.count(fs::weakly_canonical(p_.host(file))), 1u)
          << file << " was not replaced; the replaced files:\n"
          << listed(seen.replaced);
    }
  }

  ProgramOnProject p_;
};

TEST_F(DurableReplacement, EveryFileARunReplacesIsFollowedByAnFsyncOfItsFolder) {
  lay_out();
  // The previous run's database, so that the run takes values over and writes its report.
  p_.project.component_mdb(
      {preset_table("PRESET_DEFS", {{"1", "Press1", "REAL", "1", "Press1.Speed", "1", "False", "4",
                                     "Speed", "Main", "1", "99", "20", "80", "7"}})});

  Replacements seen = traced_run(exitstatus::kDone);

  EXPECT_EQ(seen.faults, std::vector<std::string>{});
  expect_replaced(seen,
                  {HmiProject::kComponentMdb, HmiProject::kCfg, kLanguageFile, kTakeoverReport});
}

TEST_F(DurableReplacement, TheConversionOfAnAccessDatabaseIsFollowedByAnFsyncOfItsFolder) {
  const char* fixtures = std::getenv("QUENDREL_ACCESS_FIXTURES");
  const fs::path access = fs::path(fixtures ? fixtures : "") / "mdb-reader" / "V2010_test.accdb";
  if (fixtures == nullptr || *fixtures == '\0' || !fs::exists(access))
    GTEST_SKIP() << "QUENDREL_ACCESS_FIXTURES is not set: no Access file to convert";
  lay_out();
  fs::copy_file(access, p_.host(HmiProject::kComponentMdb));
  fs::permissions(p_.host(HmiProject::kComponentMdb), fs::perms::owner_write,
                  fs::perm_options::add);

  // The Access file holds no preset table of ours, which the run reports; the converted file
  // takes the Access file's place all the same.
  Replacements seen = traced_run(exitstatus::kDoneWithFailures);

  EXPECT_EQ(seen.faults, std::vector<std::string>{});
  expect_replaced(seen, {HmiProject::kComponentMdb, HmiProject::kCfg});
  EXPECT_TRUE(fs::exists(p_.host(HmiProject::kComponentMdb).string() + ".access"));
}

}  // namespace
}  // namespace reliability
