/*
 * Keeps rows as a compact byte encoding: each value is a kind byte followed by a zigzag varint
 * (whole number, date), 8 raw bytes (real), one byte (yes/no), or a varint length and its bytes
 * (text, binary). begin_value opens every value: at a row's first value it records the row's start
 * in starts_, and it moves a partly written row to a new block when the next value might not fit.
 * put_byte, put_varint and put_bytes then write into the last block. Reads go through value_at,
 * which walks a RowCursor from the row's start or from the position kept after the previous read.
 * pending_ counts the values of the unfinished row, which Rows leaves out and DropIncompleteRow
 * removes.
 */
#include "dblayer/row_buffer.h"

#include <algorithm>
#include <cstring>

#include "platform/failure.h"
#include "platform/process_identity.h"

namespace dblayer {
namespace {

// A block's size: large enough that a few hundred rows share one allocation, small enough that
// the last block's unused room does not count.
constexpr size_t kBlockSize = 64 * 1024;

[[noreturn]] void out_of_range() {
  throw Failure(errnum::kSubscriptOutOfRange, quendrel::program_file_name(),
                "Subscript out of range");
}

// Maps signed to unsigned so that small numbers of either sign give short varints: 0 gives 0, -1
// gives 1, 1 gives 2, -2 gives 3.
uint64_t zigzag(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

// Undoes zigzag: 3 gives 1 ^ -1, which is -2.
int64_t unzigzag(uint64_t value) {
  return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

// Reads the values of one row in order.
class RowCursor {
 public:
  explicit RowCursor(const char* at) : at_(at) {}

  Variant::Kind kind() { return static_cast<Variant::Kind>(*at_++); }
  // Little-endian groups of 7 bits, with the high bit set on every byte but the last: 300 is read
  // from 0xAC 0x02. A 64-bit value takes at most 10 bytes, hence the 10 in kValueHead.
  uint64_t varint() {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      auto byte = static_cast<uint8_t>(*at_++);
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  double real() {
    double value;
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string_view bytes() {
    size_t size = varint();
    std::string_view view(at_, size);
    at_ += size;
    return view;
  }

  // Passes over one value.
  void skip() {
    switch (kind()) {
      case Variant::Kind::Null:
        break;
      case Variant::Kind::Whole:
      case Variant::Kind::Date:
        varint();
        break;
      case Variant::Kind::Real:
        at_ += sizeof(double);
        break;
      case Variant::Kind::YesNo:
        ++at_;
        break;
      case Variant::Kind::Text:
      case Variant::Kind::Binary:
        bytes();
        break;
    }
  }

  Variant value() {
    switch (kind()) {
      case Variant::Kind::Null:
        return Variant();
      case Variant::Kind::Text:
        return Variant(bytes());
      case Variant::Kind::Whole:
        return Variant(unzigzag(varint()));
      case Variant::Kind::Real:
        return Variant(real());
      case Variant::Kind::YesNo:
        return Variant(*at_++ != 0);
      case Variant::Kind::Date:
        return Variant(Date{unzigzag(varint())});
      case Variant::Kind::Binary:
        // Copies the binary bytes into the Variant's own string.
        return Variant(Binary{std::string(bytes())});
    }
    // Reached only for a kind byte outside the enumerators handled above.
    return Variant();
  }

  const char* at() const { return at_; }

 private:
  const char* at_;
};

// The most bytes a value's kind, length and number take besides its text or binary bytes.
constexpr size_t kValueHead = 1 + 10;

}  // namespace

void RowBuffer::Reserve(size_t rows) { starts_.reserve(rows); }

// Makes room for a value of at most `size` bytes after its head, and starts it. A row that would
// not fit the rest of its block moves whole to a new block, so that a row is always in one piece.
void RowBuffer::begin_value(Variant::Kind kind, size_t size) {
  // need is an upper bound on the value's size, not its exact size. The put_ helpers never check
  // room, so this test alone keeps writes inside the block.
  const size_t need = kValueHead + size;
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < need) {
    size_t row_bytes = 0;
    const char* row_begin = nullptr;
    // The unfinished row's bytes are copied to the new block, and the old block's used is cut back
    // to the row's start. Example: a row starting at 65000 with 400 bytes written and 211 bytes
    // needed leaves 136 bytes free in a 65536-byte block. It moves to a new block, which then has
    // used 400.
    if (pending_ > 0) {
      const RowStart start = starts_.back();
      row_begin = blocks_.back().bytes.get() + start.offset;
      row_bytes = blocks_.back().used - start.offset;
    }
    // Offsets in RowStart are uint32_t, so a row cannot grow past that limit.
    if (row_bytes + need > UINT32_MAX) {
      throw Failure(errnum::kOutOfMemory, quendrel::program_file_name(), "Out of memory");
    }
    Block block;
    // A row larger than a block gets a block of exactly its size.
    block.capacity = std::max(kBlockSize, row_bytes + need);
    block.bytes = std::make_unique_for_overwrite<char[]>(block.capacity);
    if (row_bytes > 0) std::memcpy(block.bytes.get(), row_begin, row_bytes);
    block.used = row_bytes;
    if (pending_ > 0) {
      blocks_.back().used = starts_.back().offset;
      starts_.back() = RowStart{static_cast<uint32_t>(blocks_.size()), 0};
    }
    blocks_.push_back(std::move(block));
  }
  // A buffer without columns records no starts; its rows are counted in Append instead.
  if (pending_ == 0 && columns_ > 0) {
    starts_.push_back(RowStart{static_cast<uint32_t>(blocks_.size() - 1),
                               static_cast<uint32_t>(blocks_.back().used)});
  }
  put_byte(static_cast<uint8_t>(kind));
  // Going back to 0 after the last column marks the row complete.
  if (++pending_ == columns_) pending_ = 0;
}

void RowBuffer::put_varint(uint64_t value) {
  while (value >= 0x80) {
    put_byte(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  put_byte(static_cast<uint8_t>(value));
}

void RowBuffer::put_bytes(const void* data, size_t size) {
  Block& block = blocks_.back();
  if (size > 0) std::memcpy(block.bytes.get() + block.used, data, size);
  block.used += size;
}

void RowBuffer::AppendNull() { begin_value(Variant::Kind::Null, 0); }

void RowBuffer::AppendWhole(int64_t value) {
  begin_value(Variant::Kind::Whole, 0);
  put_varint(zigzag(value));
}

void RowBuffer::AppendReal(double value) {
  begin_value(Variant::Kind::Real, 0);
  put_bytes(&value, sizeof value);
}

void RowBuffer::AppendText(std::string_view text) {
  begin_value(Variant::Kind::Text, text.size());
  put_varint(text.size());
  put_bytes(text.data(), text.size());
}

void RowBuffer::AppendValue(const Variant& value) {
  switch (value.kind()) {
    case Variant::Kind::Null:
      AppendNull();
      break;
    case Variant::Kind::Text:
      AppendText(value.text());
      break;
    case Variant::Kind::Whole:
      AppendWhole(value.whole());
      break;
    case Variant::Kind::Real:
      AppendReal(value.real());
      break;
    case Variant::Kind::YesNo:
      begin_value(Variant::Kind::YesNo, 0);
      put_byte(value.yes_no() ? 1 : 0);
      break;
    case Variant::Kind::Date:
      begin_value(Variant::Kind::Date, 0);
      put_varint(zigzag(value.date().seconds));
      break;
    case Variant::Kind::Binary: {
      const std::string& bytes = value.binary().bytes;
      begin_value(Variant::Kind::Binary, bytes.size());
      put_varint(bytes.size());
      put_bytes(bytes.data(), bytes.size());
      break;
    }
  }
}

void RowBuffer::Append(std::span<const Variant> values) {
  // The count is checked before anything is written, so a wrong count leaves the buffer unchanged.
  if (values.size() != columns_) out_of_range();
  for (const Variant& value : values) AppendValue(value);
  if (columns_ == 0) ++rows_;
}

void RowBuffer::DropIncompleteRow() {
  if (pending_ == 0 || starts_.empty()) {
    pending_ = 0;  // values appended to a buffer without columns belong to no row
    return;
  }
  // Rewinding to the row's start also empties a block that holds only this moved row, whose offset
  // is 0.
  blocks_.back().used = starts_.back().offset;
  starts_.pop_back();
  pending_ = 0;
}

size_t RowBuffer::Rows() const {
  if (columns_ == 0) return rows_;
  return starts_.size() - (pending_ > 0 ? 1 : 0);
}

const char* RowBuffer::row_data(size_t row) const {
  const RowStart start = starts_[row];
  return blocks_[start.block].bytes.get() + start.offset;
}

const char* RowBuffer::value_at(size_t row, size_t column) const {
  // Rows() counts only complete rows, so a row still being appended cannot be read.
  if (column >= columns_ || row >= Rows()) out_of_range();
  // The kept position is used only for the same row at or after the kept column. Reading columns
  // 0, 1, 2 of a row skips nothing after the first read, while reading column 1 after column 3
  // walks again from the row's start.
  const bool onward = row == next_row_ && column >= next_column_;
  RowCursor cursor(onward ? next_at_ : row_data(row));
  for (size_t at = onward ? next_column_ : 0; at < column; ++at) cursor.skip();
  // The walk so far is kept even when the value itself is not read.
  next_row_ = row;
  next_column_ = column;
  next_at_ = cursor.at();
  return cursor.at();
}

Variant RowBuffer::Value(size_t row, size_t column) const {
  RowCursor cursor(value_at(row, column));
  Variant value = cursor.value();
  // Moves the kept position past the value just read, so the next column needs no skip.
  next_column_ = column + 1;
  next_at_ = cursor.at();
  return value;
}

std::optional<std::string_view> RowBuffer::Text(size_t row, size_t column) const {
  RowCursor cursor(value_at(row, column));
  // When the value is not text, only the walk up to it is kept, not a position past it.
  if (cursor.kind() != Variant::Kind::Text) return std::nullopt;
  std::string_view text = cursor.bytes();
  next_column_ = column + 1;
  next_at_ = cursor.at();
  return text;
}

void RowBuffer::Load(size_t row, size_t column, Variant& into) const {
  if (std::optional<std::string_view> text = Text(row, column)) {
    // set_text refills into's existing room; values of other kinds are assigned whole.
    into.set_text(*text);
  } else {
    into = Value(row, column);
  }
}

}  // namespace dblayer
