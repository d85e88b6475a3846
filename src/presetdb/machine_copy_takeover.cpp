#include "presetdb/machine_copy_takeover.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error_dispatch.h"
#include "core/guard.h"
#include "core/identity.h"
#include "core/logs.h"
#include "dblayer/row_access.h"
#include "dblayer/row_buffer.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/process_identity.h"
#include "platform/toolkit.h"
#include "presetdb/additional_fields.h"
#include "presetdb/preset_tables.h"
#include "presetdb/rename_table.h"
#include "presetdb/takeover_key_index.h"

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

// The old records in memory, compactly: one row per old record, either all the old table's fields
// (read in one step per record) or the record columns only (read field by field). `column` maps a
// record column to its place in a row. The names the name switch gave in memory (`switched`)
// stand in for the names the rows hold.
struct Snapshot {
  dblayer::RowBuffer rows;
  std::array<size_t, kRecordColumns.size()> column{};
  bool whole_rows = false;  // rows hold all the old table's fields
  const presetdb::SwitchedNames* switched = nullptr;

  size_t size() const { return rows.Rows(); }
  Variant value(size_t row, size_t at) const {
    Variant value = rows.Value(row, column[at]);
    if (at == kVarName) switch_name(value);
    return value;
  }
  // value(row, at) into `into`, a text into the room it has.
  void load(size_t row, size_t at, Variant& into) const {
    rows.Load(row, column[at], into);
    if (at == kVarName) switch_name(into);
  }

 private:
  void switch_name(Variant& var_name) const {
    if (switched == nullptr) return;
    if (std::optional<std::string_view> name = switched->Find(var_name)) var_name.set_text(*name);
  }
};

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

// Old data in fields that the configuration file does not name would be lost.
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

// Older tables call the category field "categorie".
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

// How many old records there are, counted by walking them.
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

// The name an old record column is read by: the category under the name the old table uses.
const char* old_field_name(size_t at, const std::string& category) {
  return at == kCategory ? category.c_str() : kRecordColumns[at];
}

// An empty snapshot for `count` old records. When the old table has every record column, its rows
// hold all the old table's fields, so that each record reads whole in one step; otherwise the
// record columns only, read field by field.
Snapshot snapshot_layout(Guard& guard, Recordset& old_table, int count,
                         const std::string& category) {
  Snapshot snapshot;
  std::optional<int32_t> field_count;
  guard.step_unreported([&] {
    dblayer::FieldCollection fields = old_table.Fields();
    const int32_t total = fields.Count();
    for (size_t at = 0; at < kRecordColumns.size(); ++at) {
      int32_t found = -1;
      for (int32_t f = 0; f < total && found < 0; ++f)
        if (quendrel::iequals_ascii(fields[f].Name(), old_field_name(at, category))) found = f;
      if (found < 0) return;
      snapshot.column[at] = static_cast<size_t>(found);
    }
    field_count = total;
  });
  if (!field_count)
    for (size_t at = 0; at < kRecordColumns.size(); ++at) snapshot.column[at] = at;
  snapshot.whole_rows = field_count.has_value();
  snapshot.rows =
      dblayer::RowBuffer(field_count ? static_cast<size_t>(*field_count) : kRecordColumns.size());
  snapshot.rows.Reserve(static_cast<size_t>(count));
  return snapshot;
}

