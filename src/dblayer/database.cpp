// Databases, table definitions and fields. Recordsets are in recordset.cpp.
#include "dblayer/database.h"

#include <algorithm>
#include <utility>

#include "dblayer/database_state.h"
#include "dblayer/sql_text.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/file_io.h"

namespace dblayer {

using detail::Connection;
using detail::FieldDef;
using detail::iequals;
using detail::ResetOnExit;
using detail::TableDefState;

namespace {

// Throws Failure 3265 with `what` built into the description; being noreturn lets callers such as
// FieldCollection::Item(name) end without a return statement.
[[noreturn]] void not_found(const char* source, std::string_view what) {
  throw Failure(errnum::kItemNotFound, source,
                "Item not found in this collection: " + std::string(what) + ".");
}

// Throws Failure 3420 naming the closed object; live() uses it when a Database has no connection.
[[noreturn]] void closed_object(const char* source, const char* what) {
  throw Failure(errnum::kObjectClosed, source,
                std::string("Object invalid or no longer set: the ") + what + " is closed.");
}

// Reads the current table names through a kept statement, in sqlite_schema rowid order, leaving
// out SQLite's own tables. The backslash escape makes '_' match only a literal underscore; without
// it, LIKE would treat '_' as any character and drop names such as "sqliteX…".
std::vector<std::string> read_table_names(Connection& conn) {
  const std::string sql =
      "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
      "ESCAPE '\\' ORDER BY rowid";
  sqlite3_stmt* stmt = conn.cached(sql, kSourceTableDefs, conn.path());
  // Declared before stepping so that the kept statement is reset and unbound even when
  // check_sqlite below throws.
  ResetOnExit reset(stmt);
  std::vector<std::string> names;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  }
  // The loop stops at the first code other than SQLITE_ROW. SQLITE_DONE passes here; an error
  // throws with the database path as the object.
  detail::check_sqlite(rc, conn.db(), kSourceTableDefs, conn.path());
  return names;
}

// Gives the first name equal to `name` ignoring ASCII case, pointing into `names`. Callers then
// use the stored spelling: "preset" finds "PRESET". The pointer is valid only while the vector
// lives and is unchanged.
const std::string* find_name(const std::vector<std::string>& names, std::string_view name) {
  auto it = std::find_if(names.begin(), names.end(),
                         [&](const std::string& n) { return iequals(n, name); });
  return it == names.end() ? nullptr : &*it;
}

[[noreturn]] void duplicate_field(const char* source, std::string_view table,
                                  std::string_view field) {
  throw Failure(errnum::kDuplicateField, source,
                "Cannot define field '" + std::string(field) + "' more than once in table '" +
                    std::string(table) + "'.");
}

}  // namespace

namespace detail {

// Compares ASCII letters only, so non-ASCII letters in table or field names must match exactly.
bool iequals(std::string_view a, std::string_view b) { return quendrel::iequals_ascii(a, b); }

// Lists a table's columns in column order with their declared types; the name is bound, not
// spliced into the SQL. A column without a declared type gives NULL, passed on as "". SQLite
// tables always have at least one column, so an empty result means there is no such table (Failure
// 3021's sibling 3011 is not used here; the number is kObjectNotFound).
std::vector<std::shared_ptr<FieldDef>> read_table_fields(Connection& conn, const std::string& table,
                                                         const char* source) {
  sqlite3_stmt* stmt = conn.cached("SELECT name, type FROM pragma_table_info(?1)", source, table);
  ResetOnExit reset(stmt);
  sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::shared_ptr<FieldDef>> fields;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    auto def = std::make_shared<FieldDef>();
    def->name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const unsigned char* type = sqlite3_column_text(stmt, 1);
    def->kind = parse_declared_type(type ? reinterpret_cast<const char*>(type) : "");
    fields.push_back(std::move(def));
  }
  check_sqlite(rc, conn.db(), source, table);
  if (fields.empty()) {
    throw Failure(
        errnum::kObjectNotFound, source,
        "Object not found: the table '" + table + "' does not exist in " + conn.path() + ".");
  }
  return fields;
}

}  // namespace detail

// ---- Database ----

Database::~Database() {
  // Nothing to save when closed, or when the connection is a new database that only Close may
  // save. Other shares may still hold the connection; this commits it regardless.
  if (!conn_ || !conn_->saved_when_released()) return;
  try {
    conn_->commit(kSourceDatabase);
  } catch (...) {
    // A destructor cannot report; Close() is the way to learn of a failed save.
  }
}

// The defaulted move leaves the moved-from Database without a connection, which IsOpen() then
// reports.
Database::Database(Database&&) noexcept = default;

// Moving *this into `old` makes the previous connection's destructor (its commit) run at the end
// of the block, after conn_ already holds the other's. Self-assignment changes nothing.
Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    Database old(std::move(*this));
    conn_ = std::move(other.conn_);
  }
  return *this;
}

