#include "presetdb/takeover_key_index.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "dblayer/field_type.h"
#include "dblayer/row_access.h"
#include "dblayer/sql_text.h"
#include "platform/codepage.h"
#include "presetdb/preset_tables.h"

// How the engine compares the lookup's literals with the new records, and so how the keys in
// memory are made:
//
// - machine_type and var_name against a quoted text. The database layer gives every quoted text
//   COLLATE NOCASE, which decides over the column's own collation: two texts are equal when they
//   have the same length and differ in ASCII letter case at most ("Ä1" and "ä1" differ). The
//   column's affinity still acts on the literal: only a column of text affinity (declared with
//   CHAR, CLOB or TEXT and without INT, as the layer declares its text kinds) leaves it a text
//   for certain. There a null never equals a text, and a stored binary value neither.
//   Both names are folded to ASCII upper case in the key.
// - offset_or_bitno against a number written without quotes, by the column's affinity:
//   - a column of text affinity turns the number into its decimal text and compares texts by the
//     column's collation; a whole number's text ("12", "-3") folds to itself, so BINARY and
//     NOCASE both compare it byte for byte, and "012", "12.0" or " 12" never equal it;
//   - any other column compares stored numbers by value (12 equals 12.0, exactly: 2^53 + 1 does
//     not equal the real 2^53), and a stored text or binary value never equals a number.
//   Nulls never match.
// - Several records with one key: the lookup reads the table in stored (row id) order, so the
//   first is the one with the lowest row id.
//
// The key in memory: the two folded names and the offset's decimal text, separated by NUL
// characters. A name holding a NUL of its own is never selected: the lookup's text cannot hold
// it, so an old key with one selects none, and a new record with one equals no other key.
//
// Left to the engine, with the lookup's own condition: a table whose name columns are not of text
// affinity or whose text offset column has another collation (the program never declares them),
// an index of the table's own on a key column (it may make the engine read matching records in
// another order), a column named rowid (it hides the row id), and old keys whose offset is no
// whole number that fits 64 bits (the engine reads such a literal as a real number and, in a
// text column, writes it back by rules of its own).

using dblayer::Database;
using dblayer::Variant;

namespace presetdb {

namespace {

bool has_text_affinity(std::string_view type) {
  return dblayer::column_affinity(type) == dblayer::Affinity::Text;
}

// A literal the engine reads as a whole number (digits, perhaps a minus before them) that fits
// 64 bits. The smallest such number is left out: its digits alone do not fit, so the engine
// reads it as a real number.
std::optional<int64_t> whole_literal(std::string_view text) {
  std::string_view digits = text.substr(!text.empty() && text[0] == '-' ? 1 : 0);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return text[0] == '-' ? -value : value;
}

// A stored number as the whole number it equals, or nullopt when it equals none in 64 bits.
std::optional<int64_t> whole_value(const Variant& value) {
  if (value.is_whole()) return value.whole();
  if (!value.is_real()) return std::nullopt;
  const double real = value.real();
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(real >= -kLimit && real < kLimit) || real != std::trunc(real)) return std::nullopt;
  return static_cast<int64_t>(real);
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A value as text (Variant::as_text), without a copy when it is one.
std::string_view text_of(const Variant& value, std::string& kept) {
  if (value.is_text()) return value.text();
  kept = value.as_text();
  return kept;
}

// Writes the key into `out`, whose room serves key after key.
void make_key(std::string& out, std::string_view machine_type, std::string_view var_name,
              std::string_view offset) {
  out.clear();
  for (char c : machine_type) out.push_back(quendrel::ascii_upper(c));
  out.push_back('\0');
  for (char c : var_name) out.push_back(quendrel::ascii_upper(c));
  out.push_back('\0');
  out.append(offset);
}

// The decimal text of a whole number, without an allocation.
struct WholeText {
  explicit WholeText(int64_t value) {
    auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    size = static_cast<size_t>(end - digits.data());
  }
  std::string_view view() const { return {digits.data(), size}; }