// The whole old table in memory, so that it is released before the first write; a record that
// does not read whole is read field by field by name, so that each read of a missing field is
// reported, once per record.
Snapshot take_snapshot(Guard& guard, Recordset& old_table, int count, const std::string& category) {
  Snapshot snapshot = snapshot_layout(guard, old_table, count, category);
  const bool whole_rows = snapshot.whole_rows;

  // One record by name: the record columns in their places, every other column empty.
  std::vector<Variant> by_name(snapshot.rows.Columns());
  auto read_by_name = [&] {
    std::fill(by_name.begin(), by_name.end(), Variant());
    for (size_t at = 0; at < kRecordColumns.size(); ++at)
      guard.step([&] {
        by_name[snapshot.column[at]] = old_table.Fields()[old_field_name(at, category)].Value();
      });
    snapshot.rows.Append(by_name);
  };

  // Whole records are read in passes of a few dozen, with the event pass offered between them;
  // a record that does not read whole is read field by field on its own.
  constexpr size_t kRowsPerPass = 64;
  guard.step([&] { old_table.MoveFirst(); });
  for (int r = 0; r < count;) {
    quendrel::yield_to_events();
    if (whole_rows) {
      size_t pass = 0;
      guard.step_unreported([&] {
        pass = old_table.ReadRows(snapshot.rows,
                                  std::min(kRowsPerPass, static_cast<size_t>(count - r)));
      });
      r += static_cast<int>(pass);
      if (pass > 0) continue;
    }
    bool read = false;
    if (whole_rows) read = guard.step_unreported([&] { old_table.ReadRow(snapshot.rows); });
    if (!read) read_by_name();
    guard.step([&] { old_table.MoveNext(); });
    ++r;
  }
  return snapshot;
}

// Every additional field the configuration file demands must be in the new table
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

// The values of one old record written field by field into the new record with this row id, as
// an edit of a recordset: each value the record refuses is reported, and the others still land.
// For a record whose write in one step was refused.
void write_field_by_field(Guard& guard, const Database& database, int64_t rowid,
                          const Snapshot& old_rows, size_t r) {
  Recordset match;
  guard.step([&] {
    match = database.OpenRecordset(
        "SELECT PRESET_DEFS.* From PRESET_DEFS WHERE (((PRESET_DEFS.rowid)=" +
        std::to_string(rowid) + "));");
  });
  if (!match.IsOpen()) return;
  guard.step([&] { match.Edit(); });
  for (const char* field_name : presetdb::kMachineValueColumns) {
    const size_t at = record_column(field_name);
    guard.step([&] { match.Fields()[field_name].SetValue(old_rows.value(r, at)); });
  }
  guard.step([&] { match.Update(); });
}

presetdb::TakeoverOutcome::OldRow report_row(const Snapshot& old_rows, size_t r) {
  presetdb::TakeoverOutcome::OldRow row;
  row.machine_type = old_rows.value(r, kMachineType).as_text();
  row.var_name = old_rows.value(r, kVarName).as_text();
  row.offset_or_bitno = old_rows.value(r, kOffsetOrBitNo).as_text();
  for (size_t v = 0; v < row.values.size(); ++v)
    row.values[v] = old_rows.value(r, record_column(presetdb::kMachineValueColumns[v])).as_text();
  return row;
}

// Where each old record's values go: the new record (nullopt: none), and the rename table's
// target when the rename table sent it there.
struct Targets {
  std::vector<std::optional<int64_t>> rows;
  std::vector<const presetdb::RenamedKeys::Target*> renamed;
};

// Fills the outcome from the new record each old record went to (nullopt: dropped).
void describe(const Database& database, const Snapshot& old_rows,
              const std::vector<std::optional<int64_t>>& targets,
              presetdb::TakeoverOutcome& outcome) {
  outcome.old_rows = static_cast<int64_t>(old_rows.size());
  // A count that fails is the takeover's failure, reported as such (a run with values at stake
  // then keeps the component database), never a table shown as empty.
  Guard(kProcedure).step([&] {
    try {
      dblayer::RowReader count = database.ReadRows("SELECT count(*) FROM PRESET_DEFS");
      if (count.Next()) outcome.new_rows = count.Value(0).as_whole();
    } catch (const Failure& failure) {
      throw Failure(failure.number, failure.source,
                    "The rows of the new PRESET_DEFS could not be counted: " + failure.description);
    }
  });
  // The old records that went somewhere, by their new record and then in order: the last of
  // each new record's writers left its values there.
  std::vector<size_t> by_target;
  for (size_t r = 0; r < targets.size(); ++r)
    if (targets[r]) by_target.push_back(r);
  std::sort(by_target.begin(), by_target.end(), [&](size_t a, size_t b) {
    return *targets[a] != *targets[b] ? *targets[a] < *targets[b] : a < b;
  });
  std::vector<bool> overwritten(targets.size());
  int64_t records_written = 0;
  for (size_t at = 0; at < by_target.size(); ++at) {
    const bool last =
        at + 1 == by_target.size() || *targets[by_target[at + 1]] != *targets[by_target[at]];
    if (last) ++records_written;
    overwritten[by_target[at]] = !last;
  }
  for (size_t r = 0; r < targets.size(); ++r) {
    if (!targets[r]) {
      outcome.dropped.push_back(report_row(old_rows, r));
      continue;
    }
    ++outcome.carried_over;
    if (overwritten[r]) outcome.overwritten.push_back(report_row(old_rows, r));
  }
  outcome.kept_template_values = std::max<int64_t>(0, outcome.new_rows - records_written);
}

