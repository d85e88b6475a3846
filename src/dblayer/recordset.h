// A recordset: the rows of a table or of a query, walked one at a time, read through their
// fields and changed through AddNew/Edit and Update. Opened by Database::OpenRecordset
// (dblayer/database.h), which also describes ownership and failures: every failed operation
// throws Failure with source "DAO.Recordset" or "DAO.Field" and changes nothing in the file.
#pragma once

#include <cstdint>
#include <memory>

namespace dblayer {

namespace detail {
struct RecordsetState;
}  // namespace detail

class FieldCollection;
class RowBuffer;

class Recordset {
 public:
  Recordset() = default;  // not open
  ~Recordset();           // abandons a pending AddNew or Edit; never throws
  Recordset(Recordset&&) noexcept;
  Recordset& operator=(Recordset&&) noexcept;

  bool IsOpen() const { return state_ != nullptr; }

  // True when there is no current row: the recordset is empty or MoveNext went past the last
  // row. A row added with AddNew does not change it.
  bool Eof() const;
  // Failure 3021 when the recordset has no rows.
  void MoveFirst();
  // Failure 3021 at the end. Abandons a pending AddNew or Edit.
  void MoveNext();
  // The number of rows, exact from the moment the recordset is open; rows added through it
  // count too.
  int32_t RecordCount() const;

  // The fields in the order of the table's columns or of the query's field list.
  FieldCollection Fields() const;
  // Appends the current row (or the row being added or edited) to `rows`, every field's value
  // as Field::Value gives it, in field order: one step for the whole row. Failure as
  // Field::Value (3021 without a current row), 9 when `rows` has another number of columns than
  // the recordset has fields; nothing is appended then.
  void ReadRow(RowBuffer& rows) const;
  // Reads up to `max_rows` rows from the current one on into `rows`, as ReadRow and MoveNext
  // row after row would, in one pass over the file. Stops early at the end and before a row
  // that ReadRow would not read whole (it stays current; nothing of it is appended), and reads
  // nothing while a row is being added or edited. Returns the number of rows read. Failure 9
  // when `rows` has another number of columns than the recordset has fields.
  size_t ReadRows(RowBuffer& rows, size_t max_rows);

  // Starts a new row; its fields are empty until set. Update stores it at the end.
  // Failure 3027 for a read-only recordset.
  void AddNew();
  // Starts changing the current row. Failure 3021 without a current row, 3027 for a read-only
  // recordset.
  void Edit();
  // Stores the row started by AddNew or Edit. Failure 3020 without either; when the store fails
  // the row stays in progress (fix the value and call Update again, or move on to abandon it).
  // After AddNew the current row stays what it was.
  void Update();
  // Abandons a pending AddNew or Edit.
  void CancelUpdate();
  // Abandons a pending AddNew or Edit and closes. Closing twice does nothing.
  void Close();

 private:
  friend class Database;
  explicit Recordset(std::shared_ptr<detail::RecordsetState> state) : state_(std::move(state)) {}
  detail::RecordsetState& live() const;

  std::shared_ptr<detail::RecordsetState> state_;
};

}  // namespace dblayer
