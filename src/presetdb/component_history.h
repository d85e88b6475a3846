// The component's history: every component database that is replaced (by a run's result, by the
// machine copy put in its place in an integrated run, or by a restore) is kept first, so that no
// machine value is ever lost for good.
//
//   <component folder>\History\<name>.mdb            the replaced database
//   <component folder>\History\<name>_Takeover.txt   the report of what replaced it, when there
//                                                    is one (a run's takeover report, or the
//                                                    note of a restore)
//
// A name is a UTC time, "20240501T101530Z", with "-02" ... "-99" added when more than one entry
// carries that second; platform/file_names.h makes and parses the names, and
// settings/file_locations.h places the folder (GetHistoryFolderPath). The history is the
// program's own store: it lists, prunes and restores only regular files whose names are exactly
// of that form; anything else in the folder (other names, symlinks, folders, FIFOs) is left
// alone, never followed, never deleted, never listed.
//
// Name order is the order in which the entries were made: a new entry takes the current time
// (quendrel::clock(), platform/clock.h), unless an entry of that time or later is there already
// (a clock that was once ahead); it then takes the latest entry's time with the next number
// ("-NN"; after "-99", the next second). So the newest entry is the one whose name sorts last,
// whatever the clock said.
//
// The newest N entries are kept ([History] Keep=N in the component configuration file, a whole
// number from 0 to 1000; 10 when the entry is missing or empty; 0 keeps none). The entries a run
// has just written are never removed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace presetdb {

inline constexpr int kDefaultHistoryKeep = 10;
inline constexpr int kMaxHistoryKeep = 1000;

// How many entries are kept: [History] Keep of the component configuration file; 10 when it is
// missing or empty. Throws Failure (naming the file, the section and the value) for anything but
// a whole number from 0 to kMaxHistoryKeep: such a history is not touched.
int HistoryKeep();

struct HistoryEntry {
  std::string name;      // "20240501T101530Z"
  std::string database;  // Windows path of its database
  std::string report;    // Windows path of its report; "" when it has none
  // The entry a restore put back in place of this database; "" when it was not a restore that
  // replaced it.
  std::string restored;
};

// Whether HistoryEntries reads the reports for the restores' notes (`restored`): the listing and
// the restore need them, the pruning does not, and so reads no report.
enum class RestoreNotes { Read, Skipped };

// The entries, newest first; none when there is no history folder. Throws Failure when the
// folder, or with RestoreNotes::Read a report, cannot be read.
std::vector<HistoryEntry> HistoryEntries(RestoreNotes notes = RestoreNotes::Read);

// The entry that --restore without a name puts back: each restore steps one replacement further
// back, so the entries that restores kept are passed over, down to the entry older than the one
// the last of them restored. nullptr when there is none.
const HistoryEntry* NextToRestore(const std::vector<HistoryEntry>& entries);

// The entry a --restore NAME means: NAME as --history lists it, with or without ".mdb";
// nullptr when the history has no such entry.
const HistoryEntry* FindEntry(const std::vector<HistoryEntry>& entries, std::string_view name);

// The one replacement of the component database `target`, used by a run's result, by the
// machine copy of an integrated run and by a restore. `put_in_place` writes the new contents
// over `target` (an atomic replacement). In order:
//  - Keep is read (a bad value refuses the replacement);
//  - the database's own lock is taken, waiting for another program's write transaction as any
//    open does, and held to the end: a held file refuses the replacement. Taking it plays a
//    journal left by a stopped writer back into the file it belongs to; a file whose journal
//    or write-ahead log cannot be settled so is not replaced (the journal would be played into
//    the new file at its next open);
//  - the file is kept as a new history entry (with a restore's note, when `restored` names the
//    entry put back);
//  - put_in_place.
// Returns the new entry's database path ("" when nothing was kept). Throws Failure when the file
// cannot be kept or replaced; `target` is then as it was. `refused` says what does not happen
// then ("it was not replaced"), in the report of a file that could not be kept.
std::string ReplaceComponentDatabase(const std::string& target,
                                     const std::function<void()>& put_in_place,
                                     const std::string& refused, const std::string& restored = "");

// Removes the oldest entries beyond Keep (database and report), never one of `spared` (paths
// ReplaceComponentDatabase returned). Throws Failure when one cannot be removed; the newer ones
// stay.
void PruneHistory(const std::vector<std::string>& spared);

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
