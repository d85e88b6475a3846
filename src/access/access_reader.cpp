#include "access/access_reader.h"

// libmdb's header needs glib's declarations before its own in C++.
#include <glib.h>
#include <mdbtools.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dblayer/access_file.h"
#include "dblayer/connection.h"
#include "dblayer/database_state.h"
#include "dblayer/field_type.h"
#include "dblayer/sql_text.h"
#include "dblayer/variant.h"
#include "platform/codepage.h"
#include "platform/failure.h"

namespace dblayer {
namespace {

constexpr const char* kDatabase = "DAO.Database";
// Column kinds libmdb 1.0.0 has no name for.
constexpr int kBigInt = 0x13;
// Row offsets on a page carry flags in their top bits.
constexpr int kOffsetMask = 0x1FFF;
constexpr int kMovedHere = 0x8000;
constexpr int kMovedRow = 0x4000;
// Memo and OLE values begin with a 12-byte reference to where their bytes are.
constexpr uint32_t kInlineValue = 0x80000000;
constexpr uint32_t kSinglePageValue = 0x40000000;
constexpr uint32_t kValueLengthMask = 0x3FFFFFFF;
// A double holds every decimal number of up to 15 significant digits exactly.
constexpr int kExactDigits = 15;

[[noreturn]] void fail(std::string description) {
  throw Failure(errnum::kUnrecognizedFormat, kDatabase, std::move(description));
}

struct MdbCloser {
  void operator()(MdbHandle* mdb) const noexcept { mdb_close(mdb); }
};
struct TableFreer {
  void operator()(MdbTableDef* table) const noexcept { mdb_free_tabledef(table); }
};

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char* p) {
  return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 code units to UTF-8; surrogate pairs become one character, a lone surrogate U+FFFD.
std::string utf16_to_utf8(const std::vector<uint16_t>& units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

uint64_t magnitude(int64_t v) {
  return v < 0 ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v);
}

// The decimal digits of a 128-bit whole number given as four 32-bit words, most significant
// first.
std::string decimal_digits(uint32_t words[4]) {
  std::string out;
  uint32_t w[4] = {words[0], words[1], words[2], words[3]};
  while (w[0] | w[1] | w[2] | w[3]) {
    uint64_t rest = 0;
    for (uint32_t& word : w) {
      uint64_t cur = (rest << 32) | word;
      word = static_cast<uint32_t>(cur / 10);
      rest = cur % 10;
    }
    out.insert(out.begin(), static_cast<char>('0' + rest));
  }
  return out;
}

// One column of a table being copied: where libmdb has it, and what it becomes here.
struct Column {
  MdbColumn* mdb = nullptr;
  std::string name;
  int access_type = 0;
  FieldType type = FieldType::LongBinary;
  int32_t size = 0;
};

class TableCopier {
 public:
  TableCopier(MdbHandle* mdb, const AccessHeader& header, sqlite3* out, std::string source)
      : mdb_(mdb), header_(header), out_(out), source_(std::move(source)) {}

  void copy(MdbCatalogEntry* entry);

 private:
  [[noreturn]] void fail_column(const Column& column, const std::string& why) const {
    fail(source_ + ": the column '" + column.name + "' of the table '" + table_ + "' " + why);
  }
  void describe(MdbTableDef* table);
  void copy_row(MdbTableDef* table, int row, sqlite3_stmt* insert);
  bool take_row_bytes(MdbTableDef* table, int start, size_t size, std::vector<MdbField>& fields,
                      std::vector<std::string>& bytes);
  void bind(sqlite3_stmt* insert, int index, const Column& column, const MdbField& field,
            const std::string& bytes);
  std::string text_of(const Column& column, const std::string& bytes) const;
  std::string long_value(const Column& column, const std::string& header) const;
  double exact_decimal(const Column& c, bool negative, std::string text, int scale) const;
  Date date_of(const Column& column, double serial) const;

  MdbHandle* mdb_;
  AccessHeader header_;
  sqlite3* out_;
  std::string source_;
  std::string table_;
  std::vector<Column> columns_;
};

// Column kinds: the layer's declaration of each Access kind.
void TableCopier::describe(MdbTableDef* table) {
  columns_.clear();
  for (unsigned i = 0; i < table->num_cols; ++i) {
    Column c;
    c.mdb = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
    c.name = c.mdb->name;
    c.access_type = c.mdb->col_type;
    if (mdb_col_get_prop(c.mdb, "Expression") != nullptr) {
      fail_column(c, "is a calculated column, which cannot be converted.");
    }
    switch (c.access_type) {
      case MDB_BOOL:
        c.type = FieldType::Boolean;
        break;
      case MDB_BYTE:
        c.type = FieldType::Byte;
        break;
      case MDB_INT:
        c.type = FieldType::Integer;
        break;
      case MDB_LONGINT:
        c.type = FieldType::Long;
        break;
      case MDB_MONEY:
        c.type = FieldType::Currency;
        break;
      case MDB_FLOAT:
        c.type = FieldType::Single;
        break;
      case MDB_DOUBLE:
      case MDB_NUMERIC:
      case kBigInt:
        c.type = FieldType::Double;
        break;
      case MDB_DATETIME:
        c.type = FieldType::Date;
        break;
      case MDB_TEXT: {
        c.type = FieldType::Text;
        // Jet 4 and ACE give the size of a text column in bytes of UTF-16.
        int chars = header_.version == AccessVersion::Jet3 ? c.mdb->col_size : c.mdb->col_size / 2;
        c.size = chars < 1 ? 1 : chars > 255 ? 255 : chars;
        break;
      }
      case MDB_MEMO:
        c.type = FieldType::Memo;
        break;
      case MDB_REPID:
        c.type = FieldType::Text;
        c.size = 38;
        break;
      case MDB_BINARY:
      case MDB_OLE:
        c.type = FieldType::LongBinary;
        break;
      case MDB_COMPLEX:
        fail_column(c, "is an attachment or multi-valued column, which cannot be converted.");
      default:
        fail_column(c,
                    "has a kind (" + std::to_string(c.access_type) + ") that cannot be converted.");
    }
    if (c.size == 0) c.size = default_size(c.type);
    columns_.push_back(std::move(c));
  }
}

void TableCopier::copy(MdbCatalogEntry* entry) {
  table_ = entry->object_name;
  std::unique_ptr<MdbTableDef, TableFreer> table(mdb_read_table(entry));
  if (!table) fail(source_ + ": the table '" + table_ + "' cannot be read.");
  if (!mdb_read_columns(table.get()))
    fail(source_ + ": the table '" + table_ + "' has no columns.");
  describe(table.get());

  std::string create = "CREATE TABLE " + quote_identifier(table_) + " (";
  std::string insert = "INSERT INTO " + quote_identifier(table_) + " VALUES (";
  for (size_t i = 0; i < columns_.size(); ++i) {
    create += (i ? ", " : "") +
              column_definition(columns_[i].name, columns_[i].type,
                                columns_[i].type == FieldType::Text ? columns_[i].size : 0);
    insert += i ? ", ?" : "?";
  }
  create += ")";
  insert += ")";
  detail::check_sqlite(sqlite3_exec(out_, create.c_str(), nullptr, nullptr, nullptr), out_,
                       kDatabase, table_);
  sqlite3_stmt* raw = nullptr;
  detail::check_sqlite(sqlite3_prepare_v2(out_, insert.c_str(), -1, &raw, nullptr), out_, kDatabase,
                       table_);
  detail::Statement stmt(raw);

  // The table's data pages in order, and the rows of each in order: libmdb's own row walk would
  // skip the rows that were moved to another page.
  mdb_rewind_table(table.get());
  table->cur_pg_num = 1;
  while (mdb_read_next_dpg(table.get())) {
    int rows = le16(mdb_->pg_buf + mdb_->fmt->row_count_offset);
    for (int row = 0; row < rows; ++row) copy_row(table.get(), row, stmt.get());
  }
}

// A row of the current data page. Its bytes are split into the values of the columns here, not
// by libmdb's row reader, so that an empty value and an empty text stay apart.
void TableCopier::copy_row(MdbTableDef* table, int row, sqlite3_stmt* insert) {
  int start = 0;
  size_t size = 0;
  if (mdb_find_row(mdb_, row, &start, &size) != 0) {
    fail(source_ + ": a row of the table '" + table_ + "' cannot be read (damaged page).");
  }
  // Row flags: deleted rows carry both; a row that grew too big for its page was moved and left
  // a pointer (kMovedRow) where it stood, while the moved row itself is marked kMovedHere and is
  // read through that pointer, so that rows keep their order.
  if (start & kMovedHere) return;
  if (size == 0) fail(source_ + ": a row of the table '" + table_ + "' is empty (damaged page).");
  std::vector<MdbField> fields(MDB_MAX_COLS);
  std::vector<std::string> bytes(columns_.size());
  if (start & kMovedRow) {
    if (size < 4) fail(source_ + ": a moved row of the table '" + table_ + "' is damaged.");
    const unsigned char* pointer = mdb_->pg_buf + (start & kOffsetMask);
    uint32_t page = pointer[1] | (pointer[2] << 8) | (pointer[3] << 16);
    int moved_row = pointer[0];
    // libmdb cracks rows on its current page: the moved row's page is read in its place, and
    // the scan's page put back afterwards.
    std::vector<unsigned char> scan_page(mdb_->pg_buf, mdb_->pg_buf + mdb_->fmt->pg_size);
    guint32 scan_page_number = mdb_->cur_pg;
    bool read = mdb_read_pg(mdb_, page) == static_cast<ssize_t>(mdb_->fmt->pg_size) &&
                mdb_find_row(mdb_, moved_row, &start, &size) == 0 && size > 0 &&
                (start & kMovedRow) == 0;
    if (read) read = take_row_bytes(table, start, size, fields, bytes);
    std::memcpy(mdb_->pg_buf, scan_page.data(), scan_page.size());
    mdb_->cur_pg = scan_page_number;
    if (!read) fail(source_ + ": a moved row of the table '" + table_ + "' cannot be read.");
  } else if (!take_row_bytes(table, start, size, fields, bytes)) {
    fail(source_ + ": a row of the table '" + table_ + "' cannot be read (damaged row).");
  }
  for (size_t i = 0; i < columns_.size(); ++i) {
    bind(insert, static_cast<int>(i + 1), columns_[i], fields[i], bytes[i]);
  }
  detail::check_sqlite(sqlite3_step(insert), out_, kDatabase, table_);
  sqlite3_reset(insert);
  sqlite3_clear_bindings(insert);
}

// Splits the row at `start` on the current page into its values and copies their bytes off the
// page (reading a memo reads other pages). False when the row's bytes do not fit together.
bool TableCopier::take_row_bytes(MdbTableDef* table, int start, size_t size,
                                 std::vector<MdbField>& fields, std::vector<std::string>& bytes) {
  start &= kOffsetMask;
  if (static_cast<size_t>(start) + size > static_cast<size_t>(mdb_->fmt->pg_size)) return false;
  // Fills a field for every column of the table: columns added after the row was written are
  // empty in it. -1 for a row whose bytes do not fit together.
  if (mdb_crack_row(table, start, size, fields.data()) < 0) return false;
  const unsigned char* page = mdb_->pg_buf;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const MdbField& f = fields[i];
    bytes[i].clear();
    if (f.is_null || f.siz <= 0) continue;
    auto* value = static_cast<const unsigned char*>(f.value);
    if (value < page || value + f.siz > page + mdb_->fmt->pg_size) return false;
    bytes[i].assign(reinterpret_cast<const char*>(value), static_cast<size_t>(f.siz));
  }
  return true;
}

void TableCopier::bind(sqlite3_stmt* insert, int index, const Column& c, const MdbField& field,
                       const std::string& bytes) {
  // Yes/No values live in the row's null mask: a set bit is Yes. They are never empty.
  if (c.access_type == MDB_BOOL) {
    detail::bind_value(insert, index, Variant(!field.is_null));
    return;
  }
  if (field.is_null) {
    sqlite3_bind_null(insert, index);
    return;
  }
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto need = [&](size_t n) {
    if (bytes.size() < n) fail_column(c, "holds a value that is cut short (damaged row).");
  };
  Variant value;
  switch (c.access_type) {
    case MDB_BYTE:
      need(1);
      value = Variant(static_cast<int64_t>(p[0]));
      break;
    case MDB_INT:
      need(2);
      value = Variant(static_cast<int64_t>(static_cast<int16_t>(le16(p))));
      break;
    case MDB_LONGINT:
      need(4);
      value = Variant(static_cast<int64_t>(static_cast<int32_t>(le32(p))));
      break;
    case MDB_MONEY: {
      need(8);
      auto units = static_cast<int64_t>(le64(p));
      value = Variant(exact_decimal(c, units < 0, std::to_string(magnitude(units)), 4));
      break;
    }
    case MDB_FLOAT: {
      need(4);
      float f = 0;
      std::memcpy(&f, p, 4);
      // The shortest decimal that reads back as the same single: the value Access shows,
      // without the digits a plain widening to double would add (0.1 stays 0.1).
      char text[32];
      auto [end, ec] = std::to_chars(text, text + sizeof text, f);
      double d = f;
      if (ec == std::errc() && std::isfinite(f)) std::from_chars(text, end, d);
      value = Variant(d);
      break;
    }
    case MDB_DOUBLE: {
      need(8);
      double d = 0;
      std::memcpy(&d, p, 8);
      value = Variant(d);
      break;
    }
    case MDB_DATETIME: {
      need(8);
      double d = 0;
      std::memcpy(&d, p, 8);
      value = Variant(date_of(c, d));
      break;
    }
    case MDB_NUMERIC: {
      // A sign byte, then a 96-bit whole number as three (Jet 4: four) 32-bit words, the most
      // significant first; the column's scale places the decimal point.
      need(17);
      uint32_t words[4];
      for (int w = 0; w < 4; ++w) words[w] = le32(p + 1 + 4 * w);
      // libmdb 1.0.0 reads the column's precision into col_scale and its scale into col_prec.
      value = Variant(exact_decimal(c, (p[0] & 0x80) != 0, decimal_digits(words), c.mdb->col_prec));
      break;
    }
    case kBigInt: {
      need(8);
      auto whole = static_cast<int64_t>(le64(p));
      value = Variant(exact_decimal(c, whole < 0, std::to_string(magnitude(whole)), 0));
      break;
    }
    case MDB_TEXT:
      value = Variant(text_of(c, bytes));
      break;
    case MDB_MEMO:
      value = Variant(text_of(c, long_value(c, bytes)));
      break;
    case MDB_REPID: {
      need(16);
      char text[40];
      std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                    le32(p), le16(p + 4), le16(p + 6), p[8], p[9], p[10], p[11], p[12], p[13],
                    p[14], p[15]);
      value = Variant(std::string(text));
      break;
    }
    case MDB_BINARY:
      sqlite3_bind_blob64(insert, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
      return;
    case MDB_OLE: {
      std::string blob = long_value(c, bytes);
      sqlite3_bind_blob64(insert, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
      return;
    }
  }
  detail::bind_value(insert, index, value);
}

// A text as stored: Jet 3 in the file's code page; Jet 4 and ACE in UTF-16, or compressed: after
// the mark FF FE, runs of one byte per character (the characters U+0001 to U+00FF) and runs of
// two, each zero byte switching between them.
std::string TableCopier::text_of(const Column& c, const std::string& bytes) const {
  if (header_.version == AccessVersion::Jet3) {
    unsigned code_page = header_.code_page == 0 ? 1252 : header_.code_page;
    std::optional<std::string> text = quendrel::codepage_to_utf8(bytes, code_page);
    if (!text)
      fail_column(c, "holds text in the unknown code page " + std::to_string(code_page) + ".");
    return *text;
  }
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  std::vector<uint16_t> units;
  units.reserve(n);
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    bool compressed = true;
    for (size_t i = 2; i < n;) {
      if (p[i] == 0) {
        compressed = !compressed;
        ++i;
      } else if (compressed) {
        units.push_back(p[i++]);
      } else {
        if (i + 1 >= n) fail_column(c, "holds a damaged compressed text.");
        units.push_back(le16(p + i));
        i += 2;
      }
    }
  } else {
    if (n % 2 != 0) fail_column(c, "holds a text of an odd number of bytes (damaged row).");
    for (size_t i = 0; i + 1 < n; i += 2) units.push_back(le16(p + i));
  }
  return utf16_to_utf8(units);
}

// The whole bytes of a memo or OLE value: kept in the row itself, in one row of a long-value
// page, or in a chain of such rows, each beginning with the reference to the next.
std::string TableCopier::long_value(const Column& c, const std::string& header) const {
  if (header.size() < MDB_MEMO_OVERHEAD) fail_column(c, "holds a damaged long value.");
  auto* p = reinterpret_cast<const unsigned char*>(header.data());
  uint32_t flags_length = le32(p);
  size_t length = flags_length & kValueLengthMask;
  if (flags_length & kInlineValue) {
    if (header.size() < MDB_MEMO_OVERHEAD + length) fail_column(c, "holds a damaged long value.");
    return header.substr(MDB_MEMO_OVERHEAD, length);
  }
  std::string out;
  uint32_t ref = le32(p + 4);
  bool single = (flags_length & kSinglePageValue) != 0;
  // A chain never has more links than the file has pages; a longer one loops.
  int links = 0;
  while (ref != 0) {
    void* page = nullptr;
    int offset = 0;
    size_t size = 0;
    if (mdb_find_pg_row(mdb_, static_cast<int>(ref), &page, &offset, &size) != 0 || !page ||
        offset < 0 ||
        static_cast<size_t>(offset) + size > static_cast<size_t>(mdb_->fmt->pg_size) ||
        ++links > 1 << 20) {
      fail_column(c, "holds a long value whose pages cannot be read (damaged file).");
    }
    auto* row = static_cast<const unsigned char*>(page) + offset;
    if (single) {
      if (size < length) fail_column(c, "holds a long value that is cut short (damaged file).");
      out.append(reinterpret_cast<const char*>(row), length);
      return out;
    }
    if (size < 4) fail_column(c, "holds a damaged long value.");
    ref = le32(row);
    out.append(reinterpret_cast<const char*>(row + 4), size - 4);
    if (out.size() > length) fail_column(c, "holds a long value longer than it says.");
  }
  if (out.size() != length) fail_column(c, "holds a long value that is cut short (damaged file).");
  return out;
}

// A decimal number (sign, digits, digits after the point) as the double that holds it exactly,
// judged by its count of significant digits.
double TableCopier::exact_decimal(const Column& c, bool negative, std::string text,
                                  int scale) const {
  text.erase(0, std::min(text.find_first_not_of('0'), text.size()));
  if (text.empty()) return 0.0;
  size_t trailing = text.size() - text.find_last_not_of('0') - 1;
  if (static_cast<int>(text.size() - trailing) > kExactDigits) {
    fail_column(c, "holds the number " + std::string(negative ? "-" : "") + text +
                       (scale > 0 ? " (scaled by 10^-" + std::to_string(scale) + ")" : "") +
                       ", which has more significant digits than a Double keeps exactly.");
  }
  if (scale < 0 || scale > 28) fail_column(c, "has a damaged scale.");
  std::string number = (negative ? "-" : "") + text + "e-" + std::to_string(scale);
  double d = 0;
  std::from_chars(number.data(), number.data() + number.size(), d);
  return d;
}

// Access counts dates in days since 1899-12-30; before that day the whole part counts back and
// the fraction is still the time of that day (-1.25 is 1899-12-29 06:00).
Date TableCopier::date_of(const Column& c, double serial) const {
  if (!std::isfinite(serial) || std::fabs(serial) > 3e6) {
    fail_column(c, "holds a date outside the years 100 to 9999.");
  }
  double day = std::trunc(serial);
  auto seconds = static_cast<int64_t>(std::nearbyint(std::fabs(serial - day) * 86400.0));
  auto days = static_cast<int64_t>(day);
  Date out{Date::from_civil(1899, 12, 30).seconds + days * 86400 + seconds};
  if (out < Date::from_civil(100, 1, 1) || out > Date::from_civil(9999, 12, 31, 23, 59, 59)) {
    fail_column(c, "holds a date outside the years 100 to 9999.");
  }
  return out;
}

}  // namespace

