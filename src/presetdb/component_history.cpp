#include "presetdb/component_history.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>

#include "dblayer/database.h"
#include "platform/clock.h"
#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/os_file.h"
#include "platform/process_identity.h"
#include "platform/win_path.h"
#include "presetdb/preset_tables.h"
#include "settings/file_locations.h"
#include "settings/ini_access.h"

namespace presetdb {

namespace {

using quendrel::HistoryFileKind;
using quendrel::HistoryStamp;

// The first line of the note a restore leaves beside the entry it kept, naming the entry it put
// back. Written and read here only.
constexpr std::string_view kRestoredLine = "Replaced by a restore of the history entry ";

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string database_path(const std::string& name) {
  return GetHistoryFolderPath() + "\\" +
         quendrel::history_file_name(name, HistoryFileKind::kDatabase);
}

HistoryStamp stamp_of(std::string_view entry) { return *quendrel::parse_history_entry_name(entry); }

// The history folder as the program made it: a symlink in its place is not followed.
void check_folder_is_own(const std::string& folder) {
  std::optional<std::filesystem::path> host = quendrel::windows_to_host(folder);
  if (!host) return;
  struct stat st {};
  if (::lstat(host->c_str(), &st) != 0) {
    if (quendrel::errno_means_missing(errno)) return;
    quendrel::throw_errno(errno, folder, "look up");
  }
  if (S_ISLNK(st.st_mode)) {
    throw Failure(errnum::kPathFileAccess, quendrel::program_file_name(),
                  "Path/File access error: " + folder +
                      " is a symlink, not the history folder the program made; the program does "
                      "not follow it.");
  }
}

std::optional<std::vector<quendrel::FolderEntry>> history_folder() {
  const std::string folder = GetHistoryFolderPath();
  check_folder_is_own(folder);
  return quendrel::list_folder(folder);
}

void step_on(HistoryStamp& stamp) {
  if (stamp.sequence < quendrel::kMaxHistorySequence) {
    ++stamp.sequence;
  } else {
    ++stamp.time;
    stamp.sequence = 1;
  }
}

// The name of a new entry: it sorts after every name of the history's form in the folder (of
// whatever kind), so that the newest entry is the one made last, and no file in the folder has
// it in any letter case (the path lookup matches names without regard to case).
std::string new_entry_name(const std::vector<quendrel::FolderEntry>& folder) {
  std::set<std::string> taken;
  HistoryStamp next{quendrel::clock().now(), 1};
  for (const quendrel::FolderEntry& file : folder) {
    taken.insert(lower(file.name));
    if (std::optional<quendrel::HistoryFile> entry = quendrel::parse_history_file_name(file.name)) {
      if (!(entry->stamp < next)) {
        next = entry->stamp;
        step_on(next);
      }
    }
  }
  auto in_use = [&](const std::string& name) {
    return taken.count(lower(quendrel::history_file_name(name, HistoryFileKind::kDatabase))) != 0 ||
           taken.count(lower(quendrel::history_file_name(name, HistoryFileKind::kReport))) != 0;
  };
  while (in_use(quendrel::history_entry_name(next))) step_on(next);
  return quendrel::history_entry_name(next);
}

// Keeps a whole copy of the database at `target` as a new entry, written as a new file (never
// through a name in the way) and flushed. Returns the entry's database path, "" when nothing is
// kept (Keep is 0, or there is no file).
std::string keep_in_history(const std::string& target, int keep) {
  if (keep == 0 || !quendrel::is_ordinary_file(target)) return "";
  const std::string folder = GetHistoryFolderPath();
  check_folder_is_own(folder);
  quendrel::make_directory(folder);
  std::optional<std::vector<quendrel::FolderEntry>> files = quendrel::list_folder(folder);
  std::string kept =
      database_path(new_entry_name(files.value_or(std::vector<quendrel::FolderEntry>{})));
  dblayer::CopyDatabaseFile(target, kept, quendrel::WriteTarget::kCreateNew);
  return kept;
}

// The entry a restore note names; "" for any other report, or one that is not there.
std::string restored_entry(const std::string& report) {
  if (report.empty()) return "";
  std::optional<std::string> text = quendrel::read_file(report);
  if (!text || text->compare(0, kRestoredLine.size(), kRestoredLine) != 0) return "";
  std::string_view rest = std::string_view(*text).substr(kRestoredLine.size());
  rest = rest.substr(0, rest.find_first_of("\r\n"));
  if (ends_with(rest, ".")) rest.remove_suffix(1);
  return quendrel::parse_history_entry_name(rest) ? std::string(rest) : "";
}

std::string restore_note(const std::string& restored) {
  return std::string(kRestoredLine) + restored + ".\r\n" +
         "Nothing else changed: the restore put that entry's database in place of this one.\r\n";
}

// A journal or write-ahead log beside a file that the program could not open (and so could not
// play back into it): the next open would play it into whatever file has that name then.
bool has_unsettled_log(const std::string& target) {
  for (const char* log : {"-journal", "-wal"}) {
    std::optional<uint64_t> size = quendrel::file_size(target + log);
    if (size && *size > 0) return true;
  }
  return false;
}

}  // namespace

int HistoryKeep() {
  const std::string path = GetCFGPath();
  const std::string value = LoadIniString("History", "Keep", path);
  if (value.empty()) return kDefaultHistoryKeep;
  const bool whole = value.size() <= 4 && std::all_of(value.begin(), value.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
  if (whole && std::stoi(value) <= kMaxHistoryKeep) return std::stoi(value);
  throw Failure(errnum::kInvalidArgument, quendrel::program_file_name(),
                "Invalid procedure call or argument: [History] Keep=" + value + " in " + path +
                    " is not a whole number from 0 to " + std::to_string(kMaxHistoryKeep) +
                    "; the history is left as it is and the component database is not replaced.");
}

std::vector<HistoryEntry> HistoryEntries(RestoreNotes notes) {
  std::optional<std::vector<quendrel::FolderEntry>> files = history_folder();
  std::vector<HistoryEntry> entries;
  if (!files) return entries;
  std::set<std::string> reports;
  std::vector<quendrel::HistoryFile> databases;
  for (const quendrel::FolderEntry& file : *files) {
    if (!file.regular) continue;
    std::optional<quendrel::HistoryFile> own = quendrel::parse_history_file_name(file.name);
    if (!own) continue;
    if (own->kind == HistoryFileKind::kReport) {
      reports.insert(own->entry);
    } else {
      databases.push_back(*own);
    }
  }
  std::vector<std::pair<HistoryStamp, HistoryEntry>> found;
  for (const quendrel::HistoryFile& database : databases) {
    HistoryEntry entry{database.entry, database_path(database.entry), "", ""};
    if (reports.count(database.entry) != 0) {
      entry.report = HistoryReportPath(entry.database);
      if (notes == RestoreNotes::Read) entry.restored = restored_entry(entry.report);
    }
    found.emplace_back(database.stamp, entry);
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return b.first < a.first; });
  for (auto& [stamp, entry] : found) entries.push_back(std::move(entry));
  return entries;
}

const HistoryEntry* NextToRestore(const std::vector<HistoryEntry>& entries) {
  const HistoryEntry* next = entries.empty() ? nullptr : &entries.front();
  while (next != nullptr && !next->restored.empty()) {
    // Past the entries restores kept, to the first one older than what the restore put back.
    HistoryStamp before = std::min(stamp_of(next->restored), stamp_of(next->name));
    next = nullptr;
    for (const HistoryEntry& entry : entries) {
      if (stamp_of(entry.name) < before) {
        next = &entry;
        break;
      }
    }
  }
  return next;
}

const HistoryEntry* FindEntry(const std::vector<HistoryEntry>& entries, std::string_view name) {
  if (std::optional<quendrel::HistoryFile> file = quendrel::parse_history_file_name(name);
      file && file->kind == HistoryFileKind::kDatabase)
    name = name.substr(0, file->entry.size());
  if (!quendrel::parse_history_entry_name(name)) return nullptr;
  for (const HistoryEntry& entry : entries)
    if (entry.name == name) return &entry;
  return nullptr;
}

std::string ReplaceComponentDatabase(const std::string& target,
                                     const std::function<void()>& put_in_place,
                                     const std::string& refused, const std::string& restored) {
  const int keep = HistoryKeep();
  // The database's own lock, held to the end, so that no other program's write goes into the
  // file being replaced. Taking it plays a journal left by a stopped writer back into the file it
  // belongs to; a write-ahead log is folded into the file when the first taking closes (SQLite
  // does not fold it once the file has been replaced). A damaged file cannot be opened; it is
  // replaced all the same (where it can be kept), but never beside a log that was not settled:
  // the next open would play that log into the new file.
  dblayer::Database hold;
  if (quendrel::is_ordinary_file(target)) {
    auto take_lock = [&] {
      try {
        return dblayer::Database::Open(target);
      } catch (const Failure& failure) {
        if (failure.number == errnum::kLocked || failure.number == errnum::kPermissionDenied) throw;
        return dblayer::Database();
      }
    };
    // A first taking that closes again settles a log beside the file; without one there is
    // nothing to settle. (A file whose log cannot be looked at takes the first one too; the look
    // below then reports it.)
    bool settle_first = true;
    try {
      settle_first = has_unsettled_log(target);
    } catch (const Failure&) {
    }
    if (settle_first) take_lock().Close();
    hold = take_lock();
    if (has_unsettled_log(target)) {
      throw Failure(errnum::kPathFileAccess, quendrel::program_file_name(),
                    "Path/File access error: " + target +
                        " has a journal or write-ahead log beside it that could not be played "
                        "back into it; another file put in its place would get that log's pages "
                        "at its next open, so " +
                        refused + "; it is kept as it was.");
    }
  }
  std::string kept;
  try {
    kept = keep_in_history(target, keep);
    if (!kept.empty() && !restored.empty())
      quendrel::write_new_file(HistoryReportPath(kept), restore_note(restored));
  } catch (const Failure& failure) {
    throw Failure(failure.number, failure.source,
                  failure.description + " " + target + " could not be kept in the history, so " +
                      refused + "; it is kept as it was.");
  }
  put_in_place();
  try {
    hold.Close();
  } catch (const Failure&) {
    // Nothing was written through the hold; the file it held is replaced already.
  }
  return kept;
}

void PruneHistory(const std::vector<std::string>& spared) {
  const int keep = HistoryKeep();
  std::vector<HistoryEntry> entries = HistoryEntries(RestoreNotes::Skipped);
  for (size_t i = static_cast<size_t>(keep); i < entries.size(); ++i) {
    const HistoryEntry& entry = entries[i];
    if (std::find(spared.begin(), spared.end(), entry.database) != spared.end()) continue;
    if (!entry.report.empty()) quendrel::remove_file(entry.report);
    quendrel::remove_file(entry.database);
  }
}

std::string HistoryReportPath(const std::string& entry_database) {
  const size_t slash = entry_database.rfind('\\');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  std::optional<quendrel::HistoryFile> database =
      quendrel::parse_history_file_name(std::string_view(entry_database).substr(name_at));
  // Only a path the history made has a report; the caller passes one of those.
  if (!database || database->kind != HistoryFileKind::kDatabase) return "";
  return entry_database.substr(0, name_at) +
         quendrel::history_file_name(database->entry, HistoryFileKind::kReport);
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
