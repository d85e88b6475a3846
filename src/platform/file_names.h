// The name of every file and folder the program, its dry run and the batch make or look for, and
// the parsers of the names the program makes. Only names are made here, never paths: the program
// composes its Windows paths in settings/file_locations.h, the batch and the dry run their host
// paths where they use them. Nothing here touches a file.
//
//   <project>\parameter\z4rconfiguration.ini       HMI configuration ini
//   <project>\parameter\Program.ini                program.ini of a standalone run
//   <save-and-restore>\parameter\program.ini       program.ini of an integrated run
//   <project>\<component>\<component>.cfg          component configuration
//   <project>\<component>\<component>.mdb          component database (machine copy alike)
//   <project>\<component>\<component>_Source.mdb   component source database
//   <project>\<component>\<component>.lock         the run lock
//   <project>\<component>\History\<entry>.mdb      a replaced component database
//   <project>\<component>\History\<entry>_Takeover.txt    the report of what replaced it
//   <project>\<component>_Takeover.txt             the takeover report
//   <project>\Z4Rcfglog.txt                        error log (LOGFILE in an integrated run)
//   C:\BraskServicePack.log                        fault log
//   <program directory>\<program file name>.ini    language file
//   <folder>\.<name>.<pid>.<n>.tmp                 a file being replaced (platform/temp_files.h)
//   $TMPDIR/quendrel-dry-run.<pid>.<XXXXXX>        a dry run's scratch folder
//   $TMPDIR/quendrel-batch-<XXXXXX>/run-<n>.out    a batch's scratch folder, a run's output
//
// The component is the program file name without its last seven characters ("_Config"):
// Quendrel_Config works on the component Quendrel.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quendrel {

// The component a program file of that name works on; nothing for a name shorter than seven
// characters.
std::optional<std::string> component_of_program(std::string_view program_file_name);

// The files of the component folder, and the takeover report beside it.
std::string component_configuration_name(std::string_view component);    // "<c>.cfg"
std::string component_database_name(std::string_view component);         // "<c>.mdb"
std::string component_source_database_name(std::string_view component);  // "<c>_Source.mdb"
std::string run_lock_name(std::string_view component);                   // "<c>.lock"
std::string takeover_report_name(std::string_view component);            // "<c>_Takeover.txt"

// The files below the project's "parameter" folder, as the program looks for them.
inline constexpr std::string_view kParameterFolderName = "parameter";
inline constexpr std::string_view kHmiConfigurationIniName = "z4rconfiguration.ini";
inline constexpr std::string_view kStandaloneProgramIniName = "Program.ini";
inline constexpr std::string_view kIntegratedProgramIniName = "program.ini";

// The language file: the program file's name with ".ini".
std::string language_file_name(std::string_view program_file_name);

// The logs: the error log in the project folder, and the fault log's whole Windows path.
inline constexpr std::string_view kErrorLogName = "Z4Rcfglog.txt";
inline constexpr const char* kFaultLogPath = "C:\\BraskServicePack.log";

// The history folder in the component folder, and its entries.
inline constexpr std::string_view kHistoryFolderName = "History";

// An entry's name taken apart: the UTC time and the number of the entry within that second
// (1 for the first, which has no "-NN").
struct HistoryStamp {
  std::time_t time = 0;
  int sequence = 1;
};
inline bool operator<(const HistoryStamp& a, const HistoryStamp& b) {
  return a.time != b.time ? a.time < b.time : a.sequence < b.sequence;
}
inline constexpr int kMaxHistorySequence = 99;

// "20240501T101530Z", with "-02" ... "-99" for the later entries of that second. Name order is
// stamp order. The sequence must be 1 to 99.
std::string history_entry_name(const HistoryStamp& stamp);
// Exactly the names history_entry_name makes (a real calendar time, "-02" to "-99"); nothing for
// any other text.
std::optional<HistoryStamp> parse_history_entry_name(std::string_view name);

// The two files of an entry.
enum class HistoryFileKind { kDatabase, kReport };
std::string history_file_name(std::string_view entry, HistoryFileKind kind);  // "<e>.mdb" ...
struct HistoryFile {
  std::string entry;  // "20240501T101530Z"
  HistoryStamp stamp;
  HistoryFileKind kind = HistoryFileKind::kDatabase;
};
// Exactly the names history_file_name makes of an entry name; nothing for any other name (in
// any other letter case too).
std::optional<HistoryFile> parse_history_file_name(std::string_view name);

// "2024-05-01 10:15:30 UTC" for the entry "20240501T101530Z" ("-NN" left out); "" for a text
// that is no entry name.
std::string history_entry_time_text(std::string_view entry);

// A file being replaced is written as ".<name>.<pid>.<n>.tmp" beside it (platform/temp_files.h):
// the target's name, the writing process and a count of that process's temporary files.
std::string temp_file_name(std::string_view target_name, long long pid, unsigned long long n);
// The pid in the name of such a file, or of the rollback journal SQLite keeps beside a temporary
// database (".<name>.<pid>.<n>.tmp-journal"), which belongs to the same process; nothing for
// any other name, and for a pid of 0 or beyond what a pid can be.
std::optional<long long> pid_of_temp_file_name(std::string_view name);

// Prefixes of the scratch folders made below TMPDIR: a dry run's
// "quendrel-dry-run.<pid>.<XXXXXX>" (platform/temp_files.h), a batch's "quendrel-batch-<XXXXXX>".
// The X are the six letters or digits mkdtemp puts in.
inline constexpr const char* kDryRunScratchPrefix = "quendrel-dry-run";
inline constexpr const char* kBatchScratchPrefix = "quendrel-batch-";
// The pid in "<prefix>.<pid>.<XXXXXX>"; nothing for any other name.
std::optional<long long> pid_of_scratch_folder_name(std::string_view name, std::string_view prefix);

// The file in a batch's scratch folder that takes the standard output of its run number `index`.
std::string batch_run_output_name(size_t index);  // "run-<index>.out"

}  // namespace quendrel
