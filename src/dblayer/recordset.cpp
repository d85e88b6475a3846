// Recordsets: opening one over a table or a query, moving through it, reading and changing rows.
//
// An updatable recordset keeps the row id of each selected row and reads a row's values when the
// row becomes current (one prepared statement, reused); writes go to the table row by row id. So
// a recordset over a 30000-row table holds 30000 numbers, and every recordset sees the table as
// it is now. A read-only recordset (a join, DISTINCT, GROUP BY, computed columns) keeps the
// values it selected.
#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "dblayer/database.h"
#include "dblayer/database_state.h"
#include "dblayer/sql_text.h"
#include "dblayer/statement.h"
#include "platform/failure.h"

namespace dblayer {

using detail::RecordsetState;
using detail::ResetOnExit;
using detail::Statement;
using detail::table_named;

namespace detail {

std::optional<std::string> table_named(Connection& conn, std::string_view name) {
  sqlite3_stmt* stmt = conn.cached(
      "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE",
      kSourceDatabase, conn.path());
  ResetOnExit reset(stmt);
  sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(stmt);
  check_sqlite(rc, conn.db(), kSourceDatabase, conn.path());
  if (rc != SQLITE_ROW) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
}

void RecordsetState::check_open() const {
  if (closed) {
    throw Failure(
        errnum::kObjectClosed, kSourceRecordset,
        "Object invalid or no longer set: the recordset over '" + source_text + "' is closed.");
  }
}

bool RecordsetState::has_row(size_t index) {
  if (!keyed) return index < rows.size();
  while (index >= rowids.size() && !all_rowids) {
    std::string sql = "SELECT _rowid_ FROM " + quote_identifier(table) +
                      " WHERE _rowid_ > ?1 ORDER BY _rowid_ LIMIT ?2";
    sqlite3_stmt* stmt = conn->cached(sql, kSourceRecordset, source_text);
    ResetOnExit reset(stmt);
    sqlite3_bind_int64(stmt, 1, last_fetched);
    sqlite3_bind_int64(stmt, 2, static_cast<int64_t>(chunk));
    size_t got = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      last_fetched = sqlite3_column_int64(stmt, 0);
      rowids.push_back(last_fetched);
      ++got;
    }
    check_sqlite(rc, conn->db(), kSourceRecordset, source_text);
    if (got < chunk) all_rowids = true;
    chunk = std::min<size_t>(chunk * 2, 16384);
  }
  return index < rowids.size();
}

size_t RecordsetState::count() {
  if (!keyed) return rows.size();
  while (!all_rowids) has_row(rowids.size());
  return rowids.size();
}

void RecordsetState::require_current() {
  if (eof()) {
    throw Failure(errnum::kNoCurrentRecord, kSourceRecordset,
                  "No current record in the recordset over '" + source_text + "'.");
  }
}

// Reads the current row of a keyed recordset from its table and hands the statement, standing
// on the row, to `use`.
template <class Use>
void RecordsetState::fetch_current(Use&& use) {
  sqlite3_stmt* stmt = fetch.get(*conn, kSourceRecordset, fetch.sql);
  ResetOnExit reset(stmt);
  sqlite3_bind_int64(stmt, 1, rowids[pos]);
  int rc = sqlite3_step(stmt);
  check_sqlite(rc, conn->db(), kSourceRecordset, source_text);
  if (rc != SQLITE_ROW) {
    throw Failure(errnum::kRecordDeleted, kSourceRecordset,
                  "Record is deleted: the current row of '" + source_text +
                      "' no longer exists in table '" + table + "'.");
  }
  use(stmt);
}

const std::vector<Variant>& RecordsetState::current_row() {
  require_current();
  if (!keyed) return rows[pos];
  if (current_loaded) return current;
  fetch_current([&](sqlite3_stmt* stmt) {
    current.clear();
    for (size_t i = 0; i < fields.size(); ++i) {
      current.push_back(from_stored(stored_value(stmt, static_cast<int>(i)), fields[i]->kind.type));
    }
  });
  current_loaded = true;
  return current;
}

void RecordsetState::check_columns(const RowBuffer& out) const {
  if (out.Columns() != fields.size()) {
    throw Failure(errnum::kSubscriptOutOfRange, kSourceRecordset,
                  "Subscript out of range: the recordset over '" + source_text + "' has " +
                      std::to_string(fields.size()) + " fields, the rows " +
                      std::to_string(out.Columns()) + " columns.");
  }
}

void RecordsetState::move_next_row() {
  ++pos;
  if (!has_row(pos)) pos = kEof;
  current_loaded = false;
}

void RecordsetState::append_row(RowBuffer& out) {
  check_open();
  check_columns(out);
  if (mode == Mode::Browse && keyed && !current_loaded) {
    require_current();
    fetch_current([&](sqlite3_stmt* stmt) {
      try {
        for (size_t i = 0; i < fields.size(); ++i) {
          append_stored(out, stmt, static_cast<int>(i), fields[i]->kind.type);
        }
      } catch (...) {
        out.DropIncompleteRow();
        throw;
      }
    });
    return;
  }
  out.Append(mode == Mode::Browse ? current_row() : buffer);
}

// A keyed recordset's rows are read by one statement walking the table in row-id order for as
// long as the recordset's row ids ascend (a table's always do, a query's mostly), instead of one
// look-up by id per row. Rows the walk passes that the recordset does not hold are stepped over;
// after a few in a row, or when the ids go back, the walk starts again at the wanted id. Anything
// unexpected ends the pass, and the row then current is left to ReadRow, which reports it.
size_t RecordsetState::append_rows(RowBuffer& out, size_t max_rows) {
  check_open();
  check_columns(out);
  if (mode != Mode::Browse) return 0;
  size_t read = 0;
  if (!keyed) {
    for (; read < max_rows && !eof(); ++read) {
      out.Append(rows[pos]);
      move_next_row();
    }
    return read;
  }
  constexpr int kMostRowsSteppedOver = 8;
  sqlite3_stmt* stmt = walk.get(*conn, kSourceRecordset, walk.sql);
  // Moving on may fetch further row ids through a statement the connection has yet to keep,
  // which can throw the kept statements away, this one included: the pass then ends.
  const uint64_t generation = conn->cache_generation();
  struct ResetWhileKept {
    Connection& conn;
    sqlite3_stmt* stmt;
    uint64_t generation;
    ~ResetWhileKept() {
      if (conn.cache_generation() == generation) ResetOnExit reset(stmt);
    }
  } reset{*conn, stmt, generation};
  bool walking = false;
  int64_t at = 0;  // the row id the walk stands on
  auto step = [&] {
    if (sqlite3_step(stmt) != SQLITE_ROW) return false;
    at = sqlite3_column_int64(stmt, 0);
    return true;
  };
  auto start_at = [&](int64_t rowid) {
    sqlite3_reset(stmt);
    sqlite3_bind_int64(stmt, 1, rowid);
    walking = step();
    return walking;
  };
  while (read < max_rows && !eof()) {
    const int64_t want = rowids[pos];
    if (!walking || at > want) {
      if (!start_at(want)) break;
    }
    for (int passed = 0; at < want;) {
      if (++passed > kMostRowsSteppedOver ? !start_at(want) : !step()) {
        walking = false;
        break;
      }
    }
    if (!walking || at != want) break;  // the row is gone
    try {
      for (size_t i = 0; i < fields.size(); ++i) {
        append_stored(out, stmt, static_cast<int>(i) + 1, fields[i]->kind.type);
      }
    } catch (...) {
      out.DropIncompleteRow();
      break;
    }
    move_next_row();
    ++read;
    if (conn->cache_generation() != generation) break;
  }
  return read;
}

Variant RecordsetState::value(int32_t index) {
  check_open();
  if (mode != Mode::Browse) return buffer[static_cast<size_t>(index)];
  return current_row()[static_cast<size_t>(index)];
}

void RecordsetState::set_value(int32_t index, const Variant& value) {
  check_open();
  const FieldDef& field = *fields[static_cast<size_t>(index)];
  if (table.empty()) {
    throw Failure(
        errnum::kReadOnly, kSourceField,
        "Cannot update: the field '" + field.name + "' of '" + source_text + "' is read-only.");
  }
  if (mode == Mode::Browse) {
    throw Failure(
        errnum::kUpdateWithoutEdit, kSourceField,
        "Cannot set the field '" + field.name + "': start the change with AddNew or Edit first.");
  }
  buffer[static_cast<size_t>(index)] =
      coerce_for_column(value, field.kind, field.name, kSourceField);
  dirty[static_cast<size_t>(index)] = true;
}

void RecordsetState::abandon_update() noexcept {
  mode = Mode::Browse;
  buffer.clear();
  dirty.clear();
}

}  // namespace detail