// An old record's var_name that names nothing: its text is empty.
bool names_nothing(const Variant& var_name) {
  return var_name.is_text() ? var_name.text().empty() : var_name.as_text().empty();
}

// The new record each old record's values go to (nullopt: none). A named old record that the
// rename table sends to a new record goes there; any other named old record goes to the
// first new record with its key, as the lookup selects it. An old record without a name is told
// apart from the other nameless presets of its machine by its offset alone: it goes to a new
// record only when that is the one nameless new record with its key and no other nameless old
// record goes there too. Otherwise the values would land on another preset's row; they are
// dropped and listed in the report instead.
Targets find_targets(const presetdb::TakeoverKeyIndex& index, const presetdb::RenamedKeys& renames,
                     const Snapshot& old_rows) {
  Targets found;
  found.rows.resize(old_rows.size());
  found.renamed.resize(old_rows.size());
  std::vector<std::optional<int64_t>>& targets = found.rows;
  std::unordered_map<int64_t, int> nameless_writers;
  std::vector<size_t> nameless;  // the old records without a name that found a new record
  // The key of each old record in turn, in values that keep their room from record to record.
  Variant machine_type, var_name, offset;
  for (size_t r = 0; r < old_rows.size(); ++r) {
    old_rows.load(r, kMachineType, machine_type);
    old_rows.load(r, kVarName, var_name);
    old_rows.load(r, kOffsetOrBitNo, offset);
    if (!names_nothing(var_name)) {
      found.renamed[r] = renames.Find(machine_type, var_name, offset);
      targets[r] = found.renamed[r] != nullptr ? std::optional<int64_t>(found.renamed[r]->rowid)
                                               : index.First(machine_type, var_name, offset);
      continue;
    }
    targets[r] = index.Only(machine_type, var_name, offset);
    if (targets[r]) {
      ++nameless_writers[*targets[r]];
      nameless.push_back(r);
    }
  }
  for (size_t r : nameless)
    if (nameless_writers[*targets[r]] > 1) targets[r].reset();
  return found;
}

// What the rename table did, and for each dropped old record the rename table line that would
// carry it over.
void describe_renames(const Database& database, const Snapshot& old_rows, const Targets& targets,
                      bool rename_table, presetdb::TakeoverOutcome& outcome) {
  outcome.rename_table = rename_table;
  for (size_t r = 0; r < targets.renamed.size(); ++r) {
    if (targets.renamed[r] == nullptr) continue;
    outcome.renamed.push_back({report_row(old_rows, r), targets.renamed[r]->var_name,
                               targets.renamed[r]->offset_or_bitno});
  }
  if (outcome.dropped.empty()) return;  // nothing to suggest a line for
  std::vector<int64_t> written;
  for (const std::optional<int64_t>& target : targets.rows)
    if (target) written.push_back(*target);
  std::sort(written.begin(), written.end());
  outcome.suggestions = presetdb::SuggestRenames(database, outcome.dropped, written);
}

