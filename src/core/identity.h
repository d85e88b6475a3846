// The program's identity as the rest of the system uses it, and its run modes.
//
// Run modes come from the command-line keyword EXTERNAL: "Z4RCFG" is an integrated run (started
// by the HMI's configuration program), "SILENT" a silent run (no dialog at all), anything else a
// standalone run. A silent run is not an integrated run.
#pragma once

#include <optional>
#include <string>

// Process-wide run-mode flags, written only by GetStartModeIntegrated. Never both true.
extern bool IntegratedMode;
extern bool SilentMode;

// The component name: the program file name without its last seven characters ("_Config");
// nothing when the file name is shorter than seven characters. Never reports: the dispatcher and
// the project lock need it where a report cannot be made.
std::optional<std::string> component_name_of_program();

// Places the run on the HMI project whose root is the host folder `project_dir` (relative to the
// current directory or absolute): the program file becomes <project_dir>/<component>/<program
// file name>, exactly as if the program had been placed in the project's component folder, so
// that every path of the run follows from it as from a placed program. The component folder is
// found by its name in any letter case, as the run finds files, the exact name first. Returns
// what stands in the way (a folder that does not exist, cannot be read, or has no component
// folder; a program file name that names no component), and then leaves the identity as it was.
std::optional<std::string> place_run_on_project(const std::string& project_dir);

// The component name as the run uses it: a file name shorter than seven characters is a reported
// failure and gives "".
std::string GetOCXName();

// The project directory: the program directory less its last component
// (C:\HMI\Line1\Quendrel -> C:\HMI\Line1; C:\ -> C:).
std::string ProjectDirectory();

// The value of a keyword on a command line: upper-cased, from one character after the keyword
// up to the next "/" or the end, trimmed of blanks; "" when the keyword does not occur.
std::string ReadCommand(const std::string& text, const std::string& keyword);

// The same value in the letter case the caller wrote it; ReadCommand is this, upper-cased.
// Reports as ReadCommand does.
std::string command_value_as_given(const std::string& text, const std::string& keyword);

// Evaluates EXTERNAL on the command line, sets IntegratedMode and SilentMode, and returns true
// exactly for an integrated run.
bool GetStartModeIntegrated();

// The value of LOGFILE on the command line ("" when absent), upper-cased as read. Messages show
// this form.
std::string GetPathLogfile();

// The value of LOGFILE in the letter case the caller gave. The error log is opened by this path:
// an existing file is found whatever its case, and a new one gets the name the caller spelled,
// so that a caller on a case-sensitive file system finds it where it said.
std::string logfile_path_as_given();