Database Database::Open(std::string_view windows_path) {
  return Database(Connection::open(windows_path));
}

Database Database::OpenReadOnly(std::string_view windows_path) {
  return Database(Connection::open(windows_path, Connection::Mode::ReadOnly));
}

Database Database::OpenScratch(std::string_view windows_path) {
  return Database(Connection::open(windows_path, Connection::Mode::Scratch));
}

Database Database::CreateNew(const std::filesystem::path& host_file) {
  return Database(Connection::create(host_file));
}

// The source stays open until return, so its read lock covers the whole copy.
void CopyDatabaseFile(std::string_view from, std::string_view to, quendrel::WriteTarget target) {
  std::shared_ptr<Connection> source = Connection::open(from, Connection::Mode::ReadOnly);
  // A database whose file holds all its pages is copied from the file a piece at a time, under
  // the connection's read lock; one in write-ahead-log mode is read whole through the engine.
  if (std::optional<uint64_t> size = source->size_in_file()) {
    // size_in_file() gave the byte count the file alone holds, so only that many bytes are copied.
    quendrel::copy_file_atomic(from, to, size, "write", target);
    return;
  }
  // Otherwise the bytes come from image(), which includes pages still in a write-ahead log;
  // `target` picks between making a new file and replacing one.
  if (target == quendrel::WriteTarget::kCreateNew) {
    quendrel::write_new_file(to, source->image());
  } else {
    quendrel::write_file_atomic(to, source->image());
  }
}

// Returns a share rather than a pointer, so the connection outlives the call even if the Database
// is closed meanwhile.
std::shared_ptr<Connection> Database::live(const char* source) const {
  if (!conn_) closed_object(source, "database");
  return conn_;
}

const std::string& Database::Name() const { return live(kSourceDatabase)->path(); }

void Database::Close() {
  // conn_ is emptied before the commit, so the Database counts as closed even when the commit
  // throws. The file itself closes only with the last share.
  std::shared_ptr<Connection> conn = std::move(conn_);
  if (conn) conn->commit(kSourceDatabase);
}

void Database::ReleaseReadPages() const { sqlite3_db_release_memory(live(kSourceDatabase)->db()); }

TableDefCollection Database::TableDefs() const { return TableDefCollection(live(kSourceDatabase)); }

TableDef Database::CreateTableDef(std::string name) const {
  // Only checks that the database is open. The state gets no connection here; Append gives it one
  // when it stores the table.
  live(kSourceDatabase);
  auto state = std::make_shared<TableDefState>();
  state->name = std::move(name);
  return TableDef(std::move(state));
}

void Database::Execute(std::string_view sql) const {
  std::shared_ptr<Connection> conn = live(kSourceDatabase);
  // The dialect is translated first; failures still name the text as the caller wrote it.
  std::string text = translate_query(sql).text;
  conn->write(kSourceDatabase, sql, [&] { conn->exec(text, kSourceDatabase, sql); });
}

// ---- TableDefCollection ----