// The takeover of every old record: its values go to the new record the key index finds, in one
// prepared statement; a record whose write is refused is written field by field, so that each
// refused value is reported and the others still land.
void take_over_all(Guard& guard, const Database& database, const Snapshot& old_rows,
                   presetdb::TakeoverOutcome* outcome) {
  std::optional<presetdb::TakeoverKeyIndex> index;
  dblayer::RowUpdater write;
  // Without the index no new record can be found: nothing is taken over, and the report lists
  // every old record as dropped.
  guard.step([&] {
    index.emplace(database);
    std::vector<std::string> columns(presetdb::kMachineValueColumns.begin(),
                                     presetdb::kMachineValueColumns.end());
    write = database.UpdateRows(presetdb::kPresetDefsTable, columns);
  });

  // The rename table is read before the first write; one that cannot be used is reported and
  // none of it is used. A lookup that fails is reported once and nothing is taken over (every old
  // record is listed as dropped): the run then keeps the component database, never a result
  // without those values.
  const presetdb::RenameTable renames = presetdb::ReadRenameTable(database);
  Targets found;
  if (index) guard.step([&] { found = find_targets(*index, renames.keys, old_rows); });
  found.rows.resize(old_rows.size());
  found.renamed.resize(old_rows.size());
  const std::vector<std::optional<int64_t>>& targets = found.rows;
  std::array<Variant, presetdb::kMachineValueColumns.size()> values;
  for (size_t r = 0; r < old_rows.size(); ++r) {
    if (!targets[r]) continue;
    for (size_t v = 0; v < values.size(); ++v)
      old_rows.load(r, record_column(presetdb::kMachineValueColumns[v]), values[v]);
    if (!guard.step_unreported([&] { write.Update(*targets[r], values); }))
      write_field_by_field(guard, database, *targets[r], old_rows, r);
  }
  if (outcome) {
    describe(database, old_rows, targets, *outcome);
    describe_renames(database, old_rows, found, renames.present, *outcome);
  }
}

// The old table read whole into memory and released: nothing of the old database is touched
// after this. An old table that cannot be read gives an empty snapshot.
Snapshot read_old_table(Guard& guard, Recordset& old_table) {
  std::string category = category_field(guard, old_table);
  bool readable = false;
  int count = count_old_records(guard, old_table, readable);
  Snapshot snapshot;
  if (readable && count > 0) snapshot = take_snapshot(guard, old_table, count, category);
  old_table.Close();
  old_table = Recordset();
  return snapshot;
}

// Whether the new table can take the old values: a demanded field missing ends the program; a key
// or value column missing is one failure for the whole takeover, not one skipped lookup per old
// record.
bool new_table_can_take_over(Guard& guard, const Database& database) {
  // The demanded fields are the same for every old record: checking them once, before the first
  // one, gives the outcome of checking them at each.
  if (std::optional<std::string> missing = missing_demanded_field(guard, database)) {
    report_fatal(guard, conflict_text(*missing));
    EndProgram();  // in every run mode, the silent one included
  }
  return guard.step([&] {
    if (std::optional<std::string> missing = missing_lookup_column(database)) {
      throw Failure(errnum::kItemNotFound, quendrel::program_file_name(),
                    "Item not found in this collection: the new PRESET_DEFS has no field '" +
                        *missing +
                        "', so no old value can be looked up in it; nothing was taken over.");
    }
  });
}

}  // namespace

void TakeoverMachineCopyMDBData(const Database& database, Recordset& recordset,
                                presetdb::TakeoverOutcome* outcome,
                                const presetdb::SwitchedNames* switched_names) {
  Guard guard(kProcedure);

  int16_t field_count = 0;
  guard.step([&] { field_count = narrow16(recordset.Fields().Count()); });
  warn_about_extra_fields(guard, field_count);

  Snapshot snapshot;
  if (recordset.IsOpen()) snapshot = read_old_table(guard, recordset);
  snapshot.switched = switched_names;
  if (snapshot.size() == 0) {
    if (outcome) describe(database, snapshot, {}, *outcome);
    return;
  }
  if (!new_table_can_take_over(guard, database)) {
    // Nothing was taken over: every old record stays behind.
    if (outcome)
      describe(database, snapshot, std::vector<std::optional<int64_t>>(snapshot.size()), *outcome);
    return;
  }
  take_over_all(guard, database, snapshot, outcome);
}
