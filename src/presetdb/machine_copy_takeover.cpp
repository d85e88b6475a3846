#include "presetdb/machine_copy_takeover.h"

#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "core/error_dispatch.h"
#include "core/guard.h"
#include "core/identity.h"
#include "core/logs.h"
#include "dblayer/sql_text.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/process_identity.h"
#include "platform/toolkit.h"
#include "presetdb/additional_fields.h"
#include "presetdb/preset_tables.h"

using dblayer::Database;
using dblayer::Recordset;
using dblayer::Variant;

namespace {

constexpr const char* kProcedure = "TakeoverMachineCopyMDBData";
constexpr const char* kFatalDescription = "Database-Error - Contact Administrator!";

// An old preset table with more fields than the standard ones holds data in additional fields.
constexpr int kStandardFieldCount = static_cast<int>(presetdb::kPresetColumns.size());

// The columns an old record is read by and a lookup selects: the standard columns but part, in
// the standard order. The category is read under the name the old table uses for it.
constexpr std::array<const char*, presetdb::kPresetColumns.size() - 1> kRecordColumns = [] {
  std::array<const char*, presetdb::kPresetColumns.size() - 1> columns{};
  size_t at = 0;
  for (const char* column : presetdb::kPresetColumns)
    if (std::string_view(column) != presetdb::kPartColumn) columns[at++] = column;
  return columns;
}();

// The position of a column in a snapshot row.
constexpr size_t record_column(std::string_view name) {
  for (size_t i = 0; i < kRecordColumns.size(); ++i)
    if (kRecordColumns[i] == name) return i;
  throw "not a record column";  // a compile-time error where it is used
}

constexpr size_t kMachineType = record_column(presetdb::kMachineTypeColumn);
constexpr size_t kVarName = record_column(presetdb::kVarNameColumn);
constexpr size_t kCategory = record_column(presetdb::kCategoryColumn);
constexpr size_t kOffsetOrBitNo = record_column(presetdb::kOffsetColumn);

using SnapshotRow = std::array<Variant, kRecordColumns.size()>;

int16_t narrow16(int64_t value) {
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
    throw Failure(errnum::kOverflow, quendrel::program_file_name(),
                  "Overflow: " + std::to_string(value) + " does not fit a 16-bit count");
  return static_cast<int16_t>(value);
}

std::string component_upper() { return quendrel::ascii_upper(GetOCXName()); }

std::string warning_text(const char* line_break) {
  const std::string q = "\"";
  return std::string("WARNING!") + line_break +
         "Machinecopy contains data in fields that won't be taken over!" + line_break +
         "Configurationfile " + q + component_upper() + ".CFG" + q + ", missing entry " + q +
         "DataBaseAdditionalFields " + q + line_break +
         "If you continue now this data will be lost." + line_break + "Continue?";
}

std::string refusal_text() {
  const std::string q = "\"";
  std::string program = quendrel::program_file_name();
  return program + " :Database-Error - Contact Administrator!" + " Configurationprogram " + q +
         component_upper() + q + " terminated." + " Please check Configuration in " + q +
         component_upper() + ".CFG" + q + " Restart " +
         quendrel::ascii_upper(quendrel::program_directory() + "\\" + program + ".EXE!");
}

std::string conflict_text(const std::string& missing_field) {
  const std::string q = "\"";
  return std::string("Conflict while attempting to extend database!") + "Configurationsfile " + q +
         component_upper() + ".CFG" + q + ", demanded field " + q +
         quendrel::ascii_upper(missing_field) + q + "missing in machinecopy-database" +
         kMessageBreak + "Configuration of " + q + component_upper() + q + " aborted.";
}

// Writes the explanation to the error log, then reports the program's own fatal failure.
// Returns the dispatcher's decision (a silent run goes on).
int report_fatal(Guard& guard, const std::string& explanation) {
  guard.step([&] { LogError(explanation); });
  return ErrorSub(errnum::kProgramFatal, quendrel::program_file_name(), kFatalDescription,
                  kProcedure, true);
}

// Step 1: old data in fields that the configuration file does not name would be lost.
void warn_about_extra_fields(Guard& guard, int16_t field_count) {
  if (field_count <= kStandardFieldCount || AdditionalFieldCount != 0) return;
  if (SilentMode) {
    guard.step([&] { LogFault(warning_text("")); });
    return;
  }
  quendrel::MessageBox box;
  box.text = warning_text(kMessageBreak);
  box.title = quendrel::program_file_name();
  box.buttons = quendrel::BoxButtons::YesNo;
  box.icon = quendrel::BoxIcon::Warning;
  box.second_button_default = true;
  if (quendrel::toolkit().show_message(box) == quendrel::BoxAnswer::Yes) return;

  // Refused: nothing may be taken over.
  if (report_fatal(guard, refusal_text()) == kDecisionEndProgram) EndProgram();
}

// Step 2: older tables call the category field "categorie".
std::string category_field(Guard& guard, const Recordset& old_table) {
  std::string category = presetdb::kCategoryColumn;
  guard.step([&] {
    for (const dblayer::Field& field : old_table.Fields()) {
      if (quendrel::iequals_ascii(field.Name(), presetdb::kOldCategoryColumn)) {
        category = presetdb::kOldCategoryColumn;
        break;
      }
    }
  });
  return category;
}

// Step 3: how many old records there are, counted by walking them.
int count_old_records(Guard& guard, Recordset& old_table, bool& readable) {
  int16_t reported = 0;
  readable = guard.step([&] { reported = narrow16(old_table.RecordCount()); });
  if (!readable) return 0;
  // A table without records cannot be moved to a first record: that is reported once, and
  // nothing is read or taken over.
  readable = guard.step([&] { old_table.MoveFirst(); });
  if (!readable) return 0;
  int i = 1;
  for (; i <= reported; ++i) {
    bool at_end = false;
    guard.step([&] {
      old_table.MoveNext();
      at_end = old_table.Eof();
    });
    if (at_end) break;
  }
  return i;
}

// Step 4: the whole old table in memory, so that it is released before the first write.
std::vector<SnapshotRow> take_snapshot(Guard& guard, Recordset& old_table, int count,
                                       const std::string& category) {
  std::vector<SnapshotRow> rows(static_cast<size_t>(count));
  guard.step([&] { old_table.MoveFirst(); });
  for (SnapshotRow& row : rows) {
    quendrel::yield_to_events();
    for (size_t at = 0; at < kRecordColumns.size(); ++at) {
      const char* field_name = at == kCategory ? category.c_str() : kRecordColumns[at];
      guard.step([&] { row[at] = old_table.Fields()[field_name].Value(); });
    }
    guard.step([&] { old_table.MoveNext(); });
  }
  return rows;
}

// The lookup of the new records that match an old record. Key texts have their double quotes
// doubled, so a value holding a quote matches itself and can never widen the lookup. nullopt when
// the old record's offset_or_bitno is no number: such a lookup cannot select anything, and its text
// must not carry whatever the value holds into the query.
std::optional<std::string> lookup_text(const SnapshotRow& row) {
  const Variant& offset = row[kOffsetOrBitNo];
  std::optional<Variant> number =
      offset.is_number() ? std::optional<Variant>(offset)
                         : (offset.is_text() ? dblayer::parse_number(offset.text()) : std::nullopt);
  if (!number) return std::nullopt;
  std::string selected;
  for (const char* column : kRecordColumns)
    selected += (selected.empty() ? "PRESET_DEFS." : ", PRESET_DEFS.") + std::string(column);
  return "SELECT " + selected + AdditionalFieldsSql + " From PRESET_DEFS " +
         " WHERE (((PRESET_DEFS.machine_type)=" +
         dblayer::quoted_literal(row[kMachineType].as_text()) + ")" +
         " AND ((PRESET_DEFS.var_name)=" + dblayer::quoted_literal(row[kVarName].as_text()) + ") " +
         " AND ((PRESET_DEFS.offset_or_bitno)=" + number->as_text() + "));";
}

// Step 6.2: every additional field the configuration file demands must be in the new table
// (exact letter case; the first field is not looked at). Returns the first missing name.
std::optional<std::string> missing_demanded_field(Guard& guard, const Database& database) {
  std::optional<std::string> missing;
  if (!AdditionalFields) return missing;
  guard.step([&] {
    Recordset table = database.OpenRecordset("PRESET_DEFS");
    dblayer::FieldCollection fields = table.Fields();
    int32_t count = fields.Count();
    for (size_t i = 1; i < AdditionalFields->size() && !missing; ++i) {
      const std::string& name = (*AdditionalFields)[i];
      bool found = false;
      for (int32_t f = 1; f < count && !found; ++f) found = fields[f].Name() == name;
      if (!found) missing = name;
    }
  });
  return missing;
}

// Every lookup selects the standard columns (but part) of the new preset table by name and
// compares three of them: a new table without one of them cannot answer any lookup, and every
// old value would stay behind without a word. Returns the first column missing.
std::optional<std::string> missing_lookup_column(const Database& database) {
  Recordset table = database.OpenRecordset(presetdb::kPresetDefsTable);
  dblayer::FieldCollection fields = table.Fields();
  for (const char* column : kRecordColumns) {
    bool found = false;
    for (const dblayer::Field& field : fields)
      found = found || quendrel::iequals_ascii(field.Name(), column);
    if (!found) return std::string(column);
  }
  return std::nullopt;
}

// Step 6.3 and 6.4: the first new record the lookup selects gets the old record's values.
void take_over_row(Guard& guard, const Database& database, const SnapshotRow& row) {
  std::optional<std::string> sql = lookup_text(row);
  if (!sql) return;
  Recordset match;
  // A lookup that cannot be opened skips this old record without a report.
  if (!guard.step_unreported([&] { match = database.OpenRecordset(*sql); })) return;
  int32_t selected = 0;
  guard.step([&] { selected = match.RecordCount(); });
  if (selected <= 0) return;
  guard.step([&] { match.Edit(); });
  for (const char* field_name : presetdb::kMachineValueColumns) {
    const size_t at = record_column(field_name);
    guard.step([&] { match.Fields()[field_name].SetValue(row[at]); });
  }
  guard.step([&] { match.Update(); });
}

// An index over the lookup's three keys in the new preset table, for the takeover only: without
// it every lookup reads the whole table, and the takeover grows with the square of the rows.
// Its columns compare as the lookup's literals do (letter case ignored), so the lookups use it;
// an index changes which rows a query selects in no case, and it keeps rows of equal keys in
// table order, so the first row a lookup selects is the same. Dropped when the takeover ends,
// before the file is copied, so no run leaves it behind. When it cannot be made (a key column
// missing) the lookups work without it, as slowly as before.
class TakeoverLookupIndex {
 public:
  explicit TakeoverLookupIndex(const Database& database) : database_(database) {
    try {
      database_.Execute(std::string("CREATE INDEX ") + kName +
                        " ON PRESET_DEFS (machine_type COLLATE NOCASE, var_name COLLATE NOCASE,"
                        " offset_or_bitno)");
      created_ = true;
    } catch (const std::exception&) {
      // Only a speed-up: the takeover goes on without it.
    }
  }
  ~TakeoverLookupIndex() {
    if (!created_) return;
    try {
      database_.Execute(std::string("DROP INDEX ") + kName);
    } catch (const std::exception&) {
      // A failed drop leaves an index that the next rebuild of PRESET_DEFS drops with the table.
    }
  }
  TakeoverLookupIndex(const TakeoverLookupIndex&) = delete;
  TakeoverLookupIndex& operator=(const TakeoverLookupIndex&) = delete;

