// Rows of values kept in memory compactly: a table read once and used many times (the template
// rows of a generation, a snapshot of old rows) costs a few bytes per value instead of a Variant
// and often an allocation each. Values come back exactly as they went in, kind included.
//
//   RowBuffer rows(columns);
//   recordset.ReadRow(rows);            // or rows.Append(values)
//   Variant v = rows.Value(0, 4);
//
// Memory: one byte for the kind and the value's own bytes (8 for a number or date, 1 for yes/no,
// the characters of a text or the bytes of a binary value, nothing for an empty value), plus 4 bytes of position per value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/variant.h"

namespace dblayer {

class RowBuffer {
 public:
  explicit RowBuffer(size_t columns = 0) : columns_(columns) {}

  size_t Columns() const { return columns_; }
  size_t Rows() const { return columns_ == 0 ? rows_ : offsets_.size() / columns_; }
  // Room for this many rows of values of about `bytes_per_row` bytes, taken at once.
  void Reserve(size_t rows, size_t bytes_per_row = 0);

  // Appends a row, its values in column order. Failure 9 (subscript out of range) when the
  // number of values is not Columns(); nothing is appended then.
  void Append(std::span<const Variant> values);

  // The value of a row's column, as it was appended. Failure 9 (subscript out of range) for a
  // row or column outside the buffer.
  Variant Value(size_t row, size_t column) const;

  // Appending a row value by value; the database layer fills rows this way straight from the
  // file. A row is complete after Columns() values.
  void AppendNull();
  void AppendWhole(int64_t value);
  void AppendReal(double value);
  void AppendText(std::string_view text);
  void AppendValue(const Variant& value);

  // Drops the values of a row begun but not completed.
  void DropIncompleteRow();

 private:
  void begin_value(Variant::Kind kind);

  size_t columns_;
  size_t rows_ = 0;  // rows of a buffer without columns
  // Each value: its kind as one byte, then its bytes. A text's length is the distance to the
  // next value.
  std::string bytes_;
  std::vector<uint32_t> offsets_;  // where each value starts in bytes_, row by row
};

}  // namespace dblayer
