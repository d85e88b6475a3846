// Inside the database layer: the work every reader and writer of rows does with a statement,
// done one way. Values are read from a result column and bound to parameters here, a statement's
// columns become a layout of fields here, and a row is stored here (bound, stepped, checked and
// its failure reported as the engine reports a failed update). Only the layer's own .cpp files
// include this header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/connection.h"
#include "dblayer/database_state.h"
#include "dblayer/row_buffer.h"
#include "dblayer/variant.h"

namespace dblayer::detail {

// The value SQLite holds in a result column, as text, whole, real, binary or null.
Variant stored_value(sqlite3_stmt* stmt, int column);
// Appends that value, as from_stored delivers it for a column of `type`, to a row of `rows`.
void append_stored(RowBuffer& rows, sqlite3_stmt* stmt, int column, FieldType type);
// The value of a result column when from_stored delivers it for a column of `type` as the text
// it is, as a view into the statement's copy (valid until the statement steps on); nothing for
// any other value.
std::optional<std::string_view> stored_text(sqlite3_stmt* stmt, int column, FieldType type);

// (A value is bound to a parameter by bind_value, declared in database_state.h.)

// The fields a statement delivers from result column `first` on: each one's name and kind (from
// the column's declaration), and the name of the table column it comes from (its own name when
// it comes from none).
struct ColumnLayout {
  std::vector<std::shared_ptr<FieldDef>> fields;
  std::vector<std::string> origin;
};
ColumnLayout read_column_layout(sqlite3_stmt* stmt, int first);

// The statements that store a row: an INSERT giving values to these columns, in order, as
// parameters ?1, ?2 ... (DEFAULT VALUES without any); an UPDATE of these columns of the row
// whose id is the parameter after theirs.
std::string insert_sql(const std::string& table, const std::vector<std::string_view>& columns);
std::string update_sql(const std::string& table, const std::vector<std::string_view>& columns);
// The names in `origin` whose place is set in `chosen`, in order.
std::vector<std::string_view> chosen_columns(const std::vector<std::string>& origin,
                                             const std::vector<uint8_t>& chosen);

// The values of a row to store, in parameter order: each of `values` whose place is set in
// `chosen` (every one without `chosen`), then the row id, when there is one. The values stay
// where they are until the row is stored.
struct RowToStore {
  std::span<const Variant> values;
  const std::vector<uint8_t>* chosen = nullptr;
  std::optional<int64_t> rowid;
};
// What storing a row did.
struct StoredRow {
  std::optional<int64_t> returned;  // the first column of the row the statement gave back
  int64_t changes = 0;              // the rows it changed
  int64_t inserted_rowid = 0;       // the id of the last row inserted on the connection
};
// Stores a row with the statement of `slot` inside the connection's transaction (see
// Connection::write; `subject` names what a failed begin reports). A refused store throws
// Failure (source "DAO.Recordset", as check_sqlite) naming `table_text`, and leaves the file as
// it was.
StoredRow store_row(Connection& conn, StatementSlot& slot, const RowToStore& row,
                    std::string_view subject, std::string_view table_text);

// Failure 3167: the row being changed is no longer in `table`.
[[noreturn]] void fail_row_gone(const std::string& table);

}  // namespace dblayer::detail
