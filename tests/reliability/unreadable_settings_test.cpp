// A settings file that is there but cannot be read is no missing file: the run reports it with
// the path and the system's reason and keeps the component database (or, for the component
// configuration file, ends as a missing one does); a language file that cannot be read is
// reported once and the window keeps its built-in texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "reliability/faulty_disk.h"
#include "reliability/program_on_project.h"
#include "support/db_fixture.h"

namespace reliability {
namespace {

using testing_support::preset_table;
using testing_support::source_defs;

size_t occurrences(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

enum class Database { Kept, Replaced };

struct Case {
  const char* name;
  const char* file;   // the Windows path of the file that cannot be read
  const char* calls;  // the calls on it that fail: "open", "read", or every one ("")
  const char* error;  // "EIO" or "EACCES"
  int status;
  const char* report;  // found in the error log, or for status 1 in the fault log
  Database database;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class UnreadableSettings : public ::testing::TestWithParam<Case> {};

TEST_P(UnreadableSettings, AreReportedAndCostNoValue) {
  RELIABILITY_NEEDS_PROGRAM();
  const Case& c = GetParam();
  ProgramOnProject p;
  p.project.hmi_ini({"Press1"});
  p.project.program_ini({"Press1"});
  p.project.cfg({.for_machine = {{1, "true"}}});
  p.project.source_mdb(
      {source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
       preset_table("Source_PRESET_DEFS", {{"1", "###machine", "REAL", "1", "Speed", "1", "False",
                                            "0", "Speed", "Main", "0", "100", "10", "90", "1"}})});
  p.project.component_mdb(
      {preset_table("PRESET_DEFS", {{"1", "Press1", "REAL", "1", "Press1.Speed", "1", "False", "0",
                                     "Speed", "Main", "1", "99", "20", "80", "7"}})});
  ProcessStart start = p.silent_start();
  // The first run writes the language file, so that it is there to fail.
  ASSERT_EQ(testing_support::run_process(start).status, 0);
  p.project.component_mdb(
      {preset_table("PRESET_DEFS", {{"1", "Press1", "REAL", "1", "Press1.Speed", "1", "False", "0",
                                     "Speed", "Main", "1", "99", "20", "80", "7"}})});
  fs::remove(p.host(HmiProject::kErrorLog));
  const std::string before = testing_support::file_bytes(p.host(HmiProject::kComponentMdb));
  const fs::path file = p.host(c.file);

  // An unprivileged run meets EACCES for real; root reads any file, so there it is injected.
  const bool real_permissions = std::string(c.error) == "EACCES" && geteuid() != 0;
  if (real_permissions) {
    fs::permissions(file, fs::perms::none);
  } else {
    FaultyDisk disk{.under = p.project.drives.root('C'),
                    .kind = "read",
                    .error = c.error,
                    .path_part = file.filename().string(),
                    .calls = c.calls,
                    .onwards = true};
    start = disk.failing(start, 1);
  }
  ProcessRun run = testing_support::run_process(start);
  if (real_permissions) fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(run.exited) << run.error_output;
  const std::string log = p.project.error_log();
  const std::string faults = p.project.fault_log();
  EXPECT_EQ(run.status, c.status) << log << faults;
  const std::string& where = c.status == 1 ? faults : log;
  EXPECT_NE(where.find(c.report), std::string::npos) << c.report << "\n" << where;
  const std::string after = testing_support::file_bytes(p.host(HmiProject::kComponentMdb));
  if (c.database == Database::Kept) {
    EXPECT_EQ(after, before) << log;
  } else {
    EXPECT_NE(after, before) << log;
    EXPECT_EQ(RawDatabase(p.host(HmiProject::kComponentMdb))
                  .query("SELECT var_name, abs_min, max, pass FROM PRESET_DEFS"),
              "3:Press1.Speed|2:1.0|2:80.0|1:7\n");
  }
}

constexpr const char* kProgramIni = HmiProject::kProgramIni;
constexpr const char* kHmiIni = HmiProject::kHmiIni;
constexpr const char* kCfg = HmiProject::kCfg;
constexpr const char* kLanguage = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.ini";

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableSettings,
    ::testing::Values(
        Case{"ProgramIniOpenFails", kProgramIni, "open", "EIO", 3,
             "Program.ini (read: Input/output error)", Database::Kept},
        Case{"ProgramIniReadFails", kProgramIni, "read", "EIO", 3,
             "Program.ini (read: Input/output error)", Database::Kept},
        Case{"ProgramIniCannotBeLookedUp", kProgramIni, "stat,lstat", "EIO", 3,
             "Program.ini (find: Input/output error)", Database::Kept},
        Case{"ProgramIniRefused", kProgramIni, "open", "EACCES", 3,
             "Permission denied: C:\\HMI\\Line1\\parameter\\Program.ini (read)", Database::Kept},
        Case{"HmiIniReadFails", kHmiIni, "read", "EIO", 3,
             "z4rconfiguration.ini (read: Input/output error)", Database::Kept},
        Case{"CfgOpenFails", kCfg, "open", "EIO", 1,
             "File could not be read: \n\rC:\\HMI\\LINE1\\QUENDREL\\QUENDREL.CFG", Database::Kept},
        Case{"CfgReadFails", kCfg, "read", "EIO", 1, "Quendrel.cfg (read: Input/output error)",
             Database::Kept},
        Case{"CfgRefused", kCfg, "open", "EACCES", 1,
             "Permission denied: C:\\HMI\\Line1\\Quendrel\\Quendrel.cfg (read)", Database::Kept},
        Case{"LanguageFileReadFails", kLanguage, "read", "EIO", 3,
             "Quendrel_Config.ini (read: Input/output error)", Database::Replaced}));

// The language file's failure is one report, not one per window text.
TEST(UnreadableLanguageFile, IsReportedOnce) {
  RELIABILITY_NEEDS_PROGRAM();
  ProgramOnProject p;
  p.project.program_ini({"Press1"});
  p.project.cfg({.for_machine = {{1, "true"}}});
  ProcessStart start = p.silent_start();
  ASSERT_EQ(testing_support::run_process(start).status, 0);
  fs::remove(p.host(HmiProject::kErrorLog));
  FaultyDisk disk{.under = p.project.drives.root('C'),
                  .path_part = "Quendrel_Config.ini",
                  .calls = "read",
                  .onwards = true};
  ProcessRun run = testing_support::run_process(disk.failing(start, 1));
  EXPECT_EQ(run.status, 3);
  const std::string log = p.project.error_log();
  EXPECT_EQ(occurrences(log, "Fehler in "), 1u) << log;
  EXPECT_EQ(occurrences(log, "LoadToolTipTexts"), 1u) << log;
}

}  // namespace
}  // namespace reliability