TableDefCollection::TableDefCollection(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {
  // A snapshot: Count and Item use these names until Refresh, Append or Delete reads them again.
  names_ = read_table_names(*conn_);
}

TableDef TableDefCollection::operator[](int32_t index) const { return Item(index); }
TableDef TableDefCollection::operator[](std::string_view name) const { return Item(name); }

void TableDefCollection::Refresh() { names_ = read_table_names(*conn_); }

TableDef TableDefCollection::Item(int32_t index) const {
  // Checked against the snapshot: with 3 names, index 3 or -1 throws 3265.
  if (index < 0 || index >= Count()) {
    not_found(kSourceTableDefs, "no table at position " + std::to_string(index));
  }
  auto state = std::make_shared<TableDefState>();
  state->conn = conn_;
  state->name = names_[static_cast<size_t>(index)];
  return TableDef(std::move(state));
}

// The state takes the stored spelling of the name, not the caller's.
TableDef TableDefCollection::Item(std::string_view name) const {
  const std::string* found = find_name(names_, name);
  if (found == nullptr) {
    not_found(kSourceTableDefs, "no table named '" + std::string(name) + "' in " + conn_->path());
  }
  auto state = std::make_shared<TableDefState>();
  state->conn = conn_;
  state->name = *found;
  return TableDef(std::move(state));
}

// The checks run in order: already stored, empty name, no fields, then a name clash. Only after
// all of them is anything written.
void TableDefCollection::Append(const TableDef& def) {
  TableDefState& state = *def.state_;
  if (state.stored()) {
    throw Failure(errnum::kTableExists, kSourceTableDefs,
                  "Table '" + state.name + "' already exists: the definition is stored already.");
  }
  if (state.name.empty()) {
    throw Failure(errnum::kInvalidArgument, kSourceTableDefs,
                  "A table needs a name before it can be appended.");
  }
  if (state.pending.empty()) {
    throw Failure(errnum::kNoFieldDefined, kSourceTableDefs,
                  "No field defined: cannot append table '" + state.name + "'.");
  }
  // Read afresh rather than from names_, so a table made since the snapshot is still refused.
  std::vector<std::string> live_names = read_table_names(*conn_);
  if (const std::string* existing = find_name(live_names, state.name)) {
    throw Failure(errnum::kTableExists, kSourceTableDefs,
                  "Table '" + *existing + "' already exists in " + conn_->path() + ".");
  }
  std::string sql = "CREATE TABLE " + quote_identifier(state.name) + " (";
  // One column_definition per pending field in order, joined by ", ", between "(" and ")".
  for (size_t i = 0; i < state.pending.size(); ++i) {
    const FieldDef& f = *state.pending[i];
    if (i > 0) sql += ", ";
    sql += column_definition(f.name, f.kind.type, f.kind.size);
  }
  sql += ")";
  // write() rolls back when this is the transaction's first write and it fails. The definition
  // becomes stored, and pending is cleared, only after it succeeds.
  conn_->write(kSourceTableDefs, state.name, [&] { conn_->exec(sql, kSourceTableDefs, sql); });
  state.conn = conn_;
  state.pending.clear();
  names_ = read_table_names(*conn_);
}

void TableDefCollection::Delete(std::string_view name) {
  // Looked up in a fresh read; the drop uses the stored spelling of the name.
  std::vector<std::string> live_names = read_table_names(*conn_);
  const std::string* found = find_name(live_names, name);
  if (found == nullptr) {
    not_found(kSourceTableDefs, "no table named '" + std::string(name) + "' in " + conn_->path());
  }
  std::string sql = "DROP TABLE " + quote_identifier(*found);
  conn_->write(kSourceTableDefs, *found, [&] { conn_->exec(sql, kSourceTableDefs, sql); });
  names_ = read_table_names(*conn_);
}

// ---- TableDef ----

const std::string& TableDef::Name() const { return state_->name; }

bool TableDef::IsStored() const { return state_->stored(); }

// The collection shares the table state, and Refresh fills it now: a stored table's columns are
// read, a new definition's pending list is copied.
FieldCollection TableDef::Fields() const {
  FieldCollection fields;
  fields.table_ = state_;
  fields.Refresh();
  return fields;
}

Field TableDef::CreateField(std::string name, FieldType type, int32_t size) const {
  // Size 0 takes the default. column_definition is called only for its range check; its text is
  // discarded. The field has no table_, so a later SetName only renames it in memory.
  if (type == FieldType::Text) {
    if (size == 0) size = default_size(type);
    column_definition(name, type, size);  // throws for a size outside 1..255
  } else {
    size = default_size(type);
  }
  Field field;
  field.def_ = std::make_shared<FieldDef>(FieldDef{std::move(name), ColumnKind{type, size}});
  return field;
}

// ---- FieldCollection ----

const std::vector<std::shared_ptr<FieldDef>>& FieldCollection::defs() const {
  // A recordset's own field list, else this collection's snapshot.
  return rs_ ? rs_->fields : defs_;
}

int32_t FieldCollection::Count() const {
  // A recordset's fields are counted only after its check_open has passed.
  if (rs_) rs_->check_open();
  return static_cast<int32_t>(defs().size());
}

Field FieldCollection::Item(int32_t index) const {
  // Goes through Count(), so the recordset check runs here too. The Field carries the table, the
  // recordset and the position, which Value and SetName rely on.
  if (index < 0 || index >= Count()) {
    not_found(kSourceFields, "no field at position " + std::to_string(index));
  }
  Field field;
  field.def_ = defs()[static_cast<size_t>(index)];
  field.table_ = table_;
  field.rs_ = rs_;
  field.index_ = index;
  return field;
}

Field FieldCollection::Item(std::string_view name) const {
  if (rs_) rs_->check_open();
  const std::vector<std::shared_ptr<FieldDef>>& all = defs();
  // The first match, ignoring ASCII case, wins. Its position goes through Item(int), which checks
  // again.
  for (size_t i = 0; i < all.size(); ++i) {
    if (iequals(all[i]->name, name)) return Item(static_cast<int32_t>(i));
  }
  not_found(kSourceFields, "no field named '" + std::string(name) + "'");
}

Field FieldCollection::operator[](int32_t index) const { return Item(index); }
Field FieldCollection::operator[](std::string_view name) const { return Item(name); }

void FieldCollection::Refresh() {
  // A recordset's fields never change, so there is nothing to read.
  if (rs_) return;
  if (table_->stored()) {
    defs_ = detail::read_table_fields(*table_->conn, table_->name, kSourceFields);
  } else {
    defs_ = table_->pending;
  }
}

void FieldCollection::Append(const Field& field) {
  if (rs_) {
    throw Failure(errnum::kInvalidOperation, kSourceFields,
                  "Invalid operation: fields cannot be appended to a recordset.");
  }
  TableDefState& table = *table_;
  // For a stored table, duplicates are checked against a fresh read of its columns, not the defs_
  // snapshot.
  const std::vector<std::shared_ptr<FieldDef>>& current =
      table.stored() ? detail::read_table_fields(*table.conn, table.name, kSourceFields)
                     : table.pending;
  for (const auto& def : current) {
    if (iequals(def->name, field.def_->name))
      duplicate_field(kSourceFields, table.name, field.def_->name);
  }
  // A stored table gets a new column inside a write. A new definition gets the Field's shared def,
  // so renaming that Field later renames the pending one too.
  if (table.stored()) {
    std::string sql =
        "ALTER TABLE " + quote_identifier(table.name) + " ADD COLUMN " +
        column_definition(field.def_->name, field.def_->kind.type, field.def_->kind.size);
    table.conn->write(kSourceFields, table.name,
                      [&] { table.conn->exec(sql, kSourceFields, sql); });
  } else {
    table.pending.push_back(field.def_);
  }
  // Brings this collection's snapshot up to date so it shows the new field.
  Refresh();
}

// ---- Field ----

const std::string& Field::Name() const { return def_->name; }
FieldType Field::Type() const { return def_->kind.type; }
int32_t Field::Size() const { return def_->kind.size; }

void Field::SetName(std::string name) {
  if (rs_) {
    throw Failure(errnum::kInvalidOperation, kSourceField,
                  "Invalid operation: the name of a recordset's field '" + def_->name +
                      "' cannot be changed.");
  }
  // An identical name does nothing; a change of letter case alone goes on.
  if (name == def_->name) return;
  if (!table_) {
    def_->name = std::move(name);
    return;
  }
  TableDefState& table = *table_;
  if (!table.stored()) {
    // Compares by pointer, so the field's own entry is skipped.
    for (const auto& def : table.pending) {
      if (def != def_ && iequals(def->name, name)) duplicate_field(kSourceField, table.name, name);
    }
    def_->name = std::move(name);
    return;
  }
  for (const auto& def : detail::read_table_fields(*table.conn, table.name, kSourceField)) {
    // Skips the field's current column (ignoring case), so "id" may become "ID" while "id" to an
    // existing "Code" is refused.
    if (!iequals(def->name, def_->name) && iequals(def->name, name)) {
      duplicate_field(kSourceField, table.name, name);
    }
  }
  Connection& conn = *table.conn;
  auto rename = [&](const std::string& from, const std::string& to) {
    std::string sql = "ALTER TABLE " + quote_identifier(table.name) + " RENAME COLUMN " +
                      quote_identifier(from) + " TO " + quote_identifier(to);
    conn.exec(sql, kSourceField, sql);
  };
  conn.write(kSourceField, table.name, [&] {
    // Example "id" to "ID": the column is renamed "id" to "id~rename", then "id~rename" to "ID".
    if (iequals(def_->name, name)) {
      // SQLite takes a change of letter case alone for a duplicate name; go by a free name.
      std::string step = def_->name + "~rename";
      rename(def_->name, step);
      rename(step, name);
    } else {
      rename(def_->name, name);
    }
  });
  // The in-memory name changes only after both renames have been written.
  def_->name = std::move(name);
}

Variant Field::Value() const {
  if (!rs_) {
    throw Failure(errnum::kInvalidOperation, kSourceField,
                  "Invalid operation: the field '" + def_->name +
                      "' belongs to a table definition, which holds no values.");
  }
  // index_ is the position the collection gave, so the recordset reads the column by position, not
  // by name.
  return rs_->value(index_);
}

void Field::SetValue(const Variant& value) {
  if (!rs_) {
    throw Failure(errnum::kInvalidOperation, kSourceField,
                  "Invalid operation: the field '" + def_->name +
                      "' belongs to a table definition, which holds no values.");
  }
  rs_->set_value(index_, value);
}

// Names match ignoring ASCII case. Type is the enum's value as a whole number. "Value" goes
// through Value(), so it fails the same way for a table definition's field.
Variant Field::Property(std::string_view name) const {
  if (iequals(name, "Name")) return Variant(def_->name);
  if (iequals(name, "Type")) return Variant(static_cast<int64_t>(def_->kind.type));
  if (iequals(name, "Size")) return Variant(static_cast<int64_t>(def_->kind.size));
  if (iequals(name, "Value")) return Value();
  throw Failure(errnum::kPropertyNotFound, kSourceField,
                "Property not found: the field '" + def_->name + "' has no property '" +
                    std::string(name) + "'.");
}

}  // namespace dblayer