namespace {

// The layout of a statement that selects the row id first, when every other column comes
// straight from one table, which then takes the recordset's writes; nullptr otherwise.
std::shared_ptr<const detail::StatementLayout> keyed_layout(sqlite3_stmt* raw) {
  int columns = sqlite3_column_count(raw);
  if (columns < 2) return nullptr;
  std::string table;
  for (int i = 1; i < columns; ++i) {
    const char* t = sqlite3_column_table_name(raw, i);
    const char* db = sqlite3_column_database_name(raw, i);
    if (t == nullptr || db == nullptr || std::string_view(db) != "main") return nullptr;
    if (i == 1)
      table = t;
    else if (table != t)
      return nullptr;
  }
  const char* rowid_table = sqlite3_column_table_name(raw, 0);
  if (rowid_table != nullptr && table != rowid_table) return nullptr;

  auto layout = std::make_shared<detail::StatementLayout>();
  detail::ColumnLayout delivered = detail::read_column_layout(raw, 1);
  layout->fields = std::move(delivered.fields);
  layout->origin = std::move(delivered.origin);
  layout->table = table;
  layout->fetch_sql = "SELECT ";
  for (size_t i = 0; i < layout->origin.size(); ++i) {
    if (i > 0) layout->fetch_sql += ", ";
    layout->fetch_sql += quote_identifier(layout->origin[i]);
  }
  layout->walk_sql = "SELECT _rowid_, " + layout->fetch_sql.substr(7) + " FROM " +
                     quote_identifier(table) + " WHERE _rowid_ >= ?1 ORDER BY _rowid_";
  layout->fetch_sql += " FROM " + quote_identifier(table) + " WHERE _rowid_ = ?1";
  return layout;
}

// Runs a statement that selects row ids first, with the parameters, and keeps the ids. False
// (nothing kept) when it fails.
bool take_rowids_of(sqlite3_stmt* raw, const std::vector<Variant>& parameters,
                    std::vector<int64_t>& rowids) {
  ResetOnExit reset(raw);
  for (size_t k = 0; k < parameters.size(); ++k) {
    detail::bind_value(raw, static_cast<int>(k + 1), parameters[k]);
  }
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) rowids.push_back(sqlite3_column_int64(raw, 0));
  if (rc == SQLITE_DONE) return true;
  rowids.clear();
  return false;
}

