// Where every file of a run lies, as Windows paths composed from the program identity
// (core/identity.h): the project directory is the HMI project's root, the component name names
// the component's folder and files below it. The paths are composed here, but for those marked
// with another header, which that header composes; every name in them comes from
// platform/file_names.h, which also names the files that are no part of a project (the dry
// run's and the batch's scratch folders, the temporary file beside a file being replaced).
// Entries of the history: presetdb/component_history.h.
//
//   HMI configuration ini     <project>\parameter\z4rconfiguration.ini
//   program.ini, standalone   <project>\parameter\Program.ini
//   program.ini, integrated   <save-and-restore dir>\parameter\program.ini
//   component configuration   <project>\<component>\<component>.cfg
//   component database        <project>\<component>\<component>.mdb
//   component source database <project>\<component>\<component>_Source.mdb
//   run lock                  <project>\<component>\<component>.lock
//   history folder            <project>\<component>\History
//   takeover report           <project>\<component>_Takeover.txt
//   machine copy              <save-and-restore dir>\<component>\<component>.mdb
//   language file             <program directory>\<program file name>.ini (app/interface_texts.h)
//   error log                 <project>\Z4Rcfglog.txt, or LOGFILE when integrated (core/logs.h)
//   fault log                 C:\BraskServicePack.log                           (core/logs.h)
//
// The save-and-restore directory is the entry "SaveAndRestore" of section "Common" of the HMI
// configuration ini. Nothing is cached: each call composes its path and tests the file again.
// Only a file that does not exist is missing: a lookup that fails otherwise (a disk error, a
// folder that may not be looked into) is reported and noted for the run (NoteUnreadableInput),
// and the procedure goes on with the path as if the file were there.
// "Exists" means an ordinary file (quendrel::is_ordinary_file): not a folder, not hidden.
#pragma once

#include <optional>
#include <string>

// The component database; returned whether it exists or not.
std::string GetPathOCXMDB();

// The component source database, or "" when it does not exist.
std::string GetPathSourceOCXMDB();

// The HMI configuration ini, or "" when it does not exist.
std::string GetZ4RConfigurationIniPath();

// The component configuration file. When it does not exist, "File not found: " LF CR and the
// upper-cased path go to ReportFault and the program ends (EndProgram); the call does not return.
// When it is there but cannot be looked up or read (EIO, EACCES ...), "File could not be read: ",
// LF CR, the upper-cased path, LF CR and the failure (path and the system's reason) go to
// ReportFault and the program ends the same way.
std::string GetCFGPath();

// program.ini, or "" when it does not exist. For the number 1 in an integrated run it is looked
// for below the save-and-restore directory, otherwise below the project directory.
std::string GetProgramIniPath(int number);

// The machine copy below the save-and-restore directory read from the given HMI configuration
// ini, or "" when it does not exist. A lookup that fails otherwise is reported and the path
// returned, as for the other files. An empty directory gives "\<component>\<component>.mdb" on
// the current drive.
std::string GetPathMachineCopyMDB(const std::string& ini);

// The component configuration file, whether it exists or not (for a run that only names it).
std::string GetCFGPathUnchecked();

// The takeover report (presetdb/takeover_report.h), whether it exists or not.
std::string GetTakeoverReportPath();

// The history folder beside the component database (presetdb/component_history.h), whether it
// exists or not.
std::string GetHistoryFolderPath();

// The run lock (app/project_lock.h); nothing when the program file name names no component.
// Never reports: the lock is taken before the run mode that decides where reports go is known.
std::optional<std::string> GetRunLockPath();

// The text after the last backslash ("" for a text ending with one; the text itself when it has
// none).
std::string GetFileNameOnly(const std::string& path);