void copy_access_to_sqlite(const std::filesystem::path& source,
                           const std::filesystem::path& target) {
  std::string shown = source.string();
  AccessHeader header = readable_access_header(source, shown);

  std::unique_ptr<MdbHandle, MdbCloser> mdb(mdb_open(source.c_str(), MDB_NOFLAGS));
  if (!mdb) fail("Unrecognized database format: " + shown + " cannot be opened as an Access file.");
  if (!mdb_read_catalog(mdb.get(), MDB_TABLE)) {
    fail("Unrecognized database format: " + shown + ": its list of tables cannot be read.");
  }
  std::vector<MdbCatalogEntry*> tables;
  for (unsigned i = 0; i < mdb->num_catalog; ++i) {
    auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
    if (entry->object_type == MDB_TABLE && mdb_is_user_table(entry)) tables.push_back(entry);
  }

  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(target.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  detail::DbHandle out(raw);
  detail::check_sqlite(rc, out.get(), kDatabase, target.string());
  detail::check_sqlite(sqlite3_exec(out.get(), "BEGIN", nullptr, nullptr, nullptr), out.get(),
                       kDatabase, target.string());
  // A schema change writes the database header, so that a file without tables is a database too.
  detail::check_sqlite(sqlite3_exec(out.get(), "CREATE TABLE converting (x); DROP TABLE converting",
                                    nullptr, nullptr, nullptr),
                       out.get(), kDatabase, target.string());
  TableCopier copier(mdb.get(), header, out.get(), shown);
  for (MdbCatalogEntry* entry : tables) copier.copy(entry);
  detail::check_sqlite(sqlite3_exec(out.get(), "COMMIT", nullptr, nullptr, nullptr), out.get(),
                       kDatabase, target.string());
}

}  // namespace dblayer
