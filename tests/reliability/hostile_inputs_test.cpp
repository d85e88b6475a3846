// The built program against hostile files and settings: for each, the exit status, the message
// it leaves, and the proof that nothing was lost: the machine's values are either still in the
// component database as it was, or carried over into the new one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <string>

#include "core/error_dispatch.h"
#include "reliability/program_on_project.h"
#include "support/db_fixture.h"

namespace reliability {
namespace {

using testing_support::preset_table;
using testing_support::Rows;
using testing_support::source_defs;

const Rows kTemplate = {
    {"10", "###machine", "REAL", "1", "Speed", "1", "False", "0", "Speed of ###machine", "Main",
     "0", "100", "10", "90", "1"},
    {"20", "###machine", "INT", "1", "Pressure", "1", "False", "4", "Pressure", "Main", "0", "250",
     "5", "200", "1"},
};
// The values set on the machine: the only copy of them is the component database.
const Rows kMachineValues = {{"1", "99", "20", "80", "7"}};
const char* kValuesQuery =
    "SELECT abs_min, abs_max, min, max, pass FROM PRESET_DEFS WHERE var_name = 'Press1.Speed'";

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

void remove_write_bits(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

enum class Proof {
  Unchanged,     // the component database is byte for byte the one before the run
  Carried,       // the new component database holds the machine's values
  NoFileTouched  // nothing in the component folder changed at all
};

struct Case {
  const char* name;
  std::function<void(ProgramOnProject&, ProcessStart&)> arrange;
  int status;
  const char* message;  // found in the fault log (or, where named, standard error)
  Proof proof;
  bool message_on_stderr = false;
};

// Cases show by name in test reports.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HostileInputs : public ::testing::TestWithParam<Case> {};

// The component folder's files and their bytes (the program's link left out).
std::string folder_state(const fs::path& folder) {
  std::string state;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    if (e.is_symlink()) continue;
    state += e.path().filename().string() + (e.is_directory() ? "/" : "") + "\n";
    if (e.is_regular_file()) state += testing_support::file_bytes(e.path()) + "\n";
  }
  return state;
}

TEST_P(HostileInputs, EndWithAClearMessageAndLoseNothing) {
  RELIABILITY_NEEDS_PROGRAM();
  const Case& c = GetParam();
  ProgramOnProject p;
  p.project.program_ini({"Press1"});
  p.project.cfg({.for_machine = {{1, "true"}}});
  p.project.source_mdb({source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
                        preset_table("Source_PRESET_DEFS", kTemplate)});
  p.project.component_mdb(
      {preset_table("PRESET_DEFS", {{"1", "Press1", "REAL", "1", "Press1.Speed", "1", "False", "0",
                                     "Speed", "Main", "1", "99", "20", "80", "7"}})});
  ProcessStart start = p.silent_start();
  c.arrange(p, start);
  const fs::path folder = start.working_directory / "Quendrel";
  const fs::path component = folder / "Quendrel.mdb";
  const std::string before = folder_state(folder);
  const std::string component_before =
      fs::is_regular_file(component) ? testing_support::file_bytes(component) : "";

  ProcessRun run = testing_support::run_process(start);

  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, c.status) << p.project.error_log() << run.error_output;
  std::string where = c.message_on_stderr ? run.error_output : p.project.fault_log();
  EXPECT_NE(where.find(c.message), std::string::npos) << where;
  switch (c.proof) {
    case Proof::NoFileTouched:
      EXPECT_EQ(folder_state(folder), before);
      break;
    case Proof::Unchanged:
      if (fs::is_directory(component)) {
        EXPECT_TRUE(fs::is_empty(component));
      } else {
        EXPECT_EQ(testing_support::file_bytes(component), component_before);
      }
      break;
    case Proof::Carried:
      EXPECT_EQ(integrity(component), "ok");
      EXPECT_EQ(testing_support::read_rows(component, kValuesQuery), kMachineValues);
      break;
  }
  // Make the scratch folder removable again.
  std::error_code ignored;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
}

const Case kCases[] = {
    {"ReadOnlyComponentFolder",
     [](ProgramOnProject& p, ProcessStart&) {
       remove_write_bits(p.host(HmiProject::kComponentDir));
     },
     exitstatus::kEnded, "is read-only; the program cannot work on the files in it",
     Proof::NoFileTouched},
    {"ReadOnlyComponentDatabase",
     [](ProgramOnProject& p, ProcessStart&) {
       remove_write_bits(p.host(HmiProject::kComponentMdb));
     },
     exitstatus::kDoneWithFailures, "is read-only", Proof::Unchanged},
    {"ComponentDatabaseIsAFolder",
     [](ProgramOnProject& p, ProcessStart&) {
       fs::remove(p.host(HmiProject::kComponentMdb));
       fs::create_directory(p.host(HmiProject::kComponentMdb));
     },
     exitstatus::kDoneWithFailures,
     "Quendrel.mdb was not replaced, because its new contents could not be written",
     Proof::Unchanged},
    {"ComponentDatabaseOfRandomBytes",
     [](ProgramOnProject& p, ProcessStart&) {
       p.project.drives.write(HmiProject::kComponentMdb, random_bytes(8192, 1));
     },
     exitstatus::kDoneWithFailures, "was not replaced, because its values could not be read",
     Proof::Unchanged},
    {"TruncatedComponentDatabase",
     [](ProgramOnProject& p, ProcessStart&) {
       std::string bytes = p.project.drives.read(HmiProject::kComponentMdb);
       p.project.drives.write(HmiProject::kComponentMdb, bytes.substr(0, bytes.size() / 2));
     },
     exitstatus::kDoneWithFailures, "is damaged or incomplete", Proof::Unchanged},
    {"SourceDatabaseOfRandomBytes",
     [](ProgramOnProject& p, ProcessStart&) {
       p.project.drives.write(HmiProject::kSourceMdb, random_bytes(4096, 2));
     },
     exitstatus::kDoneWithFailures, "is not an SQLite database file", Proof::Unchanged},
    {"TruncatedSourceDatabase",
     [](ProgramOnProject& p, ProcessStart&) {
       std::string bytes = p.project.drives.read(HmiProject::kSourceMdb);
       p.project.drives.write(HmiProject::kSourceMdb, bytes.substr(0, bytes.size() - 1000));
     },
     exitstatus::kDoneWithFailures, "is damaged or incomplete", Proof::Unchanged},
    {"IniFilesOfRandomBytes",
     // Random bytes (NULs, lone CRs, brackets ...) before the entries the run needs.
     [](ProgramOnProject& p, ProcessStart&) {
       const auto& d = p.project.drives;
       d.write(HmiProject::kHmiIni, random_bytes(20000, 3));
       d.write("C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.ini", random_bytes(20000, 4));
       d.write(HmiProject::kProgramIni,
               random_bytes(20000, 5) +
                   "\r\n[Project]\r\nNumberOfMachines=1\r\n[Machine1]\r\nMachineName=Press1\r\n");
       d.write(HmiProject::kCfg, random_bytes(20000, 6) + "\r\n[Project]\r\nForMachine1=true\r\n");
     },
     exitstatus::kDone, "", Proof::Carried},
    {"CfgWithA10MegabyteLine",
     [](ProgramOnProject& p, ProcessStart&) {
       p.project.drives.write(HmiProject::kCfg, "[Project]\r\nNote=" + std::string(10 << 20, 'x') +
                                                    "\r\nForMachine1=true\r\n");
     },
     exitstatus::kDone, "", Proof::Carried},
    {"NonAsciiPaths",
     // The project lies in "C:\HMI\Línea 1" on a drive whose host folder is "Laufwerk Ç".
     [](ProgramOnProject& p, ProcessStart& start) {
       fs::path drive = p.project.drives.base() / "Laufwerk \xC3\x87";
       fs::rename(p.project.drives.root('C'), drive);
       fs::rename(drive / "HMI" / "Line1", drive / "HMI" / "L\xC3\xADnea 1");
       start.variables["QUENDREL_DRIVES"] = "C=" + drive.string();
       start.program = drive / "HMI" / "L\xC3\xADnea 1" / "Quendrel" / "Quendrel_Config";
       start.working_directory = drive / "HMI" / "L\xC3\xADnea 1";
     },
     exitstatus::kDone, "", Proof::Carried},
    {"DriveMapPointingNowhere",
     // The project is found through Z: (its host path); C: and its fault log lead nowhere.
     [](ProgramOnProject&, ProcessStart& start) {
       start.variables["QUENDREL_DRIVES"] = "C=/nonexistent/quendrel/drive_c;D=/nonexistent/d";
     },
     exitstatus::kDone, "", Proof::Carried},
    {"UnwritableFaultLog",
     // A read-only component database gives failures to report; the fault log refuses them.
     [](ProgramOnProject& p, ProcessStart&) {
       p.project.drives.write(HmiProject::kFaultLog, "");
       remove_write_bits(p.host(HmiProject::kFaultLog));
       remove_write_bits(p.host(HmiProject::kComponentMdb));
     },
     exitstatus::kDoneWithFailures, "fault log not written: Permission denied", Proof::Unchanged,
     true},
    {"MissingCfgWithUnwritableFaultLog",
     // The run ends early; its one report still reaches standard error whole.
     [](ProgramOnProject& p, ProcessStart&) {
       fs::remove(p.host(HmiProject::kCfg));
       p.project.drives.write(HmiProject::kFaultLog, "");
       remove_write_bits(p.host(HmiProject::kFaultLog));
     },
     exitstatus::kEnded, "File not found: \n\rC:\\HMI\\LINE1\\QUENDREL\\QUENDREL.CFG",
     Proof::Unchanged, true},
    {"LockFileIsAFolder",
     [](ProgramOnProject& p, ProcessStart&) {
       fs::create_directory(p.host("C:\\HMI\\Line1\\Quendrel\\Quendrel.lock"));
     },
     exitstatus::kEnded, "(the lock file: Is a directory)", Proof::NoFileTouched},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputs, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace reliability
