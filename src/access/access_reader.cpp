#include "access/access_reader.h"

// libmdb's header needs glib's declarations before its own in C++.
#include <fcntl.h>
#include <glib.h>
#include <mdbtools.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dblayer/access_convert.h"
#include "dblayer/access_file.h"
#include "dblayer/database.h"
#include "dblayer/failure_sources.h"
#include "dblayer/field_type.h"
#include "dblayer/row_access.h"
#include "dblayer/variant.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/os_file.h"

namespace dblayer {
namespace {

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
// The kind of a data page (its first byte), and the page every Access file has in one place.
constexpr unsigned char kDataPage = 0x01;
constexpr uint32_t kCatalogTablePage = 2;  // the definition of MSysObjects, the list of objects
// A data page names the page of its table's definition at byte 4; a long-value page has "LVAL".
constexpr int kOwnerOffset = 4;
constexpr char kLongValueMark[] = "LVAL";
// A row is addressed by a page number and a row number of one byte.
constexpr uint32_t kRowsPerPageLimit = 256;

[[noreturn]] void fail(std::string description) {
  throw Failure(errnum::kUnrecognizedFormat, kSourceDatabase, std::move(description));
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

// What libmdb writes to stderr while the reader works. libmdb reports a page it cannot read
// (beyond the end of the file, of the wrong kind, of another table) with a warning and then goes
// on as if the data ended there, or loops over a damaged list printing the warning again and
// again. Every such line ends the reader at once: while this lives, stderr is a pipe, and a
// watcher thread that reads a line from it reports the damage, naming the place the reader is
// working on, and exits with the reader's failure status.
class LibmdbMessages {
 public:
  LibmdbMessages() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fail_errno();
    quendrel::UniqueFd read_end(ends[0]);
    quendrel::UniqueFd write_end(ends[1]);
    saved_ = quendrel::UniqueFd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!saved_ || ::dup2(write_end.get(), STDERR_FILENO) < 0) fail_errno();
    watcher_ = std::thread([this, fd = std::move(read_end)] { watch(fd.get()); });
  }
  // Puts stderr back and waits for the watcher to have read everything libmdb wrote.
  ~LibmdbMessages() {
    std::fflush(stderr);
    ::dup2(saved_.get(), STDERR_FILENO);
    watcher_.join();
  }
  LibmdbMessages(const LibmdbMessages&) = delete;
  LibmdbMessages& operator=(const LibmdbMessages&) = delete;

  // What the reader works on now ("<file>: the table 'T'"), for the report of a message.
  void set_place(std::string place) {
    std::lock_guard lock(mutex_);
    place_ = std::move(place);
  }

 private:
  [[noreturn]] static void fail_errno() {
    fail(std::string("The Access reader's messages cannot be captured: ") + std::strerror(errno) +
         ".");
  }

  void watch(int fd) {
    std::string line;
    char chunk[256];
    for (;;) {
      ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) line.append(chunk, static_cast<size_t>(got));
      bool whole = line.find('\n') != std::string::npos || line.size() >= 512;
      if (whole || (got <= 0 && !line.empty())) report_and_exit(line.substr(0, line.find('\n')));
      if (got <= 0) return;
    }
  }

  [[noreturn]] void report_and_exit(const std::string& message) {
    std::string place;
    {
      std::lock_guard lock(mutex_);
      place = place_;
    }
    std::string report = reader_failure_line(
        errnum::kUnrecognizedFormat, place + " is damaged: libmdb reported \"" + message + "\".");
    for (size_t done = 0; done < report.size();) {
      ssize_t wrote = ::write(saved_.get(), report.data() + done, report.size() - done);
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    ::_exit(1);
  }

  quendrel::UniqueFd saved_;
  std::thread watcher_;
  std::mutex mutex_;
  std::string place_;
};

// The pages of the file as the reader follows them. libmdb reads whatever page number it is
// given and takes a page it cannot read for the end of the data; each page is checked here
// before its rows are taken: within the file, of the expected kind, owned by the table it
// belongs to, and listed once.
class PageChecks {
 public:
  PageChecks(MdbHandle* mdb, uint32_t page_count) : mdb_(mdb), page_count_(page_count) {}