// Tries the keyed form: the query with the row id selected first (see keyed_layout). With
// `take_rowids` the query (a shape, reused from the connection's statements, with its
// parameters) runs and its row ids are kept; without, it is only looked at.
bool open_keyed(RecordsetState& rs, const std::string& keyed_sql,
                const std::vector<Variant>& parameters, bool take_rowids,
                const std::optional<std::string>& rowid_only = std::nullopt) {
  std::shared_ptr<const detail::StatementLayout> layout;
  if (take_rowids && rowid_only) {
    // The layout from the whole query as the tables are now; the ids from the lean one.
    Statement whole = rs.conn->try_prepare(keyed_sql);
    if (whole) layout = keyed_layout(whole.get());
    detail::KeptStatement* ids = layout ? rs.conn->try_cached(*rowid_only) : nullptr;
    if (ids == nullptr || !take_rowids_of(ids->stmt.get(), parameters, rs.rowids)) layout = nullptr;
  }
  if (layout) {
    // The ids are taken.
  } else if (take_rowids) {
    detail::KeptStatement* kept = rs.conn->try_cached(keyed_sql);
    if (kept == nullptr) return false;
    sqlite3_stmt* raw = kept->stmt.get();
    // Run first: a statement kept from before a change of the tables is prepared again by its
    // first step, and only then tells its columns as they are now.
    if (!take_rowids_of(raw, parameters, rs.rowids)) {
      return false;  // the plain form of the query reports what is wrong
    }
    int prepared = sqlite3_stmt_status(raw, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (kept->prepared != prepared) {
      kept->layout = keyed_layout(raw);
      kept->prepared = prepared;
    }
    layout = kept->layout;
  } else {
    Statement own = rs.conn->try_prepare(keyed_sql);
    if (!own) return false;
    layout = keyed_layout(own.get());
  }
  if (!layout) return false;
  rs.fields = layout->fields;
  rs.origin = layout->origin;
  rs.table = layout->table;
  rs.keyed = true;
  rs.fetch.set(layout->fetch_sql);
  rs.walk.set(layout->walk_sql);
  return true;
}

void open_read_only(RecordsetState& rs, const std::string& sql) {
  Statement stmt = rs.conn->prepare(sql, kSourceDatabase, rs.source_text);
  sqlite3_stmt* raw = stmt.get();
  int columns = sqlite3_column_count(raw);
  rs.fields = detail::read_column_layout(raw, 0).fields;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    std::vector<Variant> row;
    row.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
      row.push_back(from_stored(detail::stored_value(raw, i), rs.fields[i]->kind.type));
    }
    rs.rows.push_back(std::move(row));
  }
  detail::check_sqlite(rc, rs.conn->db(), kSourceDatabase, rs.source_text);
}

}  // namespace

