/*
 * Carries out --history and --restore over the presetdb history. list_history reads the entries
 * once, marks the one NextToRestore picks, and prints a tab-separated row per entry.
 * restore_from_history takes the run lock, picks and checks an entry, replaces the component
 * database through ReplaceComponentDatabase, then prunes the history and ends with a summary line
 * on stderr. Failures arrive as Failure exceptions and become exit statuses here instead of
 * passing on.
 */
#include "app/history_commands.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/project_lock.h"
#include "app/run_summary.h"
#include "core/error_dispatch.h"
#include "dblayer/database.h"
#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/process_identity.h"
#include "presetdb/component_history.h"
#include "settings/file_locations.h"

namespace {

std::ostream& failed(std::ostream& err) { return err << quendrel::program_file_name() << ": "; }

std::string note_of(const presetdb::HistoryEntry& entry, const presetdb::HistoryEntry* next) {
  std::string note;
  // Compared by address: next points into the same entries vector, so only that very element
  // matches.
  if (&entry == next) note = "next --restore";
  if (!entry.restored.empty()) {
    if (!note.empty()) note += "; ";
    note += "kept by --restore of " + entry.restored;
  }
  return note;
}

}  // namespace

int list_history(std::ostream& out, std::ostream& err) {
  std::vector<presetdb::HistoryEntry> entries;
  try {
    entries = presetdb::HistoryEntries();
  } catch (const Failure& failure) {
    failed(err) << failure.description << "\n";
    return exitstatus::kEnded;
  }
  if (entries.empty()) {
    failed(err) << "the history " << GetHistoryFolderPath() << " keeps no component database yet\n";
    return exitstatus::kEnded;
  }
  const presetdb::HistoryEntry* next = presetdb::NextToRestore(entries);
  out << "name\ttime\trows\tsize\tnote\n";
  for (const presetdb::HistoryEntry& entry : entries) {
    std::optional<int64_t> rows = presetdb::PresetRowCount(entry.database);
    std::optional<uint64_t> size;
    try {
      // A size that cannot be read leaves size empty, prints "-", and the listing goes on.
      size = quendrel::file_size(entry.database);
    } catch (const Failure&) {
    }
    out << entry.name << "\t" << quendrel::history_entry_time_text(entry.name) << "\t"
        << (rows ? std::to_string(*rows) : "-") << "\t" << (size ? std::to_string(*size) : "-")
        << "\t" << note_of(entry, next) << "\n";
  }
  out.flush();
  // The stream's state after the flush decides: any failed write to out makes the status kEnded.
  return out ? exitstatus::kDone : exitstatus::kEnded;
}

int restore_from_history(const std::string& name, std::ostream& out, std::ostream& err) {
  // The lock object lives to the end of the function, across the replacement, the pruning and the
  // summary.
  quendrel::RunLock run_lock = lock_project_for_run();
  std::string kept;
  std::string summary;
  try {
    // A bad Keep is refused before anything is chosen: such a history is not touched.
    presetdb::HistoryKeep();
    std::vector<presetdb::HistoryEntry> entries = presetdb::HistoryEntries();
    if (entries.empty()) {
      failed(err) << "nothing to restore: the history " << GetHistoryFolderPath()
                  << " keeps no component database yet\n";
      return exitstatus::kEnded;
    }
    const presetdb::HistoryEntry* chosen = nullptr;
    if (name.empty()) {
      chosen = presetdb::NextToRestore(entries);
      if (chosen == nullptr) {
        failed(err) << "nothing older to restore: the history " << GetHistoryFolderPath()
                    << " keeps no entry from before the ones restored already; nothing was "
                       "changed\n";
        return exitstatus::kEnded;
      }
    } else {
      chosen = presetdb::FindEntry(entries, name);
      if (chosen == nullptr) {
        failed(err) << "the history " << GetHistoryFolderPath() << " has no entry " << name
                    << " (Quendrel_Config --history lists them); nothing was changed\n";
        return exitstatus::kEnded;
      }
    }
    // A damaged entry throws here, before the target is touched, and is reported below with
    // "Nothing was restored."
    presetdb::CheckWholeDatabase(chosen->database, "The history entry");
    const std::string target = GetPathOCXMDB();
    // The lambda does the copy inside the replacement; kept is where the replaced database went,
    // empty when none was kept.
    kept = presetdb::ReplaceComponentDatabase(
        target, [&] { dblayer::CopyDatabaseFile(chosen->database, target); },
        "the history entry " + chosen->name + " was not restored", chosen->name);
    out << "Restored " << chosen->database << " as the component database " << target;
    if (!kept.empty()) out << "; the replaced one is kept as " << kept;
    out << ".\n";
    // The last line on stderr says what happened, as a silent run's does, in host paths.
    summary = "replaced " + host_path_text(target) + " by the history entry " + chosen->name;
    if (std::optional<int64_t> rows = presetdb::PresetRowCount(target))
      summary += ": " + std::to_string(*rows) + (*rows == 1 ? " row" : " rows");
    if (!kept.empty()) summary += "; replaced database kept as " + host_path_text(kept);
  } catch (const Failure& failure) {
    failed(err) << failure.description << " Nothing was restored.\n";
    return exitstatus::kEnded;
  }
  int status = exitstatus::kDone;
  try {
    // A failure here leaves the restore in place: it is reported, noted in the summary, and the
    // status becomes kDoneWithFailures.
    presetdb::PruneHistory({kept});
  } catch (const Failure& failure) {
    failed(err) << failure.description << "\n";
    summary += "; 1 failure reported above";
    status = exitstatus::kDoneWithFailures;
  }
  failed(err) << summary << "\n";
  return status;
}
