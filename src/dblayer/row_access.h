// Whole-table work without a recordset: one pass reading a table's rows by position, one
// prepared statement changing rows by their row id, and one adding rows. For procedures that
// touch every row of a large table, where a recordset's row-at-a-time fetching and its copies of
// each value would cost more than the work itself. Made by Database::ReadRows,
// Database::UpdateRows and Database::InsertRows (dblayer/database.h), which also describes
// ownership: each keeps the file open while it lives.
//
//   RowReader old_rows = db.ReadRows("PRESET_DEFS");
//   RowBuffer snapshot(old_rows.ColumnCount());
//   std::vector<int64_t> ids;
//   while (old_rows.Next()) { ids.push_back(old_rows.RowId()); old_rows.ReadRow(snapshot); }
//
//   RowUpdater rename = db.UpdateRows("PRESET_DEFS", {"var_name"});
//   rename.Update(ids[7], {Variant("M1.Speed")});
//
//   RowInserter add = db.InsertRows("PRESET_DEFS");
//   int32_t name = add.ColumnIndex("var_name");
//   add.Set(name, Variant("M1.Speed"));
//   add.Insert();
//
// Values are read and written exactly as through a recordset's fields (Field::Value and
// Field::SetValue followed by Update, after Edit or AddNew), with the same failures.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/field_type.h"
#include "dblayer/row_buffer.h"
#include "dblayer/variant.h"

namespace dblayer {

namespace detail {
struct RowReaderState;
struct RowUpdaterState;
struct RowInserterState;
}  // namespace detail

// A forward-only pass over the rows of a table (in stored order, with their row ids) or of a
// query in the program's dialect (in the query's order). Nothing is read before Next. While the
// pass is under way the table must not be changed through the same database; read it whole
// first (into a RowBuffer), then change it.
class RowReader {
 public:
  RowReader();  // not open
  ~RowReader();
  RowReader(RowReader&&) noexcept;
  RowReader& operator=(RowReader&&) noexcept;

  // Moves to the next row, the first at the first call. False at the end, and at every call
  // after it. Failure (source "DAO.Recordset") when the file cannot be read.
  bool Next();

  int32_t ColumnCount() const;
  // A column's name and kind as a recordset's field would have them.
  const std::string& ColumnName(int32_t column) const;
  FieldType ColumnType(int32_t column) const;

  // The row id of the current row of a table pass; 0 for a query, whose rows have none.
  // Failure 3021 without a current row.
  int64_t RowId() const;
  // The value of a column of the current row, as Field::Value gives it. Failure 3021 without a
  // current row, 3265 for a column outside 0 to ColumnCount() - 1.
  Variant Value(int32_t column) const;
  // A text the file holds that Value gives as it is, as a view into the engine's copy of it
  // (valid until the next call of Next), without a Variant; nothing for any other value (a
  // number, or a text its column gives as a date or yes/no: Value then gives it). Failures as
  // Value.
  std::optional<std::string_view> Text(int32_t column) const;
  // Appends the whole current row to `rows`, which must have ColumnCount() columns (Failure 9
  // else); no allocation per value. Failure 3021 without a current row; nothing is appended then.
  void ReadRow(RowBuffer& rows) const;

 private:
  friend class Database;
  explicit RowReader(std::unique_ptr<detail::RowReaderState> state);
  detail::RowReaderState& live() const;

  std::unique_ptr<detail::RowReaderState> state_;
};

// Changes some columns of a table's rows, found by their row ids, with one prepared statement.
class RowUpdater {
 public:
  RowUpdater();  // not open
  ~RowUpdater();
  RowUpdater(RowUpdater&&) noexcept;
  RowUpdater& operator=(RowUpdater&&) noexcept;

  // Gives the row with this id `values` in the columns the updater was made for, in their
  // order, each made to fit its column as Field::SetValue does (Failure 13, 6 or 3163, source
  // "DAO.Field"), then stores the row as Recordset::Update does (its failures, source
  // "DAO.Recordset"). Failure 3167 when no row has this id, 9 for another number of values. A
  // failed update changes nothing.
  void Update(int64_t rowid, std::span<const Variant> values);

 private:
  friend class Database;
  explicit RowUpdater(std::unique_ptr<detail::RowUpdaterState> state);
  detail::RowUpdaterState& live() const;

  std::unique_ptr<detail::RowUpdaterState> state_;
};

// Adds rows to a table, as AddNew, Field::SetValue and Update of a recordset over the table do,
// without the recordset: the row being built holds the values set since the last Clear or
// successful Insert, and Insert stores it with a prepared INSERT of exactly the columns that were
// set, so that every other column gets its default. The statement is kept for the next rows that
// set the same columns (mostly all of them); another set of columns prepares another statement.
class RowInserter {
 public:
  RowInserter();  // not open
  ~RowInserter();
  RowInserter(RowInserter&&) noexcept;
  RowInserter& operator=(RowInserter&&) noexcept;

  bool IsOpen() const { return state_ != nullptr; }

  // The table's columns in column order, named and typed as a recordset's fields over the table.
  int32_t ColumnCount() const;
  const std::string& ColumnName(int32_t column) const;
  // The position of the column of this name, letter case ignored. Failure 3265 (source
  // "DAO.Fields") when there is none, as the lookup of a recordset's field by name.
  int32_t ColumnIndex(std::string_view name) const;

  // Gives the row being built `value` in `column`, made to fit as Field::SetValue does (Failure
  // 13, 6 or 3163, source "DAO.Field"); a value that does not fit leaves the column as it was.
  // Failure 3265 for a column outside 0 to ColumnCount() - 1.
  void Set(int32_t column, const Variant& value);
  // Set(column, Variant(text)) without making the Variant: a text column's value takes the text
  // into room it kept from earlier rows, so that a table's rows go in without an allocation per
  // text.
  void SetText(int32_t column, std::string_view text);
  // The value set in `column` of the row being built, as made to fit; empty when none was set.
  // Valid until the row changes. Failure 3265 as Set.
  const Variant& Value(int32_t column) const;
  // Unsets every column of the row being built.
  void Clear();
  // Stores the row being built at the end of the table, as Recordset::Update stores a row begun
  // with AddNew (its failures, source "DAO.Recordset"), and starts an empty row. When the store
  // fails, the file stays as it was and the row keeps its values.
  void Insert();

 private:
  friend class Database;
  explicit RowInserter(std::unique_ptr<detail::RowInserterState> state);
  detail::RowInserterState& live() const;

  std::unique_ptr<detail::RowInserterState> state_;
};

}  // namespace dblayer
