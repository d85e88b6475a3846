#include "presetdb/component_history.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>

#include "dblayer/database.h"
#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/os_file.h"
#include "platform/process_identity.h"
#include "platform/win_path.h"
#include "presetdb/preset_tables.h"
#include "settings/file_locations.h"
#include "settings/ini_access.h"

namespace presetdb {

namespace {

constexpr std::string_view kDatabaseSuffix = ".mdb";
constexpr std::string_view kReportSuffix = "_Takeover.txt";
constexpr int kMaxSequence = 99;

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

// The value of `digits` decimal digits at `at`, or -1 when one of them is no digit.
int digits_at(std::string_view text, size_t at, size_t digits) {
  int value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = (value * 10) + (text[i] - '0');
  }
  return value;
}

// The entry name of a file the history made: "<name>.mdb" or "<name>_Takeover.txt".
std::optional<std::string> entry_name_of(std::string_view file, std::string_view suffix) {
  if (!ends_with(file, suffix)) return std::nullopt;
  std::string_view name = file.substr(0, file.size() - suffix.size());
  if (!ParseEntryName(name)) return std::nullopt;
  return std::string(name);
}

std::string database_path(const std::string& name) {
  return HistoryFolderPath() + "\\" + name + std::string(kDatabaseSuffix);
}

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
  const std::string folder = HistoryFolderPath();
  check_folder_is_own(folder);
  return quendrel::list_folder(folder);
}

void step_on(EntryStamp& stamp) {
  if (stamp.sequence < kMaxSequence) {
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
  EntryStamp next{std::time(nullptr), 1};
  for (const quendrel::FolderEntry& file : folder) {
    taken.insert(lower(file.name));
    for (std::string_view suffix : {kDatabaseSuffix, kReportSuffix}) {
      if (std::optional<std::string> name = entry_name_of(file.name, suffix)) {
        const EntryStamp stamp = *ParseEntryName(*name);
        if (!(stamp < next)) {
          next = stamp;
          step_on(next);
        }
      }
    }
  }
  auto in_use = [&](const std::string& name) {
    return taken.count(lower(name + std::string(kDatabaseSuffix))) != 0 ||
           taken.count(lower(name + std::string(kReportSuffix))) != 0;
  };
  while (in_use(MakeEntryName(next))) step_on(next);
  return MakeEntryName(next);
}

// Keeps a whole copy of the database at `target` as a new entry, written as a new file (never
// through a name in the way) and flushed. Returns the entry's database path, "" when nothing is
// kept (Keep is 0, or there is no file).
std::string keep_in_history(const std::string& target, int keep) {
  if (keep == 0 || !quendrel::is_ordinary_file(target)) return "";
  const std::string folder = HistoryFolderPath();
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
  return ParseEntryName(rest) ? std::string(rest) : "";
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

std::string MakeEntryName(const EntryStamp& stamp) {
  std::tm utc{};
  gmtime_r(&stamp.time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  std::string name(text);
  if (stamp.sequence > 1) {
    name += stamp.sequence < 10 ? "-0" : "-";
    name += std::to_string(stamp.sequence);
  }
  return name;
}

std::optional<EntryStamp> ParseEntryName(std::string_view name) {
  constexpr size_t kStampLength = 16;  // "20240501T101530Z"
  if (name.size() != kStampLength && name.size() != kStampLength + 3) return std::nullopt;
  if (name[8] != 'T' || name[15] != 'Z') return std::nullopt;
  EntryStamp stamp;
  if (name.size() > kStampLength) {
    stamp.sequence = name[16] == '-' ? digits_at(name, 17, 2) : -1;
    if (stamp.sequence < 2) return std::nullopt;
  }
  std::tm utc{};
  utc.tm_year = digits_at(name, 0, 4) - 1900;
  utc.tm_mon = digits_at(name, 4, 2) - 1;
  utc.tm_mday = digits_at(name, 6, 2);
  utc.tm_hour = digits_at(name, 9, 2);
  utc.tm_min = digits_at(name, 11, 2);
  utc.tm_sec = digits_at(name, 13, 2);
  if (utc.tm_year < -1900 || utc.tm_mon < -1 || utc.tm_mday < 0 || utc.tm_hour < 0 ||
      utc.tm_min < 0 || utc.tm_sec < 0)
    return std::nullopt;
  stamp.time = timegm(&utc);
  // Only a real calendar time: the name made from it again is the name itself.
  EntryStamp first = stamp;
  first.sequence = 1;
  if (MakeEntryName(first) != name.substr(0, kStampLength)) return std::nullopt;
  return stamp;
}

std::string HistoryFolderPath() {
  const std::string component = GetPathOCXMDB();
  return component.substr(0, component.rfind('\\')) + "\\History";
}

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
  for (const quendrel::FolderEntry& file : *files) {
    if (!file.regular) continue;
    if (std::optional<std::string> name = entry_name_of(file.name, kReportSuffix))
      reports.insert(*name);
  }
  std::vector<std::pair<EntryStamp, HistoryEntry>> found;
  for (const quendrel::FolderEntry& file : *files) {
    if (!file.regular) continue;
    std::optional<std::string> name = entry_name_of(file.name, kDatabaseSuffix);
    if (!name) continue;
    HistoryEntry entry{*name, database_path(*name), "", ""};
    if (reports.count(*name) != 0) {
      entry.report = HistoryReportPath(entry.database);
      if (notes == RestoreNotes::Read) entry.restored = restored_entry(entry.report);
    }
    found.emplace_back(*ParseEntryName(*name), entry);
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
    EntryStamp before = std::min(*ParseEntryName(next->restored), *ParseEntryName(next->name));
    next = nullptr;
    for (const HistoryEntry& entry : entries) {
      if (*ParseEntryName(entry.name) < before) {
        next = &entry;
        break;
      }
    }
  }
  return next;
}

const HistoryEntry* FindEntry(const std::vector<HistoryEntry>& entries, std::string_view name) {
  if (ends_with(name, kDatabaseSuffix)) name.remove_suffix(kDatabaseSuffix.size());
  if (!ParseEntryName(name)) return nullptr;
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
    take_lock().Close();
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
  return entry_database.substr(0, entry_database.size() - kDatabaseSuffix.size()) +
         std::string(kReportSuffix);
}

std::string EntryTimeText(std::string_view name) {
  std::optional<EntryStamp> stamp = ParseEntryName(name);
  if (!stamp) return "";
  std::tm utc{};
  gmtime_r(&stamp->time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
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
