// A whole small HMI project on scratch drives, for tests that run the program's procedures on
// real files: the program placed in the project, the INI files, the component configuration
// file and the three databases, each written from a short description in the test.
//
//   HmiProject project(RunMode::Integrated);
//   project.hmi_ini({"M1", "M2"});                         // machines M1 and M2
//   project.cfg({.valid_machines = "ALL", .additional_fields = "extra"});
//   project.source_mdb({source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
//                       preset_table("Source_PRESET_DEFS", {...})});
//   project.component_mdb({preset_table("PRESET_DEFS", {...})});
//   project.start();            // run mode and machine list, as the window's load event sets them
//   WorkOnMDB();
//   EXPECT_EQ(project.rows(HmiProject::kComponentMdb, "PRESET_DEFS"), (Rows{...}));
//   EXPECT_EQ(project.reports(), (Lines{"DAO.Field / VarNameInQuelleErsetzen (Nr. 3163)"}));
//
// The layout (Windows paths; drives C: and D: map to fresh folders):
//   C:\HMI\Line1                                  project directory
//   C:\HMI\Line1\Quendrel\Quendrel_Config.exe     the program; component name "Quendrel"
//   C:\HMI\Line1\parameter\z4rconfiguration.ini   HMI configuration ini
//   C:\HMI\Line1\parameter\Program.ini            program.ini of a standalone run
//   C:\HMI\Line1\Quendrel\Quendrel.cfg            component configuration file
//   C:\HMI\Line1\Quendrel\Quendrel_Source.mdb     component source database
//   C:\HMI\Line1\Quendrel\Quendrel.mdb            component database
//   D:\Backup                                     save-and-restore directory (hmi_ini's default)
//   D:\Backup\parameter\program.ini               program.ini of an integrated run
//   D:\Backup\Quendrel\Quendrel.mdb               machine copy
//   C:\HMI\Line1\Z4Rcfglog.txt                    error log of standalone and silent runs
//   C:\HMI\Line1\Z4RLOG.TXT                       error log of integrated runs (LOGFILE)
//   C:\BraskServicePack.log                       fault log
// Only the program's folder is there from the start; nothing is written until the test asks for
// it, so a missing file is simply one not asked for.
//
// While it lives, the project also installs a ScriptedToolkit (every box recorded, answered with
// its default button unless `toolkit.answers` says otherwise), and it clears the process-wide
// values a run sets (run mode, machine list, ProgramIniPath, SystemIndex, VarNamePatterns, the
// additional fields and the reported-failure count) when it starts and when it ends.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/toolkit.h"
#include "support/db_fixture.h"
#include "support/scripted_toolkit.h"
#include "support/temp_drive.h"
#include "support/test_program.h"

namespace testing_support {

enum class RunMode { Standalone, Integrated, Silent };

// The command line that starts a run in that mode: "", "/EXTERNAL=Z4RCFG /LOGFILE=<log>" (the
// HMI names the error log of an integrated run), "/EXTERNAL=SILENT".
std::string command_line_for(RunMode mode);

// [Project] of the component configuration file; an entry left unset is not written at all.
struct Cfg {
  std::optional<std::string> valid_machines = std::nullopt;  // ValidMachines
  std::map<int, std::string> for_machine = {};  // ForMachine<n>=<text>, e.g. {{1, "true"}}
  std::optional<std::string> additional_fields = std::nullopt;  // DataBaseAdditionalFields
  std::string more = "";  // further lines, CR LF ended, written after the section as they are
};

using Lines = std::vector<std::string>;

class HmiProject {
 public:
  static constexpr const char* kProjectDir = "C:\\HMI\\Line1";
  static constexpr const char* kComponentDir = "C:\\HMI\\Line1\\Quendrel";
  static constexpr const char* kProgramFile = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.exe";
  static constexpr const char* kHmiIni = "C:\\HMI\\Line1\\parameter\\z4rconfiguration.ini";
  static constexpr const char* kProgramIni = "C:\\HMI\\Line1\\parameter\\Program.ini";
  static constexpr const char* kCfg = "C:\\HMI\\Line1\\Quendrel\\Quendrel.cfg";
  static constexpr const char* kSourceMdb = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Source.mdb";
  static constexpr const char* kComponentMdb = "C:\\HMI\\Line1\\Quendrel\\Quendrel.mdb";
  static constexpr const char* kSaveAndRestoreDir = "D:\\Backup";
  static constexpr const char* kIntegratedProgramIni = "D:\\Backup\\parameter\\program.ini";
  static constexpr const char* kMachineCopy = "D:\\Backup\\Quendrel\\Quendrel.mdb";
  static constexpr const char* kErrorLog = "C:\\HMI\\Line1\\Z4Rcfglog.txt";
  static constexpr const char* kIntegratedErrorLog = "C:\\HMI\\Line1\\Z4RLOG.TXT";
  static constexpr const char* kFaultLog = "C:\\BraskServicePack.log";

  explicit HmiProject(RunMode mode = RunMode::Standalone);
  ~HmiProject();
  HmiProject(const HmiProject&) = delete;
  HmiProject& operator=(const HmiProject&) = delete;

  // The HMI configuration ini: [Common] NameM1, NameM2 ... in order, and SaveAndRestore (left
  // out when empty).
  void hmi_ini(const std::vector<std::string>& machines,
               const std::string& save_and_restore = kSaveAndRestoreDir) const;

  // A program.ini: [Project] NumberOfMachines (the number of names) and VWStudio (when set),
  // then [Machine<n>] MachineName for each name. By default the standalone one; pass
  // kIntegratedProgramIni for the one below the save-and-restore directory.
  void program_ini(const std::vector<std::string>& machines,
                   std::optional<bool> vw_studio = std::nullopt,
                   const std::string& path = kProgramIni) const;

  // The component configuration file.
  void cfg(const Cfg& cfg) const;

  // The databases, each a new file holding exactly these tables.
  void source_mdb(const std::vector<Table>& tables) const;
  void component_mdb(const std::vector<Table>& tables) const;
  void machine_copy(const std::vector<Table>& tables) const;

  // What the window's load event settles before any work: the run mode from the command line
  // (GetStartModeIntegrated) and the machine list with ProgramIniPath (GetExistingMachines with
  // the HMI configuration ini, "" when there is none).
  void start() const;

  // The rows of a table or of a query (plain SQLite) in one of the databases, as read_rows gives
  // them.
  Rows rows(const std::string& windows_path, const std::string& table_or_sql) const;
  // A table's columns with their declared types.
  std::vector<Column> columns(const std::string& windows_path, const std::string& table) const;

  // The logs' bytes ("" when missing), and the error log split into its CR LF ended entries.
  // The error log is the one of the project's run mode.
  std::string error_log() const;
  std::string fault_log() const;
  Lines error_log_lines() const;
  // Each error-log entry cut to what identifies the failure: "<source> / <procedure> (Nr. <n>)",
  // e.g. "DAO.Field / CategorieNachCategoryID (Nr. 3191)".
  Lines reports() const;

  TempDrives drives{"CD"};
  TestProgram program;
  quendrel::ScriptedToolkit toolkit;

 private:
  RunMode mode_;
  quendrel::ScopedToolkit scoped_toolkit_{toolkit};
};

}  // namespace testing_support
