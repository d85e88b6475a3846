#include "presetdb/machine_copy_takeover.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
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
#include "dblayer/sql_text.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/process_identity.h"
#include "platform/toolkit.h"
#include "presetdb/additional_fields.h"
#include "presetdb/preset_tables.h"
#include "presetdb/text_key_index.h"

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
// record column to its place in a row.
struct Snapshot {
  dblayer::RowBuffer rows;
  std::array<size_t, kRecordColumns.size()> column{};

  size_t size() const { return rows.Rows(); }
  Variant value(size_t row, size_t at) const { return rows.Value(row, column[at]); }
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

// The whole old table in memory, so that it is released before the first write. When the
// old table has every record column, each record is read whole in one step; otherwise field by
// field by name, so that each read of a missing field is reported, once per record, as before.
Snapshot take_snapshot(Guard& guard, Recordset& old_table, int count, const std::string& category) {
  Snapshot snapshot;
  auto name_of = [&](size_t at) { return at == kCategory ? category.c_str() : kRecordColumns[at]; };

  std::optional<int32_t> field_count;
  guard.step_unreported([&] {
    dblayer::FieldCollection fields = old_table.Fields();
    const int32_t total = fields.Count();
    for (size_t at = 0; at < kRecordColumns.size(); ++at) {
      int32_t found = -1;
      for (int32_t f = 0; f < total && found < 0; ++f)
        if (quendrel::iequals_ascii(fields[f].Name(), name_of(at))) found = f;
      if (found < 0) return;
      snapshot.column[at] = static_cast<size_t>(found);
    }
    field_count = total;
  });
  const bool whole_rows = field_count.has_value();
  const size_t columns = whole_rows ? static_cast<size_t>(*field_count) : kRecordColumns.size();
  if (!whole_rows)
    for (size_t at = 0; at < kRecordColumns.size(); ++at) snapshot.column[at] = at;
  snapshot.rows = dblayer::RowBuffer(columns);
  snapshot.rows.Reserve(static_cast<size_t>(count));

  // One record by name: the record columns in their places, every other column empty.
  std::vector<Variant> by_name(columns);
  auto read_by_name = [&] {
    std::fill(by_name.begin(), by_name.end(), Variant());
    for (size_t at = 0; at < kRecordColumns.size(); ++at)
      guard.step([&] { by_name[snapshot.column[at]] = old_table.Fields()[name_of(at)].Value(); });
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

// The text of an old record's offset_or_bitno as the lookup puts it into the query: a number as
// it is, a text only when it reads as a number. nullopt when it is no number: such a lookup cannot
// select anything, and its text must not carry whatever the value holds into the query.
std::optional<std::string> offset_literal(const Variant& offset) {
  std::optional<Variant> number =
      offset.is_number() ? std::optional<Variant>(offset)
                         : (offset.is_text() ? dblayer::parse_number(offset.text()) : std::nullopt);
  if (!number) return std::nullopt;
  return number->as_text();
}

// The lookup of the new records that match an old record. Key texts have their double quotes
// doubled, so a value holding a quote matches itself and can never widen the lookup.
// `selected`: the select list; the lookup's own when empty.
std::optional<std::string> lookup_text(const Variant& machine_type, const Variant& var_name,
                                       const Variant& offset_or_bitno, std::string selected = "") {
  std::optional<std::string> offset = offset_literal(offset_or_bitno);
  if (!offset) return std::nullopt;
  if (selected.empty()) {
    for (const char* column : kRecordColumns)
      selected += (selected.empty() ? "PRESET_DEFS." : ", PRESET_DEFS.") + std::string(column);
    selected += AdditionalFieldsSql;
  }
  return "SELECT " + selected + " From PRESET_DEFS " +
         " WHERE (((PRESET_DEFS.machine_type)=" + dblayer::quoted_literal(machine_type.as_text()) +
         ")" + " AND ((PRESET_DEFS.var_name)=" + dblayer::quoted_literal(var_name.as_text()) +
         ") " + " AND ((PRESET_DEFS.offset_or_bitno)=" + *offset + "));";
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

// The takeover of one old record through the query: the first new record the lookup selects gets
// the old record's values.
void take_over_by_query(Guard& guard, const Database& database, const Snapshot& old_rows,
                        size_t r) {
  std::optional<std::string> sql =
      lookup_text(old_rows.value(r, kMachineType), old_rows.value(r, kVarName),
                  old_rows.value(r, kOffsetOrBitNo));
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
    guard.step([&] { match.Fields()[field_name].SetValue(old_rows.value(r, at)); });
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

// The lookups answered from memory: an index of the new preset table's records by the three keys,
// holding for each key the first record (in stored order, as the query reads the table) that the
// query would select. Keys are compared as the query compares them:
// - machine_type and var_name against a quoted text with NOCASE: equal when both are texts of the
//   same length that differ in ASCII letter case at most; a null or a number stored in a text
//   column never equals a text.
// - offset_or_bitno against the number literal, by the column's affinity: a text column turns the
//   literal into its decimal text and compares texts by the column's collation; any other column
//   compares stored numbers numerically (5 equals 5.0), and a stored text or binary value never
//   equals a number. Nulls never match.
// Only the cases whose outcome is certain are answered here: the key columns of the kinds above
// (text columns for the names; a text column with BINARY or NOCASE collation, or any non-text
// column, for the offset), a whole-number literal, name texts without a NUL character. An old
// record outside them, and every record when the table is outside them, goes to the query itself.
class NewRecordIndex {
 public:
  // nullopt when the new table is not one the index can answer for.
  static std::optional<NewRecordIndex> Build(const Database& database) {
    NewRecordIndex index;
    auto text_affinity = [](std::string type) {
      type = quendrel::ascii_upper(type);
      if (type.find("INT") != std::string::npos) return false;
      return type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
             type.find("TEXT") != std::string::npos;
    };
    const char* table = presetdb::kPresetDefsTable;
    for (const char* name : {presetdb::kMachineTypeColumn, presetdb::kVarNameColumn})
      if (!text_affinity(database.CompareRules(table, name).declared_type)) return std::nullopt;
    Database::ColumnComparison offset = database.CompareRules(table, presetdb::kOffsetColumn);
    index.offset_is_text_ = text_affinity(offset.declared_type);
    if (index.offset_is_text_ && !quendrel::iequals_ascii(offset.collation, "BINARY") &&
        !quendrel::iequals_ascii(offset.collation, "NOCASE"))
      return std::nullopt;
    // An index of the table's own on a key column could give the query another order of the
    // records it selects, and so another first record; a column named rowid hides the row id.
    dblayer::RowReader indexed = database.ReadRows(
        "SELECT info.name FROM sqlite_schema AS s, pragma_index_info(s.name) AS info "
        "WHERE s.type = 'index' AND s.tbl_name = 'PRESET_DEFS'");
    while (indexed.Next()) {
      Variant column = indexed.Value(0);
      if (!column.is_text()) return std::nullopt;
      for (const char* key :
           {presetdb::kMachineTypeColumn, presetdb::kVarNameColumn, presetdb::kOffsetColumn})
        if (quendrel::iequals_ascii(column.text(), key)) return std::nullopt;
    }
    dblayer::RowReader columns = database.ReadRows(table);
    for (int32_t c = 0; c < columns.ColumnCount(); ++c)
      if (quendrel::iequals_ascii(columns.ColumnName(c), "rowid")) return std::nullopt;

    // The stored values as they are (the unary plus drops the column's kind), in stored order.
    dblayer::RowReader rows = database.ReadRows(
        "SELECT rowid, +machine_type, +var_name, +offset_or_bitno FROM PRESET_DEFS ORDER BY rowid");
    while (rows.Next()) {
      if (index.keys_.Size() == presetdb::TextKeyIndex::kMostPositions) return std::nullopt;
      std::optional<std::string> key = index.new_key(rows.Value(1), rows.Value(2), rows.Value(3));
      index.keys_.Add(key);
      index.rowids_.push_back(rows.Value(0).whole());
    }
    index.keys_.Link();
    return index;
  }

  // Whether an old record's lookup can be answered here: its key, or nullopt.
  std::optional<std::string> OldKey(const Variant& machine_type, const Variant& var_name,
                                    const Variant& offset) const {
    std::optional<std::string> literal = offset_literal(offset);
    if (!literal) return std::nullopt;
    std::optional<int64_t> number = whole_literal(*literal);
    if (!number) return std::nullopt;
    std::string machine_kept, name_kept;
    std::string_view machine = text_of(machine_type, machine_kept);
    std::string_view name = text_of(var_name, name_kept);
    if (machine.find('\0') != std::string::npos || name.find('\0') != std::string::npos)
      return std::nullopt;
    return key(machine, name, std::to_string(*number));
  }

  // The row id of the first new record with this key; nullopt when the query selects none.
  std::optional<int64_t> First(const std::string& key) const {
    std::optional<uint32_t> position = keys_.First(key);
    if (!position) return std::nullopt;
    return rowids_[*position];
  }

 private:
  // A value as text (Variant::as_text), without a copy when it is one.
  static std::string_view text_of(const Variant& value, std::string& kept) {
    if (value.is_text()) return value.text();
    kept = value.as_text();
    return kept;
  }

  static std::string key(std::string_view machine_type, std::string_view var_name,
                         std::string_view offset) {
    std::string out;
    out.reserve(machine_type.size() + var_name.size() + offset.size() + 2);
    for (char c : machine_type) out.push_back(quendrel::ascii_upper(c));
    out.push_back('\0');
    for (char c : var_name) out.push_back(quendrel::ascii_upper(c));
    out.push_back('\0');
    out.append(offset);
    return out;
  }

  // A literal the query reads as a whole number (digits, perhaps a minus before them) that fits
  // 64 bits. The smallest such number is left out: its digits alone do not fit, so the query reads
  // it as a real number.
  static std::optional<int64_t> whole_literal(std::string_view text) {
    std::string_view digits = text.substr(!text.empty() && text[0] == '-' ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return text[0] == '-' ? -value : value;
  }

  std::optional<std::string> new_key(const Variant& machine_type, const Variant& var_name,
                                     const Variant& offset) const {
    if (!machine_type.is_text() || !var_name.is_text()) return std::nullopt;
    // A name holding a NUL never equals a literal without one.
    if (machine_type.text().find('\0') != std::string::npos ||
        var_name.text().find('\0') != std::string::npos)
      return std::nullopt;
    if (offset_is_text_) {
      // Old keys are canonical decimal texts, which fold to themselves: a stored text matches
      // exactly when it is that text, under either collation.
      if (!offset.is_text()) return std::nullopt;
      return key(machine_type.text(), var_name.text(), offset.text());
    }
    if (offset.is_whole())
      return key(machine_type.text(), var_name.text(), std::to_string(offset.whole()));
    if (offset.is_real()) {
      const double real = offset.real();
      constexpr double kLimit = 9223372036854775808.0;  // 2^63
      if (!(real >= -kLimit && real < kLimit) || real != std::trunc(real)) return std::nullopt;
      return key(machine_type.text(), var_name.text(), std::to_string(static_cast<int64_t>(real)));
    }
    return std::nullopt;
  }

  bool offset_is_text_ = false;
  // The new records' keys and row ids in stored order; the first record of a key is the first
  // position the index finds for it.
  presetdb::TextKeyIndex keys_;
  std::vector<int64_t> rowids_;
};

// Every additional field is selected by the lookup as "PRESET_DEFS.<name>": with a plain name
// that is the field itself, and the query stays one whose records can be written.
bool plain_additional_fields() {
  if (!AdditionalFields) return true;
  for (size_t i = 1; i < AdditionalFields->size(); ++i) {
    const std::string& name = (*AdditionalFields)[i];
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
            std::string::npos)
      return false;
  }
  return true;
}

// For the report: the row id of the first new record the lookup of an old record selects, asked of
// the database with the lookup's own condition. nullopt when it selects none or cannot run.
std::optional<int64_t> first_selected_by_query(const Database& database, const Snapshot& old_rows,
                                               size_t r) {
  std::optional<std::string> sql =
      lookup_text(old_rows.value(r, kMachineType), old_rows.value(r, kVarName),
                  old_rows.value(r, kOffsetOrBitNo), "PRESET_DEFS.rowid");
  if (!sql) return std::nullopt;
  try {
    dblayer::RowReader rows = database.ReadRows(*sql);
    if (rows.Next()) return rows.Value(0).as_whole();
  } catch (const std::exception&) {
    // A lookup that cannot run selects nothing.
  }
  return std::nullopt;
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

// Fills the outcome from the new record each old record went to (nullopt: dropped).
void describe(const Database& database, const Snapshot& old_rows,
              const std::vector<std::optional<int64_t>>& targets,
              presetdb::TakeoverOutcome& outcome) {
  outcome.old_rows = static_cast<int64_t>(old_rows.size());
  try {
    dblayer::RowReader count = database.ReadRows("SELECT count(*) FROM PRESET_DEFS");
    if (count.Next()) outcome.new_rows = count.Value(0).as_whole();
  } catch (const std::exception&) {
    // The count stays 0; the report still lists what it knows.
  }
  std::unordered_map<int64_t, size_t> last_writer;
  for (size_t r = 0; r < targets.size(); ++r)
    if (targets[r]) last_writer[*targets[r]] = r;
  for (size_t r = 0; r < targets.size(); ++r) {
    if (!targets[r]) {
      outcome.dropped.push_back(report_row(old_rows, r));
      continue;
    }
    ++outcome.carried_over;
    if (last_writer[*targets[r]] != r) outcome.overwritten.push_back(report_row(old_rows, r));
  }
  outcome.kept_template_values =
      std::max<int64_t>(0, outcome.new_rows - static_cast<int64_t>(last_writer.size()));
}

// The takeover of every old record. With the in-memory index a record's values are written to the
// record the query would select through one prepared statement; a record the index cannot answer
// for, and one whose write fails, goes through the query and the recordset as the step is written,
// so that what lands and what is reported stays the same.
void take_over_all(Guard& guard, const Database& database, const Snapshot& old_rows,
                   TakeoverLookup lookup, presetdb::TakeoverOutcome* outcome) {
  std::optional<NewRecordIndex> index;
  dblayer::RowUpdater write;
  if (lookup == TakeoverLookup::InMemoryIndex && plain_additional_fields() && old_rows.size() > 0) {
    // The index stands in for the query only where the query can be opened at all.
    std::optional<std::string> probe = lookup_text(Variant(), Variant(), Variant(int64_t{0}));
    bool query_opens = guard.step_unreported([&] {
      database.OpenRecordset(*probe);
      index = NewRecordIndex::Build(database);
      std::vector<std::string> columns(presetdb::kMachineValueColumns.begin(),
                                       presetdb::kMachineValueColumns.end());
      write = database.UpdateRows(presetdb::kPresetDefsTable, columns);
    });
    if (!query_opens) index.reset();
  }

  std::vector<std::optional<int64_t>> targets;
  if (outcome) targets.resize(old_rows.size());
  std::optional<TakeoverLookupIndex> query_index;  // made at the first query
  std::array<Variant, presetdb::kMachineValueColumns.size()> values;
  for (size_t r = 0; r < old_rows.size(); ++r) {
    if (index) {
      std::optional<std::string> key =
          index->OldKey(old_rows.value(r, kMachineType), old_rows.value(r, kVarName),
                        old_rows.value(r, kOffsetOrBitNo));
      if (key) {
        std::optional<int64_t> rowid = index->First(*key);
        if (outcome) targets[r] = rowid;
        if (!rowid) continue;  // the query selects nothing
        for (size_t v = 0; v < values.size(); ++v)
          values[v] = old_rows.value(r, record_column(presetdb::kMachineValueColumns[v]));
        if (guard.step_unreported([&] { write.Update(*rowid, values); })) continue;
        // A refused value or write: the query path reports it and writes what it can.
        take_over_by_query(guard, database, old_rows, r);
        continue;
      }
    }
    if (!query_index) query_index.emplace(database);
    if (outcome) targets[r] = first_selected_by_query(database, old_rows, r);
    take_over_by_query(guard, database, old_rows, r);
  }
  if (outcome) describe(database, old_rows, targets, *outcome);
}

}  // namespace

void TakeoverMachineCopyMDBData(const Database& database, Recordset& recordset,
                                TakeoverLookup lookup, presetdb::TakeoverOutcome* outcome) {
  Guard guard(kProcedure);

  int16_t field_count = 0;
  guard.step([&] { field_count = narrow16(recordset.Fields().Count()); });
  warn_about_extra_fields(guard, field_count);

  if (!recordset.IsOpen()) {
    if (outcome) describe(database, Snapshot(), {}, *outcome);
    return;
  }
  std::string category = category_field(guard, recordset);

  bool readable = false;
  int count = count_old_records(guard, recordset, readable);
  Snapshot snapshot;
  if (readable && count > 0) snapshot = take_snapshot(guard, recordset, count, category);

  // Nothing of the old database is touched after this point.
  recordset.Close();
  recordset = Recordset();

  if (snapshot.size() == 0) {
    if (outcome) describe(database, snapshot, {}, *outcome);
    return;
  }
  // The demanded fields are the same for every old record: checking them once, before the first
  // one, gives the outcome of checking them at each.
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
  if (!answerable) {
    // Nothing was taken over: every old record stays behind.
    if (outcome)
      describe(database, snapshot, std::vector<std::optional<int64_t>>(snapshot.size()), *outcome);
    return;
  }
  take_over_all(guard, database, snapshot, lookup, outcome);
}