Recordset Database::OpenRecordset(std::string_view table_or_sql) const {
  auto rs = std::make_shared<RecordsetState>();
  rs->conn = live(kSourceDatabase);
  rs->source_text = std::string(table_or_sql);

  if (std::optional<std::string> table = table_named(*rs->conn, trim_source(table_or_sql))) {
    std::string name = quote_identifier(*table);
    if (open_keyed(*rs, "SELECT _rowid_, * FROM " + name + " ORDER BY _rowid_", {}, false)) {
      rs->all_rowids = false;
    } else {
      open_read_only(*rs, "SELECT * FROM " + name);  // a table without row ids
    }
  } else {
    TranslatedQuery query = translate_query(table_or_sql);
    if (!query.is_select) {
      throw Failure(errnum::kObjectNotFound, kSourceDatabase,
                    "Object not found: '" + rs->source_text + "' is neither a table of " +
                        rs->conn->path() + " nor a query.");
    }
    bool keyed = false;
    if (query.row_per_table_row) {
      // The shape, when there is one: queries that differ only in their conditions' values
      // share one prepared statement.
      const std::string& form = query.shape.empty() ? query.text : query.shape;
      keyed = open_keyed(*rs, with_rowid_first(form, query.after_select), query.parameters, true,
                         rowid_only_form(form, query.after_select));
    }
    if (!keyed) {
      rs->fields.clear();
      rs->origin.clear();
      rs->rowids.clear();
      open_read_only(*rs, query.text);
    }
  }
  rs->pos = rs->has_row(0) ? 0 : RecordsetState::kEof;
  return Recordset(std::move(rs));
}

// ---- Recordset ----

Recordset::~Recordset() {
  if (!state_) return;
  state_->abandon_update();
  state_->closed = true;
}

Recordset::Recordset(Recordset&&) noexcept = default;