  uint32_t page_count() const { return page_count_; }

  // Reads data page `page` of the table whose definition is on page `owner` into libmdb's page
  // buffer. Fails naming `where` (the table) when the page is not one of that table's data pages.
  void read_data_page(uint32_t page, uint32_t owner, const std::string& where) const {
    read_page(page, where);
    const unsigned char* p = mdb_->pg_buf;
    if (p[0] != kDataPage || le32(p + kOwnerOffset) != owner) {
      fail(where + " is damaged: its page " + std::to_string(page) +
           " is no data page of it (page kind " + std::to_string(p[0]) + ", owner page " +
           std::to_string(le32(p + kOwnerOffset)) + " instead of " + std::to_string(owner) + ").");
    }
    check_row_table(p, page, where);
  }

  // The number of rows the data page in libmdb's page buffer lists (deleted ones included).
  int rows_on_page() const { return le16(mdb_->pg_buf + mdb_->fmt->row_count_offset); }

  // Fails unless `page` may be read: a page number within the file.
  void check_within_file(uint32_t page, const std::string& where) const {
    if (page == 0 || page >= page_count_) {
      fail(where + " is damaged: it refers to page " + std::to_string(page) +
           ", which lies beyond the end of the file (" + std::to_string(page_count_) + " pages).");
    }
  }

  // Fails unless the page `p` (number `page`) is a long-value page holding row `row`.
  void check_long_value_page(const unsigned char* p, uint32_t page, int row,
                             const std::string& where) const {
    if (p[0] != kDataPage || std::memcmp(p + kOwnerOffset, kLongValueMark, 4) != 0) {
      fail(where + " is damaged: its long value refers to page " + std::to_string(page) +
           ", which is no long-value page (page kind " + std::to_string(p[0]) + ").");
    }
    check_row_table(p, page, where);
    if (row >= le16(p + mdb_->fmt->row_count_offset)) {
      fail(where + " is damaged: its long value refers to row " + std::to_string(row) +
           " of page " + std::to_string(page) + ", which has " +
           std::to_string(le16(p + mdb_->fmt->row_count_offset)) + " rows.");
    }
  }

 private:
  void read_page(uint32_t page, const std::string& where) const {
    check_within_file(page, where);
    if (mdb_read_pg(mdb_, page) != mdb_->fmt->pg_size) {
      fail(where + " is damaged: its page " + std::to_string(page) + " cannot be read.");
    }
  }

  // The row offsets follow the row count; they must fit on the page.
  void check_row_table(const unsigned char* p, uint32_t page, const std::string& where) const {
    int rows = le16(p + mdb_->fmt->row_count_offset);
    if (mdb_->fmt->row_count_offset + 2 + 2 * rows > mdb_->fmt->pg_size) {
      fail(where + " is damaged: its page " + std::to_string(page) + " lists " +
           std::to_string(rows) + " rows, more than a page holds.");
    }
  }