  std::array<char, 24> digits{};
  size_t size = 0;
};

}  // namespace

std::optional<std::string> TakeoverOffsetLiteral(const Variant& offset) {
  std::optional<Variant> number =
      offset.is_number() ? std::optional<Variant>(offset)
                         : (offset.is_text() ? dblayer::parse_number(offset.text()) : std::nullopt);
  // An infinite or undefined real has no literal the lookup could be written with.
  if (!number || (number->is_real() && !std::isfinite(number->real()))) return std::nullopt;
  return number->as_text();
}

std::optional<int64_t> TakeoverWholeValue(const Variant& value) { return whole_value(value); }

TakeoverKeyIndex::TakeoverKeyIndex(const Database& database) : database_(&database) {
  in_memory_ = comparable_in_memory();
  if (in_memory_) read_keys();
}

bool TakeoverKeyIndex::comparable_in_memory() {
  const char* table = kPresetDefsTable;
  for (const char* name : {kMachineTypeColumn, kVarNameColumn})
    if (!has_text_affinity(database_->CompareRules(table, name).declared_type)) return false;
  Database::ColumnComparison offset = database_->CompareRules(table, kOffsetColumn);
  offset_is_text_ = has_text_affinity(offset.declared_type);
  if (offset_is_text_ && !quendrel::iequals_ascii(offset.collation, "BINARY") &&
      !quendrel::iequals_ascii(offset.collation, "NOCASE"))
    return false;
  dblayer::RowReader indexed = database_->ReadRows(
      "SELECT info.name FROM sqlite_schema AS s, pragma_index_info(s.name) AS info "
      "WHERE s.type = 'index' AND s.tbl_name = 'PRESET_DEFS'");
  while (indexed.Next()) {
    Variant column = indexed.Value(0);
    if (!column.is_text()) return false;
    for (const char* name : {kMachineTypeColumn, kVarNameColumn, kOffsetColumn})
      if (quendrel::iequals_ascii(column.text(), name)) return false;
  }
  dblayer::RowReader columns = database_->ReadRows(table);
  for (int32_t c = 0; c < columns.ColumnCount(); ++c)
    if (quendrel::iequals_ascii(columns.ColumnName(c), "rowid")) return false;
  return true;
}

void TakeoverKeyIndex::read_keys() {
  // The stored values as they are (the unary plus drops the column's kind), in stored order.
  dblayer::RowReader rows = database_->ReadRows(
      "SELECT rowid, +machine_type, +var_name, +offset_or_bitno FROM PRESET_DEFS ORDER BY rowid");
  // A new record's key: both names texts without a NUL, the offset a text in a text column and
  // a whole number in any other; any other record has none. The texts are read as views into the
  // row, and each key is made in the same room.
  std::string made;
  auto key_of_row = [&]() -> bool {
    std::optional<std::string_view> machine_type = rows.Text(1);
    std::optional<std::string_view> var_name = rows.Text(2);
    if (!machine_type || !var_name || holds_nul(*machine_type) || holds_nul(*var_name))
      return false;
    if (offset_is_text_) {
      std::optional<std::string_view> offset = rows.Text(3);
      if (!offset) return false;
      make_key(made, *machine_type, *var_name, *offset);
      return true;
    }
    std::optional<int64_t> whole = whole_value(rows.Value(3));
    if (!whole) return false;
    make_key(made, *machine_type, *var_name, WholeText(*whole).view());
    return true;
  };
  while (rows.Next()) {
    if (keys_.Size() == TextKeyIndex::kMostPositions) {
      in_memory_ = false;
      return;
    }
    keys_.Add(key_of_row() ? std::optional<std::string_view>(made) : std::nullopt);
    rowids_.push_back(rows.Value(0).whole());
  }
  keys_.Link();
}

std::optional<int64_t> TakeoverKeyIndex::First(const Variant& machine_type, const Variant& var_name,
                                               const Variant& offset_or_bitno) const {
  Selection found = selected(machine_type, var_name, offset_or_bitno, 1);
  if (found.count == 0) return std::nullopt;
  return found.ids[0];
}

std::optional<int64_t> TakeoverKeyIndex::Only(const Variant& machine_type, const Variant& var_name,
                                              const Variant& offset_or_bitno) const {
  Selection found = selected(machine_type, var_name, offset_or_bitno, 2);
  if (found.count != 1) return std::nullopt;
  return found.ids[0];
}

TakeoverKeyIndex::Selection TakeoverKeyIndex::selected(const Variant& machine_type,
                                                       const Variant& var_name,
                                                       const Variant& offset_or_bitno,
                                                       size_t most) const {
  std::optional<std::string> literal = TakeoverOffsetLiteral(offset_or_bitno);
  if (!literal) return {};
  std::optional<int64_t> offset = whole_literal(*literal);
  std::string machine_kept, name_kept;
  std::string_view machine = text_of(machine_type, machine_kept);
  std::string_view name = text_of(var_name, name_kept);
  // A NUL byte would end the lookup's text inside its literal: such a name cannot be looked up.
  if (holds_nul(machine) || holds_nul(name)) return {};
  if (!in_memory_ || !offset) return selected_by_engine(machine_type, var_name, *literal, most);
  make_key(wanted_, machine, name, WholeText(*offset).view());
  Selection found;
  if (most == 1) {
    if (std::optional<uint32_t> position = keys_.First(wanted_))
      found.ids[found.count++] = rowids_[*position];
    return found;
  }
  for (uint32_t position : keys_.Named(wanted_)) {
    if (found.count == most) break;
    found.ids[found.count++] = rowids_[position];
  }
  return found;
}

TakeoverKeyIndex::Selection TakeoverKeyIndex::selected_by_engine(const Variant& machine_type,
                                                                 const Variant& var_name,
                                                                 const std::string& offset_literal,
                                                                 size_t most) const {
  // Key texts have their double quotes doubled, so a value holding a quote matches itself and
  // can never widen the lookup.
  const std::string sql =
      "SELECT PRESET_DEFS.rowid From PRESET_DEFS WHERE (((PRESET_DEFS.machine_type)=" +
      dblayer::quoted_literal(machine_type.as_text()) +
      ") AND ((PRESET_DEFS.var_name)=" + dblayer::quoted_literal(var_name.as_text()) +
      ") AND ((PRESET_DEFS.offset_or_bitno)=" + offset_literal + "));";
  // A lookup that fails (a read error, a database another program holds) throws: its old record
  // is not "without a new record", and the takeover reports the failure.
  Selection found;
  dblayer::RowReader rows = database_->ReadRows(sql);
  while (found.count < most && rows.Next()) found.ids[found.count++] = rows.Value(0).as_whole();
  return found;
}

}  // namespace presetdb
