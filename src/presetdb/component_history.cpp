#include "presetdb/component_history.h"

#include <algorithm>
#include <ctime>

#include "dblayer/database.h"
#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/win_path.h"
#include "presetdb/preset_tables.h"
#include "settings/file_locations.h"
#include "settings/ini_access.h"

namespace presetdb {

namespace {

constexpr const char* kDatabaseSuffix = ".mdb";
constexpr const char* kReportSuffix = "_Takeover.txt";

// The UTC time of the run, taken once, so that everything one run keeps carries its time.
const std::string& run_stamp() {
  static const std::string stamp = [] {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(text);
  }();
  return stamp;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The entries' names, oldest first, from the folder's files.
std::vector<std::string> entry_names() {
  std::optional<std::vector<std::string>> files = quendrel::list_files(HistoryFolderPath());
  std::vector<std::string> names;
  if (!files) return names;
  for (const std::string& file : *files) {
    if (ends_with(file, kDatabaseSuffix))
      names.push_back(file.substr(0, file.size() - std::string(kDatabaseSuffix).size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string database_path(const std::string& name) {
  return HistoryFolderPath() + "\\" + name + kDatabaseSuffix;
}

// This run's next free name: its time, then "-02", "-03" ...
std::string new_entry_name() {
  const std::vector<std::string> taken = entry_names();
  std::string name = run_stamp();
  for (int n = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++n) {
    name = run_stamp() + (n < 10 ? "-0" : "-") + std::to_string(n);
  }
  return name;
}

}  // namespace

std::string HistoryFolderPath() {
  const std::string component = GetPathOCXMDB();
  return component.substr(0, component.rfind('\\')) + "\\History";
}

int HistoryKeep() {
  const int16_t keep = LoadIniInteger("History", "Keep", GetCFGPath());
  return keep < 0 ? kDefaultHistoryKeep : keep;
}

std::vector<HistoryEntry> HistoryEntries() {
  std::vector<std::string> names = entry_names();
  std::vector<HistoryEntry> entries;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    HistoryEntry entry{*it, database_path(*it), ""};
    const std::string report = HistoryReportPath(entry.database);
    if (quendrel::is_ordinary_file(report)) entry.report = report;
    entries.push_back(entry);
  }
  return entries;
}

std::string KeepInHistory(const std::string& component_database) {
  if (component_database.empty() || !quendrel::is_ordinary_file(component_database)) return "";
  if (HistoryKeep() == 0) return "";
  quendrel::make_directory(HistoryFolderPath());
  std::string kept = database_path(new_entry_name());
  dblayer::CopyDatabaseFile(component_database, kept);
  return kept;
}

void PruneHistory() {
  const int keep = HistoryKeep();
  std::vector<std::string> names = entry_names();
  if (static_cast<int>(names.size()) <= keep) return;
  names.resize(names.size() - static_cast<size_t>(keep));
  for (const std::string& name : names) {
    const std::string database = database_path(name);
    quendrel::remove_file(HistoryReportPath(database));
    quendrel::remove_file(database);
  }
}

std::string HistoryReportPath(const std::string& entry_database) {
  return entry_database.substr(0, entry_database.size() - std::string(kDatabaseSuffix).size()) +
         kReportSuffix;
}

void CheckReadsWhole(const std::string& path) {
  dblayer::Database db = dblayer::Database::OpenReadOnly(path);
  bool has_table = false;
  for (const dblayer::TableDef& table : db.TableDefs())
    has_table = has_table || table.Name() == kPresetDefsTable;
  if (!has_table) return;
  dblayer::Recordset rows = db.OpenRecordset(kPresetDefsTable);
  dblayer::FieldCollection fields = rows.Fields();
  for (; !rows.Eof(); rows.MoveNext()) {
    for (const dblayer::Field& field : fields) field.Value();
  }
}

void CheckWholeDatabase(const std::string& path, const std::string& what) {
  try {
    CheckReadsWhole(path);
  } catch (const Failure& failure) {
    throw Failure(failure.number, failure.source,
                  what + " " + path + " cannot be used: " + failure.description);
  }
}

std::optional<int64_t> PresetRowCount(const std::string& path) {
  try {
    dblayer::Database db = dblayer::Database::OpenReadOnly(path);
    dblayer::Recordset rows =
        db.OpenRecordset(std::string("SELECT count(*) FROM ") + kPresetDefsTable);
    return rows.Fields()[0].Value().as_whole();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace presetdb