 private:
  static constexpr const char* kName = "PRESET_DEFS_takeover_lookup";
  const Database& database_;
  bool created_ = false;
};

}  // namespace

void TakeoverMachineCopyMDBData(const Database& database, Recordset& recordset) {
  Guard guard(kProcedure);

  int16_t field_count = 0;
  guard.step([&] { field_count = narrow16(recordset.Fields().Count()); });
  warn_about_extra_fields(guard, field_count);

  if (!recordset.IsOpen()) return;
  std::string category = category_field(guard, recordset);

  bool readable = false;
  int count = count_old_records(guard, recordset, readable);
  std::vector<SnapshotRow> snapshot;
  if (readable && count > 0) snapshot = take_snapshot(guard, recordset, count, category);

  // Nothing of the old database is touched after this point.
  recordset.Close();
  recordset = Recordset();

  std::optional<TakeoverLookupIndex> lookup_index;
  bool fields_checked = false;
  for (const SnapshotRow& row : snapshot) {
    // The demanded fields are the same for every old record: checking them at the first one
    // gives the outcome of checking them at each.
    if (!fields_checked) {
      fields_checked = true;
      if (std::optional<std::string> missing = missing_demanded_field(guard, database)) {
        report_fatal(guard, conflict_text(*missing));
        EndProgram();  // in every run mode, the silent one included
      }
      // One failure for the whole takeover, not one skipped lookup per old record.
      bool answerable = guard.step([&] {
        if (std::optional<std::string> missing = missing_lookup_column(database)) {
          throw Failure(errnum::kItemNotFound, quendrel::program_file_name(),
                        "Item not found in this collection: the new PRESET_DEFS has no field '" +
                            *missing +
                            "', so no old value can be looked up in it; nothing was taken over.");
        }
      });
      if (!answerable) return;
      lookup_index.emplace(database);
    }
    take_over_row(guard, database, row);
  }
}
