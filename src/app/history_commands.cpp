#include "app/history_commands.h"

#include <ostream>
#include <vector>

#include "app/project_lock.h"
#include "core/error_dispatch.h"
#include "dblayer/database.h"
#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/process_identity.h"
#include "presetdb/component_history.h"
#include "settings/file_locations.h"

namespace {

// "20240501T101530Z" as "2024-05-01 10:15:30 UTC"; another name as it is.
std::string time_of(const std::string& name) {
  if (name.size() < 16 || name[8] != 'T' || name[15] != 'Z') return name;
  return name.substr(0, 4) + "-" + name.substr(4, 2) + "-" + name.substr(6, 2) + " " +
         name.substr(9, 2) + ":" + name.substr(11, 2) + ":" + name.substr(13, 2) + " UTC";
}

std::ostream& failed(std::ostream& err) { return err << quendrel::program_file_name() << ": "; }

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
    failed(err) << "the history " << presetdb::HistoryFolderPath()
                << " keeps no component database yet\n";
    return exitstatus::kEnded;
  }
  out << "name\ttime\trows\tsize\n";
  for (const presetdb::HistoryEntry& entry : entries) {
    std::optional<int64_t> rows = presetdb::PresetRowCount(entry.database);
    std::optional<uint64_t> size;
    try {
      size = quendrel::file_size(entry.database);
    } catch (const Failure&) {
    }
    out << entry.name << "\t" << time_of(entry.name) << "\t" << (rows ? std::to_string(*rows) : "-")
        << "\t" << (size ? std::to_string(*size) : "-") << "\n";
  }
  out.flush();
  return out ? exitstatus::kDone : exitstatus::kEnded;
}

int restore_from_history(const std::string& name, std::ostream& out, std::ostream& err) {
  quendrel::RunLock run_lock = lock_project_for_run();
  try {
    std::vector<presetdb::HistoryEntry> entries = presetdb::HistoryEntries();
    if (entries.empty()) {
      failed(err) << "nothing to restore: the history " << presetdb::HistoryFolderPath()
                  << " keeps no component database yet\n";
      return exitstatus::kEnded;
    }
    const presetdb::HistoryEntry* chosen = &entries.front();
    if (!name.empty()) {
      chosen = nullptr;
      for (const presetdb::HistoryEntry& entry : entries)
        if (entry.name == name) chosen = &entry;
      if (chosen == nullptr) {
        failed(err) << "the history " << presetdb::HistoryFolderPath() << " has no entry " << name
                    << " (Quendrel_Config --history lists them); nothing was changed\n";
        return exitstatus::kEnded;
      }
    }
    presetdb::CheckWholeDatabase(chosen->database, "The history entry");
    const std::string target = GetPathOCXMDB();
    const std::string kept = presetdb::KeepInHistory(target);
    dblayer::CopyDatabaseFile(chosen->database, target);
    out << "Restored " << chosen->database << " as the component database " << target;
    if (!kept.empty()) out << "; the replaced one is kept as " << kept;
    out << ".\n";
  } catch (const Failure& failure) {
    failed(err) << failure.description << " Nothing was restored.\n";
    return exitstatus::kEnded;
  }
  try {
    presetdb::PruneHistory();
  } catch (const Failure& failure) {
    failed(err) << failure.description << "\n";
    return exitstatus::kDoneWithFailures;
  }
  return exitstatus::kDone;
}