  MdbHandle* mdb_;
  uint32_t page_count_;
};

// The data pages of a table in the order its usage map lists them. Each is read into libmdb's
// page buffer and checked before `visit(page)` sees it; a map that does not go forward is damage,
// so the walk always ends.
template <class Visit>
void for_each_data_page(MdbTableDef* table, const PageChecks& pages, const std::string& where,
                        Visit visit) {
  MdbHandle* mdb = table->entry->mdb;
  const auto owner = static_cast<uint32_t>(table->entry->table_pg);
  uint32_t page = 0;
  for (;;) {
    gint32 next = mdb_map_find_next(mdb, table->usage_map, table->map_sz, page);
    if (next == 0) return;
    if (next < 0) fail(where + " is damaged: its list of pages is of an unknown kind.");
    if (static_cast<uint32_t>(next) <= page) {
      fail(where + " is damaged: its list of pages goes back from page " + std::to_string(page) +
           " to page " + std::to_string(next) + ".");
    }
    page = static_cast<uint32_t>(next);
    pages.read_data_page(page, owner, where);
    visit(page);
  }
}

// The table definition's count of rows against the rows found.
void check_row_count(const MdbTableDef* table, uint64_t found, const std::string& where) {
  if (found != table->num_rows) {
    fail(where + " is damaged: " + std::to_string(found) + " rows were found of the " +
         std::to_string(table->num_rows) + " its definition declares.");
  }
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
  TableCopier(MdbHandle* mdb, const AccessHeader& header, const PageChecks& pages,
              LibmdbMessages& messages, const Database& out, std::string source)
      : mdb_(mdb),
        header_(header),
        pages_(pages),
        messages_(messages),
        out_(out),
        source_(std::move(source)) {}

  void copy(MdbCatalogEntry* entry);

 private:
  [[noreturn]] void fail_column(const Column& column, const std::string& why) const {
    fail(source_ + ": the column '" + column.name + "' of the table '" + table_ + "' " + why);
  }
  // Fails unless the row holds at least `n` bytes for the value.
  void need_bytes(const Column& column, const std::string& bytes, size_t n) const {
    if (bytes.size() < n) fail_column(column, "holds a value that is cut short (damaged row).");
  }
  void describe(MdbTableDef* table);
  void create_table();
  bool copy_row(MdbTableDef* table, int row, RowInserter& insert);
  void read_moved_row(MdbTableDef* table, const unsigned char* pointer,
                      std::vector<MdbField>& fields, std::vector<std::string>& bytes);
  bool take_row_bytes(MdbTableDef* table, int start, size_t size, std::vector<MdbField>& fields,
                      std::vector<std::string>& bytes);
  Variant decode(const Column& column, const MdbField& field, const std::string& bytes) const;
  Variant number_of(const Column& column, const std::string& bytes) const;
  std::string text_of(const Column& column, const std::string& bytes) const;
  std::string long_value(const Column& column, const std::string& header) const;
  double exact_decimal(const Column& c, bool negative, std::string text, int scale) const;
  Date date_of(const Column& column, double serial) const;

  MdbHandle* mdb_;
  AccessHeader header_;
  const PageChecks& pages_;
  LibmdbMessages& messages_;
  const Database& out_;
  std::string source_;
  std::string table_;
  std::string where_;  // "<file>: the table '<name>'", how a failure names the table
  std::vector<Column> columns_;
  // A row's fields as libmdb splits them, and each value's bytes: kept from row to row, so that
  // a row does not allocate them again.
  std::vector<MdbField> row_fields_ = std::vector<MdbField>(MDB_MAX_COLS);
  std::vector<std::string> row_bytes_;
};

// Column kinds: the layer's declaration of each Access kind.
void TableCopier::describe(MdbTableDef* table) {
  columns_.clear();
  for (unsigned i = 0; i < table->num_cols; ++i) {
    Column c;
    c.mdb = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
    c.name = c.mdb->name;
    c.access_type = c.mdb->col_type;
    // A definition read from damaged pages can leave a name empty or give one twice.
    if (c.name.empty()) fail(where_ + " is damaged: one of its columns has no name.");
    for (const Column& earlier : columns_) {
      if (quendrel::iequals_ascii(earlier.name, c.name))
        fail(where_ + " is damaged: it names the column '" + c.name + "' twice.");
    }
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
  where_ = source_ + ": the table '" + table_ + "'";
  messages_.set_place(where_);
  std::unique_ptr<MdbTableDef, TableFreer> table(mdb_read_table(entry));
  if (!table) fail(source_ + ": the table '" + table_ + "' cannot be read.");
  if (!mdb_read_columns(table.get()))
    fail(source_ + ": the table '" + table_ + "' has no columns.");
  describe(table.get());

  create_table();
  RowInserter insert = out_.InsertRows(table_);
  row_bytes_.assign(columns_.size(), std::string());

  // The table's data pages in order, and the rows of each in order: libmdb's own row walk would
  // skip the rows that were moved to another page. Every row the definition declares must be
  // found, and libmdb must have had nothing to say on the way.
  uint64_t rows_found = 0;
  for_each_data_page(table.get(), pages_, where_, [&](uint32_t) {
    int rows = pages_.rows_on_page();
    for (int row = 0; row < rows; ++row) rows_found += copy_row(table.get(), row, insert);
  });
  check_row_count(table.get(), rows_found, where_);
}

// The new table, its columns in the Access table's order.
void TableCopier::create_table() {
  TableDef def = out_.CreateTableDef(table_);
  FieldCollection fields = def.Fields();
  for (const Column& c : columns_) fields.Append(def.CreateField(c.name, c.type, c.size));
  out_.TableDefs().Append(def);
}

// A row of the current data page. Its bytes are split into the values of the columns here, not
// by libmdb's row reader, so that an empty value and an empty text stay apart. False for a slot
// that holds no row of the table's order (deleted, or the new place of a moved row).
bool TableCopier::copy_row(MdbTableDef* table, int row, RowInserter& insert) {
  int start = 0;
  size_t size = 0;
  if (mdb_find_row(mdb_, row, &start, &size) != 0) {
    fail(source_ + ": a row of the table '" + table_ + "' cannot be read (damaged page).");
  }
  // Row flags: deleted rows carry both; a row that grew too big for its page was moved and left
  // a pointer (kMovedRow) where it stood, while the moved row itself is marked kMovedHere and is
  // read through that pointer, so that rows keep their order.
  if (start & kMovedHere) return false;
  if (size == 0) fail(source_ + ": a row of the table '" + table_ + "' is empty (damaged page).");
  // The buffers of the table's rows, each row's fields emptied first as a new row has them.
  std::vector<MdbField>& fields = row_fields_;
  std::vector<std::string>& bytes = row_bytes_;
  std::fill(fields.begin(), fields.end(), MdbField{});
  if (start & kMovedRow) {
    if (size < 4) fail(source_ + ": a moved row of the table '" + table_ + "' is damaged.");
    read_moved_row(table, mdb_->pg_buf + (start & kOffsetMask), fields, bytes);
  } else if (!take_row_bytes(table, start, size, fields, bytes)) {
    fail(source_ + ": a row of the table '" + table_ + "' cannot be read (damaged row).");
  }
  for (size_t i = 0; i < columns_.size(); ++i) {
    insert.Set(static_cast<int32_t>(i), decode(columns_[i], fields[i], bytes[i]));
  }
  insert.Insert();
  return true;
}

// A row that grew too big for its page was moved; where it stood, a pointer (row number, then
// a three-byte page number) names its new place, which must be a row of a data page of the same
// table. libmdb cracks rows on its current page: the moved row's page is read in its place, and
// the scan's page put back afterwards.
void TableCopier::read_moved_row(MdbTableDef* table, const unsigned char* pointer,
                                 std::vector<MdbField>& fields, std::vector<std::string>& bytes) {
  const int moved_row = pointer[0];
  const uint32_t page = pointer[1] | (pointer[2] << 8) | (pointer[3] << 16);
  std::vector<unsigned char> scan_page(mdb_->pg_buf, mdb_->pg_buf + mdb_->fmt->pg_size);
  const guint32 scan_page_number = mdb_->cur_pg;

  pages_.read_data_page(page, static_cast<uint32_t>(table->entry->table_pg), where_);
  if (moved_row >= pages_.rows_on_page()) {
    fail(where_ + " is damaged: a moved row points to row " + std::to_string(moved_row) +
         " of page " + std::to_string(page) + ", which has " +
         std::to_string(pages_.rows_on_page()) + " rows.");
  }
  int start = 0;
  size_t size = 0;
  bool read = mdb_find_row(mdb_, moved_row, &start, &size) == 0 && size > 0 &&
              (start & kMovedRow) == 0 && take_row_bytes(table, start, size, fields, bytes);
  if (!read) fail(source_ + ": a moved row of the table '" + table_ + "' cannot be read.");

  std::memcpy(mdb_->pg_buf, scan_page.data(), scan_page.size());
  mdb_->cur_pg = scan_page_number;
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

// The value of a column in a row, from the bytes the row holds for it: what the new table stores.
Variant TableCopier::decode(const Column& c, const MdbField& field,
                            const std::string& bytes) const {
  // Yes/No values live in the row's null mask: a set bit is Yes. They are never empty.
  if (c.access_type == MDB_BOOL) return Variant(!field.is_null);
  if (field.is_null) return Variant();
  switch (c.access_type) {
    case MDB_TEXT:
      return Variant(text_of(c, bytes));
    case MDB_MEMO:
      return Variant(text_of(c, long_value(c, bytes)));
    case MDB_REPID: {
      need_bytes(c, bytes, 16);
      auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
      char text[40];
      std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                    le32(p), le16(p + 4), le16(p + 6), p[8], p[9], p[10], p[11], p[12], p[13],
                    p[14], p[15]);
      return Variant(std::string(text));
    }
    case MDB_BINARY:
      return Variant(Binary{bytes});
    case MDB_OLE:
      return Variant(Binary{long_value(c, bytes)});
    default:
      return number_of(c, bytes);
  }
}

// A value of one of the number and date kinds, stored in a fixed number of bytes.
Variant TableCopier::number_of(const Column& c, const std::string& bytes) const {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  switch (c.access_type) {
    case MDB_BYTE:
      need_bytes(c, bytes, 1);
      return Variant(static_cast<int64_t>(p[0]));
    case MDB_INT:
      need_bytes(c, bytes, 2);
      return Variant(static_cast<int64_t>(static_cast<int16_t>(le16(p))));
    case MDB_LONGINT:
      need_bytes(c, bytes, 4);
      return Variant(static_cast<int64_t>(static_cast<int32_t>(le32(p))));
    case MDB_MONEY: {
      need_bytes(c, bytes, 8);
      auto units = static_cast<int64_t>(le64(p));
      return Variant(exact_decimal(c, units < 0, std::to_string(magnitude(units)), 4));
    }
    case MDB_FLOAT: {
      need_bytes(c, bytes, 4);
      float f = 0;
      std::memcpy(&f, p, 4);
      // The shortest decimal that reads back as the same single: the value Access shows,
      // without the digits a plain widening to double would add (0.1 stays 0.1).
      char text[32];
      auto [end, ec] = std::to_chars(text, text + sizeof text, f);
      double d = f;
      if (ec == std::errc() && std::isfinite(f)) std::from_chars(text, end, d);
      return Variant(d);
    }
    case MDB_DOUBLE:
    case MDB_DATETIME: {
      need_bytes(c, bytes, 8);
      double d = 0;
      std::memcpy(&d, p, 8);
      return c.access_type == MDB_DOUBLE ? Variant(d) : Variant(date_of(c, d));
    }
    case MDB_NUMERIC: {
      // A sign byte, then a 96-bit whole number as three (Jet 4: four) 32-bit words, the most
      // significant first; the column's scale places the decimal point.
      need_bytes(c, bytes, 17);
      uint32_t words[4];
      for (int w = 0; w < 4; ++w) words[w] = le32(p + 1 + 4 * w);
      // libmdb 1.0.0 reads the column's precision into col_scale and its scale into col_prec.
      return Variant(exact_decimal(c, (p[0] & 0x80) != 0, decimal_digits(words), c.mdb->col_prec));
    }
    case kBigInt: {
      need_bytes(c, bytes, 8);
      auto whole = static_cast<int64_t>(le64(p));
      return Variant(exact_decimal(c, whole < 0, std::to_string(magnitude(whole)), 0));
    }
    default:
      return Variant();  // describe() lets no other kind through
  }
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
  // A chain never has more links than the file has rows; a longer one loops.
  uint64_t links = 0;
  const uint64_t most_links = uint64_t{pages_.page_count()} * kRowsPerPageLimit;
  while (ref != 0) {
    const uint32_t page_number = ref >> 8;
    pages_.check_within_file(page_number, where_);
    void* page = nullptr;
    int offset = 0;
    size_t size = 0;
    if (mdb_find_pg_row(mdb_, static_cast<int>(ref), &page, &offset, &size) != 0 || !page) {
      fail_column(c, "holds a long value whose pages cannot be read (damaged file).");
    }
    pages_.check_long_value_page(static_cast<const unsigned char*>(page), page_number,
                                 static_cast<int>(ref & 0xFF), where_);
    if (offset < 0 ||
        static_cast<size_t>(offset) + size > static_cast<size_t>(mdb_->fmt->pg_size) ||
        ++links > most_links) {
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

// The number of whole pages of the open file; a page cut short lies beyond its end.
uint32_t whole_pages(MdbHandle* mdb, const std::string& shown) {
  struct stat st {};
  if (::fstat(::fileno(mdb->f->stream), &st) != 0) {
    fail(shown + " cannot be read: " + std::strerror(errno) + ".");
  }
  return static_cast<uint32_t>(std::min<off_t>(st.st_size / mdb->fmt->pg_size, UINT32_MAX));
}

// The rows of the data page in libmdb's page buffer that belong to the table's order: not deleted,
// and not the new place of a moved row (that one is counted where it stood).
uint64_t listed_rows_on_page(MdbHandle* mdb) {
  const unsigned char* p = mdb->pg_buf + mdb->fmt->row_count_offset;
  uint64_t listed = 0;
  for (int row = 0, rows = le16(p); row < rows; ++row) {
    if ((le16(p + 2 + 2 * row) & kMovedHere) == 0) ++listed;
  }
  return listed;
}

// The user tables of the file (system tables left out). The list of objects, the table
// MSysObjects, is read whole or not at all: libmdb's reading of it ends quietly at the first page
// it cannot read, which would leave tables out.
std::vector<MdbCatalogEntry*> user_tables(MdbHandle* mdb, const PageChecks& pages,
                                          LibmdbMessages& messages, const std::string& shown) {
  const std::string where = shown + ": the list of tables";
  messages.set_place(where);
  MdbCatalogEntry objects{};
  objects.mdb = mdb;
  objects.object_type = MDB_TABLE;
  objects.table_pg = kCatalogTablePage;
  std::snprintf(objects.object_name, sizeof objects.object_name, "%s", "MSysObjects");
  std::unique_ptr<MdbTableDef, TableFreer> definition(mdb_read_table(&objects));
  if (!definition) fail(where + " cannot be read (damaged file).");
  uint64_t rows = 0;
  for_each_data_page(definition.get(), pages, where,
                     [&](uint32_t) { rows += listed_rows_on_page(mdb); });
  // Tools other than Access add objects without counting them in the definition, so more rows
  // than it declares are fine here; fewer mean pages of the list are missing.
  if (rows < definition->num_rows) check_row_count(definition.get(), rows, where);

  if (!mdb_read_catalog(mdb, MDB_ANY)) fail(where + " cannot be read (damaged file).");
  if (mdb->num_catalog != rows) {
    fail(where + " is damaged: " + std::to_string(mdb->num_catalog) + " of its " +
         std::to_string(rows) + " entries could be read.");
  }
  std::vector<MdbCatalogEntry*> tables;
  for (unsigned i = 0; i < mdb->num_catalog; ++i) {
    auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
    if (entry->object_type != MDB_TABLE || !mdb_is_user_table(entry)) continue;
    if (entry->object_name[0] == '\0')
      fail(where + " is damaged: it holds a table without a name.");
    tables.push_back(entry);
  }
  return tables;
}

}  // namespace

void copy_access_to_sqlite(const std::filesystem::path& source,
                           const std::filesystem::path& target) {
  std::string shown = source.string();
  AccessHeader header = readable_access_header(source, shown);

  LibmdbMessages messages;
  messages.set_place(shown);
  std::unique_ptr<MdbHandle, MdbCloser> mdb(mdb_open(source.c_str(), MDB_NOFLAGS));
  if (!mdb) fail("Unrecognized database format: " + shown + " cannot be opened as an Access file.");
  PageChecks pages(mdb.get(), whole_pages(mdb.get(), shown));
  std::vector<MdbCatalogEntry*> tables = user_tables(mdb.get(), pages, messages, shown);

  // The new database is saved in one go when it is closed, with every table.
  Database out = Database::CreateNew(target);
  TableCopier copier(mdb.get(), header, pages, messages, out, shown);
  for (MdbCatalogEntry* entry : tables) copier.copy(entry);
  out.Close();
}

}  // namespace dblayer
