#include "dblayer/row_access.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "dblayer/database.h"
#include "dblayer/database_state.h"
#include "dblayer/sql_text.h"
#include "dblayer/statement.h"
#include "platform/failure.h"

namespace dblayer {

namespace detail {

struct RowReaderState {
  std::shared_ptr<Connection> conn;  // declared first: the statement goes before the file
  Statement stmt;
  std::string source_text;
  int first = 0;  // the first value column: 1 when the row id comes first
  std::vector<std::shared_ptr<FieldDef>> columns;
  bool on_row = false;
  bool done = false;
};

struct RowUpdaterState {
  std::shared_ptr<Connection> conn;
  std::string table;  // as stored
  std::vector<std::shared_ptr<FieldDef>> columns;
  StatementSlot store;
  std::string what;  // the subject of a failed store
  // The values of the row being stored, made to fit; kept from row to row for their room.
  std::vector<Variant> fitted;
};

struct RowInserterState {
  std::shared_ptr<Connection> conn;
  std::string given;  // the table's name as the caller gave it
  std::string table;  // as stored
  std::vector<std::shared_ptr<FieldDef>> columns;
  std::vector<std::string> origin;  // each column's name in the table
  // The row being built: each column's value as made to fit, and whether it was set. An unset
  // column's value is left from an earlier row (never bound), so that its text's room serves the
  // next row.
  std::vector<Variant> values;
  std::vector<uint8_t> set;
  // The INSERT of the last row stored, and the columns it gives values to.
  StatementSlot store;
  std::vector<uint8_t> store_set;
  std::string what;  // the subject of a failed store
};

}  // namespace detail

using detail::RowInserterState;
using detail::RowReaderState;
using detail::RowUpdaterState;

namespace {

[[noreturn]] void no_current_row(const RowReaderState& state) {
  throw Failure(errnum::kNoCurrentRecord, kSourceRecordset,
                "No current record in the rows of '" + state.source_text + "'.");
}

// The state of an open reader, updater or inserter; Failure 3420 naming `what` when it is not
// open.
template <class State>
State& open_state(const std::unique_ptr<State>& state, const char* what) {
  if (!state) {
    throw Failure(errnum::kObjectClosed, kSourceRecordset,
                  std::string("Object invalid or no longer set: the ") + what + " is not open.");
  }
  return *state;
}

// The position of `column` among `count` columns; Failure 3265 when there is no such column.
size_t column_position(int32_t column, size_t count) {
  if (column < 0 || static_cast<size_t>(column) >= count) {
    throw Failure(
        errnum::kItemNotFound, kSourceFields,
        "Item not found in this collection: no field at position " + std::to_string(column) + ".");
  }
  return static_cast<size_t>(column);
}

// Gives `slot` the value made to fit `column` as Field::SetValue does (its failures, source
// "DAO.Field"); a text that goes into the column as it is is copied into the room the slot has.
// `slot` is unchanged when the value does not fit.
void fit_text_into(Variant& slot, std::string_view text, const detail::FieldDef& column) {
  if (takes_text_as_is(column.kind)) {
    check_text_fits(text, column.kind, column.name, kSourceField);
    slot.set_text(text);
  } else {
    slot = coerce_for_column(Variant(text), column.kind, column.name, kSourceField);
  }
}

void fit_into(Variant& slot, const Variant& value, const detail::FieldDef& column) {
  if (value.is_text()) {
    fit_text_into(slot, value.text(), column);
  } else {
    slot = coerce_for_column(value, column.kind, column.name, kSourceField);
  }
}

[[noreturn]] void wrong_count(size_t given, size_t expected) {
  throw Failure(errnum::kSubscriptOutOfRange, kSourceRecordset,
                "Subscript out of range: " + std::to_string(given) + " values for " +
                    std::to_string(expected) + " columns.");
}

}  // namespace

// ---- RowReader ----

RowReader::RowReader(std::unique_ptr<RowReaderState> state) : state_(std::move(state)) {}
RowReader::RowReader() = default;
RowReader::~RowReader() = default;
RowReader::RowReader(RowReader&&) noexcept = default;
RowReader& RowReader::operator=(RowReader&&) noexcept = default;

RowReaderState& RowReader::live() const { return open_state(state_, "row reader"); }

RowReader Database::ReadRows(std::string_view table_or_sql) const {
  auto state = std::make_unique<RowReaderState>();
  state->conn = live(kSourceDatabase);
  state->source_text = std::string(table_or_sql);
  detail::Connection& conn = *state->conn;
  if (std::optional<std::string> table = detail::table_named(conn, trim_source(table_or_sql))) {
    std::string name = quote_identifier(*table);
    state->stmt = conn.try_prepare("SELECT _rowid_, * FROM " + name + " ORDER BY _rowid_");
    state->first = 1;
    if (!state->stmt) {  // a table without row ids
      state->stmt = conn.prepare("SELECT 0, * FROM " + name, kSourceDatabase, name);
    }
  } else {
    TranslatedQuery query = translate_query(table_or_sql);
    if (!query.is_select) {
      throw Failure(errnum::kObjectNotFound, kSourceDatabase,
                    "Object not found: '" + state->source_text + "' is neither a table of " +
                        conn.path() + " nor a query.");
    }
    state->stmt = conn.prepare(query.text, kSourceDatabase, state->source_text);
  }
  state->columns = detail::read_column_layout(state->stmt.get(), state->first).fields;
  return RowReader(std::move(state));
}

bool RowReader::Next() {
  RowReaderState& state = live();
  if (state.done) return false;
  int rc = sqlite3_step(state.stmt.get());
  state.on_row = rc == SQLITE_ROW;
  if (!state.on_row) {
    state.done = true;
    sqlite3_reset(state.stmt.get());  // the pass holds no read lock once it is over
    detail::check_sqlite(rc, state.conn->db(), kSourceRecordset, state.source_text);
  }
  return state.on_row;
}

int32_t RowReader::ColumnCount() const { return static_cast<int32_t>(live().columns.size()); }

namespace {
const detail::FieldDef& column_of(const RowReaderState& state, int32_t column) {
  return *state.columns[column_position(column, state.columns.size())];
}
}  // namespace

const std::string& RowReader::ColumnName(int32_t column) const {
  return column_of(live(), column).name;
}

FieldType RowReader::ColumnType(int32_t column) const {
  return column_of(live(), column).kind.type;
}

int64_t RowReader::RowId() const {
  const RowReaderState& state = live();
  if (!state.on_row) no_current_row(state);
  return state.first == 1 ? sqlite3_column_int64(state.stmt.get(), 0) : 0;
}

Variant RowReader::Value(int32_t column) const {
  const RowReaderState& state = live();
  const detail::FieldDef& def = column_of(state, column);
  if (!state.on_row) no_current_row(state);
  return from_stored(detail::stored_value(state.stmt.get(), state.first + column), def.kind.type);
}

std::optional<std::string_view> RowReader::Text(int32_t column) const {
  const RowReaderState& state = live();
  const detail::FieldDef& def = column_of(state, column);
  if (!state.on_row) no_current_row(state);
  return detail::stored_text(state.stmt.get(), state.first + column, def.kind.type);
}

void RowReader::ReadRow(RowBuffer& rows) const {
  const RowReaderState& state = live();
  if (rows.Columns() != state.columns.size()) wrong_count(rows.Columns(), state.columns.size());
  if (!state.on_row) no_current_row(state);
  try {
    for (size_t i = 0; i < state.columns.size(); ++i) {
      detail::append_stored(rows, state.stmt.get(), state.first + static_cast<int>(i),
                            state.columns[i]->kind.type);
    }
  } catch (...) {
    rows.DropIncompleteRow();
    throw;
  }
}

// ---- RowUpdater ----

RowUpdater::RowUpdater(std::unique_ptr<RowUpdaterState> state) : state_(std::move(state)) {}
RowUpdater::RowUpdater() = default;
RowUpdater::~RowUpdater() = default;
RowUpdater::RowUpdater(RowUpdater&&) noexcept = default;
RowUpdater& RowUpdater::operator=(RowUpdater&&) noexcept = default;

RowUpdaterState& RowUpdater::live() const { return open_state(state_, "row updater"); }

RowUpdater Database::UpdateRows(std::string_view table,
                                const std::vector<std::string>& columns) const {
  auto state = std::make_unique<RowUpdaterState>();
  state->conn = live(kSourceDatabase);
  std::optional<std::string> stored = detail::table_named(*state->conn, table);
  if (!stored) {
    throw Failure(errnum::kObjectNotFound, kSourceDatabase,
                  "Object not found: the table '" + std::string(table) + "' does not exist in " +
                      state->conn->path() + ".");
  }
  state->table = *stored;
  std::vector<std::shared_ptr<detail::FieldDef>> fields =
      detail::read_table_fields(*state->conn, state->table, kSourceFields);
  std::vector<std::string_view> names;
  for (const std::string& column : columns) {
    std::shared_ptr<detail::FieldDef> found;
    for (const auto& field : fields) {
      if (detail::iequals(field->name, column)) found = field;
    }
    if (found == nullptr) {
      throw Failure(errnum::kItemNotFound, kSourceFields,
                    "Item not found in this collection: no field named '" + column + "'.");
    }
    state->columns.push_back(found);
  }
  for (const auto& column : state->columns) names.emplace_back(column->name);
  state->store.set(detail::update_sql(state->table, names));
  state->what = "table '" + state->table + "' of " + state->conn->path();
  return RowUpdater(std::move(state));
}

void RowUpdater::Update(int64_t rowid, std::span<const Variant> values) {
  RowUpdaterState& state = live();
  if (values.size() != state.columns.size()) wrong_count(values.size(), state.columns.size());
  // Made to fit first, as Field::SetValue does before the row is stored.
  std::vector<Variant>& fitted = state.fitted;
  fitted.resize(values.size());
  for (size_t k = 0; k < values.size(); ++k) fit_into(fitted[k], values[k], *state.columns[k]);
  const detail::StoredRow stored =
      detail::store_row(*state.conn, state.store, {fitted, nullptr, rowid}, state.what, state.what);
  const bool found = stored.changes > 0;
  if (!found) detail::fail_row_gone(state.table);
}

// ---- RowInserter ----

RowInserter::RowInserter(std::unique_ptr<RowInserterState> state) : state_(std::move(state)) {}
RowInserter::RowInserter() = default;
RowInserter::~RowInserter() = default;
RowInserter::RowInserter(RowInserter&&) noexcept = default;
RowInserter& RowInserter::operator=(RowInserter&&) noexcept = default;

RowInserterState& RowInserter::live() const { return open_state(state_, "row inserter"); }

RowInserter Database::InsertRows(std::string_view table) const {
  auto state = std::make_unique<RowInserterState>();
  state->conn = live(kSourceDatabase);
  state->given = std::string(table);
  detail::Connection& conn = *state->conn;
  std::optional<std::string> stored = detail::table_named(conn, table);
  if (!stored) {
    throw Failure(errnum::kObjectNotFound, kSourceDatabase,
                  "Object not found: the table '" + state->given + "' does not exist in " +
                      conn.path() + ".");
  }
  state->table = *stored;
  // The columns as a recordset over the table delivers its fields; a table whose rows have no
  // row ids gives a read-only recordset, which adds no rows.
  detail::Statement columns =
      conn.try_prepare("SELECT _rowid_, * FROM " + quote_identifier(*stored));
  if (!columns) {
    throw Failure(errnum::kReadOnly, kSourceRecordset,
                  "Cannot update: the table '" + state->table + "' of " + conn.path() +
                      " has no row ids, so rows cannot be added to it.");
  }
  // The name a field has; the INSERT names the column it comes from.
  detail::ColumnLayout layout = detail::read_column_layout(columns.get(), 1);
  state->columns = std::move(layout.fields);
  state->origin = std::move(layout.origin);
  state->values.resize(state->columns.size());
  state->set.assign(state->columns.size(), 0);
  state->what = "table '" + state->table + "' of " + conn.path();
  return RowInserter(std::move(state));
}

int32_t RowInserter::ColumnCount() const { return static_cast<int32_t>(live().columns.size()); }

namespace {
size_t inserter_column(const RowInserterState& state, int32_t column) {
  return column_position(column, state.columns.size());
}
}  // namespace

const std::string& RowInserter::ColumnName(int32_t column) const {
  const RowInserterState& state = live();
  return state.columns[inserter_column(state, column)]->name;
}

int32_t RowInserter::ColumnIndex(std::string_view name) const {
  const RowInserterState& state = live();
  for (size_t i = 0; i < state.columns.size(); ++i) {
    if (detail::iequals(state.columns[i]->name, name)) return static_cast<int32_t>(i);
  }
  throw Failure(errnum::kItemNotFound, kSourceFields,
                "Item not found in this collection: no field named '" + std::string(name) + "'.");
}

void RowInserter::Set(int32_t column, const Variant& value) {
  RowInserterState& state = live();
  size_t at = inserter_column(state, column);
  fit_into(state.values[at], value, *state.columns[at]);
  state.set[at] = 1;
}

void RowInserter::SetText(int32_t column, std::string_view text) {
  RowInserterState& state = live();
  size_t at = inserter_column(state, column);
  fit_text_into(state.values[at], text, *state.columns[at]);
  state.set[at] = 1;
}

const Variant& RowInserter::Value(int32_t column) const {
  static const Variant kUnset;
  const RowInserterState& state = live();
  const size_t at = inserter_column(state, column);
  return state.set[at] != 0 ? state.values[at] : kUnset;
}

void RowInserter::Clear() {
  RowInserterState& state = live();
  std::fill(state.set.begin(), state.set.end(), 0);
}

void RowInserter::Insert() {
  RowInserterState& state = live();
  if (state.store.sql.empty() || state.store_set != state.set) {
    // The statement a recordset's Update prepares for a new row with these columns set.
    state.store.set(
        detail::insert_sql(state.table, detail::chosen_columns(state.origin, state.set)));
    state.store_set = state.set;
  }
  detail::store_row(*state.conn, state.store, {state.values, &state.set, std::nullopt}, state.given,
                    state.what);
  Clear();
}

Database::ColumnComparison Database::CompareRules(std::string_view table,
                                                  std::string_view column) const {
  std::shared_ptr<detail::Connection> conn = live(kSourceDatabase);
  const std::string table_name(table), column_name(column);
  const char* type = nullptr;
  const char* collation = nullptr;
  if (sqlite3_table_column_metadata(conn->db(), "main", table_name.c_str(), column_name.c_str(),
                                    &type, &collation, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw Failure(errnum::kItemNotFound, kSourceFields,
                  "Item not found in this collection: the table '" + table_name +
                      "' has no field '" + column_name + "'.");
  }
  return {type ? type : "", collation ? collation : "BINARY"};
}

}  // namespace dblayer
