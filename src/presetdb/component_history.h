// The component's history: every component database that is replaced (by a run's result, by the
// machine copy put in its place in an integrated run, or by a restore) is kept first, so that no
// machine value is ever lost for good.
//
//   <component folder>\History\<UTC time of the run>.mdb            the replaced database
//   <component folder>\History\<UTC time of the run>_Takeover.txt   the report of the run that
//                                                                  replaced it, when it wrote one
//
// Names are the run's UTC time, "20240501T101530Z", with "-02", "-03" ... added when one run keeps
// more than one file, so that names sort by time. The newest N entries are kept ([History] Keep=N
// in the component configuration file, 10 when the entry is missing; 0 keeps none).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace presetdb {

inline constexpr int kDefaultHistoryKeep = 10;

// The history folder beside the component database.
std::string HistoryFolderPath();

// How many entries are kept: [History] Keep of the component configuration file; 10 when it is
// missing, empty or negative.
int HistoryKeep();

struct HistoryEntry {
  std::string name;      // "20240501T101530Z"
  std::string database;  // Windows path of its database
  std::string report;    // Windows path of its takeover report; "" when it has none
};

// The entries, newest first; none when there is no history folder. Throws Failure when the
// folder cannot be read.
std::vector<HistoryEntry> HistoryEntries();

// Keeps a whole copy of the database at `component_database` as a new entry, made with the
// atomic replacement and flushed to disk. Returns the entry's database path, or "" when nothing
// is kept (Keep is 0, or there is no file). Throws Failure when the entry cannot be written: the
// caller must then not replace the file.
std::string KeepInHistory(const std::string& component_database);

// Removes the oldest entries beyond Keep (database and report). Throws Failure when one cannot
// be removed; the newer ones stay.
void PruneHistory();

// The report path that belongs to an entry's database path.
std::string HistoryReportPath(const std::string& entry_database);

// A database that is to take the place of the component database (the machine copy, a database
// converted from an Access file, a history entry) must be one of the program's databases whose
// PRESET_DEFS, when it has one, reads whole: anything else (random or truncated bytes, another
// format) put in its place would take the machine's values with it. Throws the engine's Failure
// otherwise.
void CheckReadsWhole(const std::string& path);

// CheckReadsWhole, its Failure saying "<what> <path> cannot be used: ...".
void CheckWholeDatabase(const std::string& path, const std::string& what);

// The number of rows in the database's PRESET_DEFS; nullopt when it has none or cannot be read.
std::optional<int64_t> PresetRowCount(const std::string& path);

}  // namespace presetdb
