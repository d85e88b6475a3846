#include "dblayer/row_buffer.h"

#include <cstring>

#include "platform/failure.h"
#include "platform/process_identity.h"

namespace dblayer {
namespace {

[[noreturn]] void out_of_range() {
  throw Failure(errnum::kSubscriptOutOfRange, quendrel::program_file_name(),
                "Subscript out of range");
}

template <class T>
void put(std::string& bytes, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  bytes.append(raw, sizeof(T));
}

template <class T>
T get(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

}  // namespace

void RowBuffer::Reserve(size_t rows, size_t bytes_per_row) {
  offsets_.reserve(rows * columns_);
  if (bytes_per_row > 0) bytes_.reserve(rows * bytes_per_row);
}

void RowBuffer::begin_value(Variant::Kind kind) {
  if (bytes_.size() >= UINT32_MAX - 1) {
    throw Failure(errnum::kOutOfMemory, quendrel::program_file_name(), "Out of memory");
  }
  offsets_.push_back(static_cast<uint32_t>(bytes_.size()));
  bytes_.push_back(static_cast<char>(kind));
}

void RowBuffer::AppendNull() { begin_value(Variant::Kind::Null); }

void RowBuffer::AppendWhole(int64_t value) {
  begin_value(Variant::Kind::Whole);
  put(bytes_, value);
}

void RowBuffer::AppendReal(double value) {
  begin_value(Variant::Kind::Real);
  put(bytes_, value);
}

void RowBuffer::AppendText(std::string_view text) {
  begin_value(Variant::Kind::Text);
  bytes_.append(text);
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
      begin_value(Variant::Kind::YesNo);
      bytes_.push_back(value.yes_no() ? 1 : 0);
      break;
    case Variant::Kind::Date:
      begin_value(Variant::Kind::Date);
      put(bytes_, value.date().seconds);
      break;
    case Variant::Kind::Binary:
      begin_value(Variant::Kind::Binary);
      bytes_.append(value.binary().bytes);
      break;
  }
}

void RowBuffer::Append(std::span<const Variant> values) {
  if (values.size() != columns_) out_of_range();
  for (const Variant& value : values) AppendValue(value);
  if (columns_ == 0) ++rows_;
}

void RowBuffer::DropIncompleteRow() {
  if (columns_ == 0) return;
  size_t complete = offsets_.size() - offsets_.size() % columns_;
  if (complete == offsets_.size()) return;
  bytes_.resize(offsets_[complete]);
  offsets_.resize(complete);
}

Variant RowBuffer::Value(size_t row, size_t column) const {
  if (column >= columns_ || row >= Rows()) out_of_range();
  size_t index = row * columns_ + column;
  size_t begin = offsets_[index] + 1;
  size_t end = index + 1 < offsets_.size() ? offsets_[index + 1] : bytes_.size();
  const char* at = bytes_.data() + begin;
  switch (static_cast<Variant::Kind>(bytes_[offsets_[index]])) {
    case Variant::Kind::Null:
      return Variant();
    case Variant::Kind::Text:
      return Variant(std::string_view(at, end - begin));
    case Variant::Kind::Whole:
      return Variant(get<int64_t>(at));
    case Variant::Kind::Real:
      return Variant(get<double>(at));
    case Variant::Kind::YesNo:
      return Variant(*at != 0);
    case Variant::Kind::Date:
      return Variant(Date{get<int64_t>(at)});
    case Variant::Kind::Binary:
      return Variant(Binary{std::string(at, end - begin)});
  }
  return Variant();
}

}  // namespace dblayer
