// Inside the database layer: what the handles of database.h share. Only the layer's own files
// include this header: its .cpp files and statement.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dblayer/connection.h"
#include "dblayer/failure_sources.h"
#include "dblayer/field_type.h"
#include "dblayer/row_buffer.h"
#include "dblayer/variant.h"

namespace dblayer::detail {

struct FieldDef {
  std::string name;
  ColumnKind kind;
};

struct TableDefState {
  std::shared_ptr<Connection> conn;  // set once the table is stored
  std::string name;
  std::vector<std::shared_ptr<FieldDef>> pending;  // fields of a definition not yet stored
  bool stored() const { return conn != nullptr; }
};

// The fields of a stored table, in column order, read now. Failure 3011 when the table is gone.
std::vector<std::shared_ptr<FieldDef>> read_table_fields(Connection& conn, const std::string& table,
                                                         const char* source);

// What an updatable recordset takes from its query's statement: the fields as delivered, each
// field's column in `table` (the one table that takes the writes), and the statement reading a
// row by its id. Kept with the statement, so that queries of one shape work it out once.
struct StatementLayout {
  std::vector<std::shared_ptr<FieldDef>> fields;
  std::vector<std::string> origin;
  std::string table;
  std::string fetch_sql;
  // Reads the rows from a row id on, in row-id order, each with its id first.
  std::string walk_sql;
};

// A statement of the connection's cache remembered by a recordset, so that a statement used for
// every row is looked up by its text only once (and again after the cache was emptied).
struct StatementSlot {
  std::string sql;
  sqlite3_stmt* stmt = nullptr;
  uint64_t generation = 0;

  // The kept statement for `sql`, under ResetOnExit; Failure as Connection::cached.
  sqlite3_stmt* get(Connection& conn, const char* source, std::string_view what) {
    if (stmt == nullptr || generation != conn.cache_generation()) {
      stmt = conn.cached(sql, source, what);
      generation = conn.cache_generation();
    }
    return stmt;
  }
  void set(std::string text) {
    sql = std::move(text);
    stmt = nullptr;
  }
};

struct RecordsetState {
  static constexpr size_t kEof = std::numeric_limits<size_t>::max();
  enum class Mode { Browse, Edit, AddNew };

  std::shared_ptr<Connection> conn;
  std::string source_text;  // the table name or query as the caller gave it
  std::string table;        // the table rows are written to; "" for a read-only recordset
  std::vector<std::shared_ptr<FieldDef>> fields;  // names and kinds as delivered
  std::vector<std::string> origin;                // each field's column in `table`

  // An updatable recordset keeps only the row ids and reads the current row when asked;
  // a read-only one keeps the rows it selected. A table's row ids are fetched in stored order a
  // chunk at a time as the recordset moves, so opening a large table costs no more than a small
  // one; a query's are all taken when it opens.
  bool keyed = false;
  StatementSlot fetch;  // reads the current row by its id
  StatementSlot walk;   // reads rows from an id on, for reading many rows in one pass
  std::vector<int64_t> rowids;
  bool all_rowids = true;  // false while a table's later row ids are still unfetched
  int64_t last_fetched = INT64_MIN;
  size_t chunk = 256;
  std::vector<std::vector<Variant>> rows;

  size_t pos = kEof;
  bool current_loaded = false;
  std::vector<Variant> current;

  Mode mode = Mode::Browse;
  std::vector<Variant> buffer;
  std::vector<uint8_t> dirty;  // 1 for each field set since AddNew or Edit
  bool closed = false;

  // The last statement that stored a row, for the mode and the fields it wrote: rows stored
  // one after the other mostly write the same fields.
  StatementSlot store;
  Mode store_mode = Mode::Browse;
  std::vector<uint8_t> store_fields;  // as `dirty` when the statement was made
  bool store_returns_rowid = false;   // the statement gives the row's id (it may move)

  // Whether a row exists at `index`, fetching row ids as far as needed.
  bool has_row(size_t index);
  // All rows, including those added through the recordset.
  size_t count();
  bool eof() { return pos == kEof || !has_row(pos); }

  void check_open() const;
  // Appends the values of the row being added or edited, else of the current row, to `out`.
  void append_row(RowBuffer& out);
  // Appends up to `max_rows` rows from the current one on, moving past each; see
  // Recordset::ReadRows.
  size_t append_rows(RowBuffer& out, size_t max_rows);
  // The value of field `index` in the row being added or edited, else in the current row.
  Variant value(int32_t index);
  void set_value(int32_t index, const Variant& value);
  void abandon_update() noexcept;

 private:
  void require_current();
  template <class Use>
  void fetch_current(Use&& use);
  const std::vector<Variant>& current_row();
  void check_columns(const RowBuffer& out) const;
  void move_next_row();
};

// The stored name of a table, when `name` (letter case ignored) is one.
std::optional<std::string> table_named(Connection& conn, std::string_view name);
// How a bound text or binary value reaches SQLite: copied, or taken where it is, for a value
// that stays unchanged until the statement has run and been reset (ResetOnExit clears the
// bindings).
enum class Binding { Copy, InPlace };
// Binds a value made to fit its column (see coerce_for_column). Defined with the layer's other
// work on statements (statement.h).
void bind_value(sqlite3_stmt* stmt, int index, const Variant& value,
                Binding binding = Binding::Copy);

bool iequals(std::string_view a, std::string_view b);

}  // namespace dblayer::detail
