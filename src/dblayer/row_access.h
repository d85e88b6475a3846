// Whole-table work without a recordset: one pass reading a table's rows by position, and one
// prepared statement changing rows by their row id. For procedures that touch every row of a
// large table, where a recordset's row-at-a-time fetching and its copies of each value would
// cost more than the work itself. Made by Database::ReadRows and Database::UpdateRows
// (dblayer/database.h), which also describes ownership: both keep the file open while they live.
//
//   RowReader old_rows = db.ReadRows("PRESET_DEFS");
//   RowBuffer snapshot(old_rows.ColumnCount());
//   std::vector<int64_t> ids;
//   while (old_rows.Next()) { ids.push_back(old_rows.RowId()); old_rows.ReadRow(snapshot); }
//
//   RowUpdater rename = db.UpdateRows("PRESET_DEFS", {"var_name"});
//   rename.Update(ids[7], {Variant("M1.Speed")});
//
// Values are read and written exactly as through a recordset's fields (Field::Value and
// Field::SetValue followed by Update), with the same failures.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dblayer/field_type.h"
#include "dblayer/row_buffer.h"
#include "dblayer/variant.h"

namespace dblayer {

namespace detail {
struct RowReaderState;
struct RowUpdaterState;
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

}  // namespace dblayer
