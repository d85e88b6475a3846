// Rows of values kept in memory compactly: a table read once and used many times (the template
// rows of a generation, a snapshot of old rows) costs a few bytes per value instead of a Variant
// and often an allocation each. Values come back exactly as they went in, kind included.
//
//   RowBuffer rows(columns);
//   recordset.ReadRow(rows);            // or rows.Append(values)
//   Variant v = rows.Value(0, 4);
//
// Memory: one byte for the kind and the value's own bytes, as short as the value allows (a whole
// number or a date in 1 to 10 bytes by its size, 8 for a real number, 1 for yes/no, the characters
// of a text or the bytes of a binary value after their length, nothing for an empty value), plus 8
// bytes of position per row. The rows are kept in blocks of 64 KiB that are never moved, so the
// buffer grows without copying what it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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
  size_t Rows() const;
  // Room for the positions of this many rows, taken at once (the values take blocks as they come).
  void Reserve(size_t rows);

  // Appends a row, its values in column order. Failure 9 (subscript out of range) when the
  // number of values is not Columns(); nothing is appended then.
  void Append(std::span<const Variant> values);

  // The value of a row's column, as it was appended. Failure 9 (subscript out of range) for a
  // row or column outside the buffer.
  Variant Value(size_t row, size_t column) const;
  // The same value when it is a text, as a view into the buffer (valid as long as the buffer),
  // without a copy; nothing for a value of another kind. Failure 9 as Value.
  std::optional<std::string_view> Text(size_t row, size_t column) const;
  // Value(row, column) into `into`, a text into the room `into` has (Variant::set_text), so that
  // a value refilled row after row allocates only when a text outgrows the ones before.
  void Load(size_t row, size_t column, Variant& into) const;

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
  // Where a row starts: its block and the offset in it.
  struct RowStart {
    uint32_t block;
    uint32_t offset;
  };

  // A block of values; a row is in one block.
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t used = 0;
    size_t capacity = 0;
  };

  void begin_value(Variant::Kind kind, size_t size);
  void put_byte(uint8_t byte) {
    Block& block = blocks_.back();
    block.bytes[block.used++] = static_cast<char>(byte);
  }
  void put_varint(uint64_t value);
  void put_bytes(const void* data, size_t size);
  const char* row_data(size_t row) const;
  // Where the value of a row's column starts, walked to from the value read last where it can.
  const char* value_at(size_t row, size_t column) const;

  size_t columns_;
  size_t rows_ = 0;     // rows of a buffer without columns
  size_t pending_ = 0;  // values of the row being appended, 0 when the last row is complete
  // The values, row after row, each a kind byte and its bytes; a row never spans two blocks.
  std::vector<Block> blocks_;
  std::vector<RowStart> starts_;
  // Where the value after the one read last starts, so that a row read in column order is
  // walked once. Rows never move once complete, so appending leaves it valid.
  mutable size_t next_row_ = SIZE_MAX;
  mutable size_t next_column_ = 0;
  mutable const char* next_at_ = nullptr;
};

}  // namespace dblayer