Recordset& Recordset::operator=(Recordset&& other) noexcept {
  if (this != &other) {
    if (state_) {
      state_->abandon_update();
      state_->closed = true;
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

RecordsetState& Recordset::live() const {
  if (!state_) {
    throw Failure(errnum::kObjectClosed, kSourceRecordset,
                  "Object invalid or no longer set: the recordset is not open.");
  }
  state_->check_open();
  return *state_;
}

bool Recordset::Eof() const { return live().eof(); }

void Recordset::ReadRow(RowBuffer& rows) const { live().append_row(rows); }

size_t Recordset::ReadRows(RowBuffer& rows, size_t max_rows) {
  return live().append_rows(rows, max_rows);
}

int32_t Recordset::RecordCount() const {
  size_t n = live().count();
  return n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

void Recordset::MoveFirst() {
  RecordsetState& rs = live();
  rs.abandon_update();
  if (!rs.has_row(0)) {
    throw Failure(errnum::kNoCurrentRecord, kSourceRecordset,
                  "No current record: the recordset over '" + rs.source_text + "' is empty.");
  }
  rs.pos = 0;
  rs.current_loaded = false;
}

void Recordset::MoveNext() {
  RecordsetState& rs = live();
  rs.abandon_update();
  if (rs.eof()) {
    throw Failure(errnum::kNoCurrentRecord, kSourceRecordset,
                  "No current record: the recordset over '" + rs.source_text + "' is at its end.");
  }
  ++rs.pos;
  if (!rs.has_row(rs.pos)) rs.pos = RecordsetState::kEof;
  rs.current_loaded = false;
}

FieldCollection Recordset::Fields() const {
  live();
  FieldCollection fields;
  fields.rs_ = state_;  // a recordset's fields are fixed when it opens: they are not copied
  return fields;
}

namespace {
void require_updatable(const RecordsetState& rs) {
  if (rs.table.empty()) {
    throw Failure(errnum::kReadOnly, kSourceRecordset,
                  "Cannot update: the recordset over '" + rs.source_text +
                      "' is read-only (its rows do not stand for the rows of one table).");
  }
}
}  // namespace

void Recordset::AddNew() {
  RecordsetState& rs = live();
  require_updatable(rs);
  rs.mode = RecordsetState::Mode::AddNew;
  rs.buffer.assign(rs.fields.size(), Variant());
  rs.dirty.assign(rs.fields.size(), false);
}

void Recordset::Edit() {
  RecordsetState& rs = live();
  require_updatable(rs);
  rs.abandon_update();
  std::vector<Variant> row;
  row.reserve(rs.fields.size());
  for (size_t i = 0; i < rs.fields.size(); ++i) {
    row.push_back(rs.value(static_cast<int32_t>(i)));  // 3021 without a current row
  }
  rs.buffer = std::move(row);
  rs.dirty.assign(rs.fields.size(), false);
  rs.mode = RecordsetState::Mode::Edit;
}

namespace {
// Whether writing the column may move the row id: a column declared INTEGER that belongs to
// the primary key can be the row id itself. When that cannot be told, it may.
bool may_move_rowid(sqlite3* db, const std::string& table, const std::string& column) {
  const char* type = nullptr;
  int not_null = 0, primary_key = 0, autoincrement = 0;
  if (sqlite3_table_column_metadata(db, "main", table.c_str(), column.c_str(), &type, nullptr,
                                    &not_null, &primary_key, &autoincrement) != SQLITE_OK) {
    return true;
  }
  return primary_key != 0 && type != nullptr && detail::iequals(type, "INTEGER");
}

// The statement that stores a row: an INSERT of the fields set after AddNew, an UPDATE of the
// fields changed after Edit (the row id is the last parameter). An UPDATE that may move the row
// id returns the row's id afterwards.
std::string store_sql(const RecordsetState& rs, bool& returns_rowid) {
  std::vector<std::string_view> columns = detail::chosen_columns(rs.origin, rs.dirty);
  returns_rowid = false;
  if (rs.mode == RecordsetState::Mode::AddNew) return detail::insert_sql(rs.table, columns);
  for (std::string_view column : columns) {
    if (may_move_rowid(rs.conn->db(), rs.table, std::string(column))) returns_rowid = true;
  }
  std::string sql = detail::update_sql(rs.table, columns);
  if (returns_rowid) sql += " RETURNING _rowid_";
  return sql;
}

// Makes the statement that stores the row in progress, unless the last row stored was stored
// the same way with the same fields.
void prepare_store(RecordsetState& rs) {
  if (!rs.store.sql.empty() && rs.store_mode == rs.mode && rs.store_fields == rs.dirty) return;
  rs.store.set(store_sql(rs, rs.store_returns_rowid));
  rs.store_mode = rs.mode;
  rs.store_fields = rs.dirty;
}

// Stores the row in progress. The id of the row stored; nullopt when the row being edited is
// no longer in the table.
std::optional<int64_t> store_row_in_progress(RecordsetState& rs) {
  const bool adding = rs.mode == RecordsetState::Mode::AddNew;
  detail::RowToStore row{rs.buffer, &rs.dirty, std::nullopt};
  if (!adding) row.rowid = rs.rowids[rs.pos];
  const detail::StoredRow stored = detail::store_row(
      *rs.conn, rs.store, row, rs.source_text, "table '" + rs.table + "' of " + rs.conn->path());
  if (rs.store_returns_rowid) return stored.returned;
  if (adding) return stored.inserted_rowid;
  if (stored.changes == 0) return std::nullopt;
  return rs.rowids[rs.pos];
}
}  // namespace

void Recordset::Update() {
  RecordsetState& rs = live();
  if (rs.mode == RecordsetState::Mode::Browse) {
    throw Failure(errnum::kUpdateWithoutEdit, kSourceRecordset,
                  "Update without AddNew or Edit on the recordset over '" + rs.source_text + "'.");
  }
  const bool changed = std::find(rs.dirty.begin(), rs.dirty.end(), 1) != rs.dirty.end();
  if (rs.mode == RecordsetState::Mode::Edit && !changed) {
    rs.abandon_update();
    return;
  }
  prepare_store(rs);
  const std::optional<int64_t> rowid = store_row_in_progress(rs);
  if (rs.mode == RecordsetState::Mode::AddNew) {
    // A table's new row has the highest row id, so a later fetch finds it when the recordset
    // has not fetched its last row ids yet.
    if (rs.all_rowids) rs.rowids.push_back(*rowid);
  } else {
    if (!rowid) {
      rs.abandon_update();
      detail::fail_row_gone(rs.table);
    }
    rs.rowids[rs.pos] = *rowid;  // an update of an INTEGER PRIMARY KEY column moves the row id
    rs.current_loaded = false;
  }
  rs.abandon_update();
}

void Recordset::CancelUpdate() { live().abandon_update(); }

void Recordset::Close() {
  if (!state_) return;
  state_->abandon_update();
  state_->closed = true;
  state_.reset();
}

}  // namespace dblayer
