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
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "reliability/program_on_project.h"
#include "support/db_fixture.h"

namespace reliability {
namespace {

using testing_support::preset_table;
using testing_support::Rows;
using testing_support::source_defs;

const char* kLanguageFile = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.ini";
const char* kTakeoverReport = "C:\\HMI\\Line1\\Quendrel_Takeover.txt";

// An executable named `name` in a folder of PATH, or empty.
fs::path find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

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

struct Case {
  const char* name;
  std::function<void(ProgramOnProject&)> lay_out;  // returns with the project ready to run
  std::vector<const char*> replaced;               // Windows paths a run must replace
};

// Machine Press1, one template row, and a component database of the previous run, so that the
// run takes values over and writes the takeover report. No language file: the run writes back
// every text it misses, one entry at a time.
void sqlite_project(ProgramOnProject& p) {
  p.project.program_ini({"Press1"});
  p.project.cfg({.for_machine = {{1, "true"}}});
  p.project.source_mdb(
      {source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
       preset_table("Source_PRESET_DEFS",
                    {{"1", "###machine", "REAL", "1", "Speed", "1", "False", "4",
                      "Speed of ###machine", "Main", "0", "100", "10", "90", "1"}})});
  p.project.component_mdb(
      {preset_table("PRESET_DEFS", {{"1", "Press1", "REAL", "1", "Press1.Speed", "1", "False", "4",
                                     "Speed", "Main", "1", "99", "20", "80", "7"}})});
}

TEST(DurableReplacement, EveryReplacedFileIsFollowedByAnFsyncOfItsFolder) {
  RELIABILITY_NEEDS_PROGRAM();
  const fs::path strace = find_on_path("strace");
  if (strace.empty()) {
    if (in_ci()) FAIL() << "strace is not installed (scripts/install-deps installs it)";
    GTEST_SKIP() << "strace is not installed: the folder syncs of a run cannot be observed";
  }

  const Case cases[] = {
      {"a silent run on a SQLite project",
       sqlite_project,
       {HmiProject::kComponentMdb, HmiProject::kCfg, kLanguageFile, kTakeoverReport}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOnProject p;
    c.lay_out(p);
    const fs::path trace_file = p.project.drives.base() / "run.trace";
    ProcessStart start = p.silent_start();
    start.arguments = {"-f",
                       "-qq",
                       "-y",
                       "-s",
                       "4096",
                       "-e",
                       "signal=none",
                       "-e",
                       "trace=rename,renameat,renameat2,fsync,fdatasync",
                       "-o",
                       trace_file.string(),
                       p.program.string(),
                       "/EXTERNAL=SILENT"};
    start.program = strace;
    // LeakSanitizer cannot work in a traced process and ends it; the leaks of a run are the
    // business of the untraced runs.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      start.variables["ASAN_OPTIONS"] = std::string(asan) + ":detect_leaks=0";
    ProcessRun run = testing_support::run_process(start);
    ASSERT_TRUE(run.exited) << run.error_output;
    ASSERT_EQ(run.status, 0) << run.error_output << p.project.fault_log();

    Replacements seen = read_trace(trace_file);
    EXPECT_EQ(seen.faults, std::vector<std::string>{});
    // The trace must have seen the replacements the run is known to make, or it proves nothing.
    for (const char* file : c.replaced) {
      EXPECT_EQ(seen.replaced.count(fs::weakly_canonical(p.host(file))), 1u)
          << file << " was not replaced; the replaced files:\n"
          << listed(seen.replaced);
    }
  }
}

}  // namespace
}  // namespace reliability
