/*
 * Moves values between SQLite statements and the layer's Variant and RowBuffer types, and builds
 * and runs the statements that write rows. Reading goes either through stored_value, which makes a
 * Variant of the column's own storage class, or through append_stored and stored_text, which first
 * ask delivery_of whether that storage can pass straight through for the field's type and
 * otherwise fall back to from_stored. read_column_layout turns result columns into fields with
 * origin names. chosen_columns picks the origin names that insert_sql and update_sql number as
 * parameters, and store_row binds them in that same order, the values first and the row id last.
 */
#include "dblayer/statement.h"

#include "dblayer/failure_sources.h"
#include "dblayer/field_type.h"
#include "dblayer/sql_text.h"
#include "platform/failure.h"

namespace dblayer::detail {
namespace {

// Gives the Variant kind a storage class would become in stored_value, so delivery_of can be asked
// without building a value; any class not listed, SQLITE_TEXT among them, counts as text.
Variant::Kind kind_of_storage(int storage) {
  switch (storage) {
    case SQLITE_INTEGER:
      return Variant::Kind::Whole;
    case SQLITE_FLOAT:
      return Variant::Kind::Real;
    case SQLITE_NULL:
      return Variant::Kind::Null;
    case SQLITE_BLOB:
      return Variant::Kind::Binary;
    default:
      return Variant::Kind::Text;
  }
}

}  // namespace

Variant stored_value(sqlite3_stmt* stmt, int column) {
  // The size is asked after the pointer in each branch, so it counts the bytes of the form just
  // fetched; a null pointer becomes an empty string rather than being read.
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return Variant(static_cast<int64_t>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
      return Variant(sqlite3_column_double(stmt, column));
    case SQLITE_NULL:
      return Variant();
    case SQLITE_BLOB: {
      const char* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
      int size = sqlite3_column_bytes(stmt, column);
      return Variant(Binary{std::string(bytes ? bytes : "", static_cast<size_t>(size))});
    }
    default: {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      int bytes = sqlite3_column_bytes(stmt, column);
      return Variant(std::string(text ? text : "", static_cast<size_t>(bytes)));
    }
  }
}

// Passes SQLite's value straight into the row buffer when delivery_of allows it, with no Variant
// in between. AsStored appends null, whole, real or text as it is stored. AsReal widens an integer
// storage, so a stored 3 is appended as 3.0. Every other case builds a Variant and converts it
// through from_stored.
void append_stored(RowBuffer& rows, sqlite3_stmt* stmt, int column, FieldType type) {
  // The column looked up once for its kind and its contents. (The value is the statement's own;
  // reading it directly is sound as every connection is used by one thread only.)
  sqlite3_value* stored = sqlite3_column_value(stmt, column);
  // The storage class is read once and used both for the delivery choice and for the switch below
  // it.
  const int storage = sqlite3_value_type(stored);
  // The values delivered as numbers or as the texts they are go straight in, without a Variant.
  switch (delivery_of(kind_of_storage(storage), type)) {
    case Delivery::AsStored:
      switch (storage) {
        case SQLITE_NULL:
          rows.AppendNull();
          return;
        case SQLITE_INTEGER:
          rows.AppendWhole(sqlite3_value_int64(stored));
          return;
        case SQLITE_FLOAT:
          rows.AppendReal(sqlite3_value_double(stored));
          return;
        case SQLITE_TEXT: {
          const char* text = reinterpret_cast<const char*>(sqlite3_value_text(stored));
          int bytes = sqlite3_value_bytes(stored);
          rows.AppendText(std::string_view(text ? text : "", static_cast<size_t>(bytes)));
          return;
        }
        default:
          break;  // binary
      }
      // Binary storage has no direct append here, so it leaves the switch and takes the Variant
      // path at the end.
      break;
    case Delivery::AsReal:
      rows.AppendReal(storage == SQLITE_INTEGER ? static_cast<double>(sqlite3_value_int64(stored))
                                                : sqlite3_value_double(stored));
      return;
    default:
      break;
  }
  // Reached for every delivery other than AsStored and AsReal, and for binary values delivered as
  // stored.
  rows.AppendValue(from_stored(stored_value(stmt, column), type));
}

// Returns a view into the statement's own text without copying it. Anything not stored as text
// gives nothing. When delivery_of would not pass text through for this type, the text is converted
// once, and the view is returned only if from_stored leaves it a text.
std::optional<std::string_view> stored_text(sqlite3_stmt* stmt, int column, FieldType type) {
  sqlite3_value* stored = sqlite3_column_value(stmt, column);
  if (sqlite3_value_type(stored) != SQLITE_TEXT) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(stored));
  int bytes = sqlite3_value_bytes(stored);
  std::string_view view(text ? text : "", static_cast<size_t>(bytes));
  // A text in a yes/no or date column stays the text it is only when it reads as no such value.
  if (delivery_of(Variant::Kind::Text, type) != Delivery::AsStored &&
      !from_stored(Variant(view), type).is_text()) {
    return std::nullopt;
  }
  return view;
}

void bind_value(sqlite3_stmt* stmt, int index, const Variant& value, Binding binding) {
  // InPlace binds with SQLITE_STATIC, so the caller's text or bytes must stay alive and unchanged
  // until the statement has stepped; otherwise SQLite takes its own copy.
  auto lifetime = binding == Binding::InPlace ? SQLITE_STATIC : SQLITE_TRANSIENT;
  switch (value.kind()) {
    case Variant::Kind::Null:
      sqlite3_bind_null(stmt, index);
      break;
    case Variant::Kind::Text:
      sqlite3_bind_text(stmt, index, value.text().data(), static_cast<int>(value.text().size()),
                        lifetime);
      break;
    case Variant::Kind::Whole:
      sqlite3_bind_int64(stmt, index, value.whole());
      break;
    case Variant::Kind::Real:
      sqlite3_bind_double(stmt, index, value.real());
      break;
    case Variant::Kind::YesNo:
      // A yes value is stored as 1, although as_whole reads it as -1.
      sqlite3_bind_int(stmt, index, value.yes_no() ? 1 : 0);
      break;
    case Variant::Kind::Date: {
      std::string text = value.date().storage_text();  // made here: always copied
      sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
    case Variant::Kind::Binary:
      sqlite3_bind_blob(stmt, index, value.binary().bytes.data(),
                        static_cast<int>(value.binary().bytes.size()), lifetime);
      break;
  }
}

// Reads the columns from index `first` to the end, so a caller can leave out leading columns, such
// as an id selected first, as fields. Columns with no declared type get their kind from an empty
// declaration, and columns with no origin table column use their result name as their origin.
ColumnLayout read_column_layout(sqlite3_stmt* stmt, int first) {
  ColumnLayout layout;
  for (int i = first; i < sqlite3_column_count(stmt); ++i) {
    auto def = std::make_shared<FieldDef>();
    def->name = sqlite3_column_name(stmt, i);
    const char* decl = sqlite3_column_decltype(stmt, i);
    def->kind = parse_declared_type(decl ? decl : "");
    const char* origin = sqlite3_column_origin_name(stmt, i);
    layout.origin.emplace_back(origin ? origin : def->name);
    layout.fields.push_back(std::move(def));
  }
  return layout;
}

// For table T and columns a, b this gives INSERT INTO "T" ("a", "b") VALUES (?1, ?2); with no
// columns, DEFAULT VALUES.
std::string insert_sql(const std::string& table, const std::vector<std::string_view>& columns) {
  if (columns.empty()) return "INSERT INTO " + quote_identifier(table) + " DEFAULT VALUES";
  std::string names, params;
  for (size_t k = 0; k < columns.size(); ++k) {
    // The comma operator appends the separator to both lists at once, so the names and the
    // parameters stay aligned.
    if (k > 0) names += ", ", params += ", ";
    names += quote_identifier(columns[k]);
    params += "?" + std::to_string(k + 1);
  }
  return "INSERT INTO " + quote_identifier(table) + " (" + names + ") VALUES (" + params + ")";
}

// For table T and columns a, b this gives UPDATE "T" SET "a" = ?1, "b" = ?2 WHERE _rowid_ = ?3, so
// the row id must be bound last.
std::string update_sql(const std::string& table, const std::vector<std::string_view>& columns) {
  std::string sql = "UPDATE " + quote_identifier(table) + " SET ";
  for (size_t k = 0; k < columns.size(); ++k) {
    if (k > 0) sql += ", ";
    sql += quote_identifier(columns[k]) + " = ?" + std::to_string(k + 1);
  }
  return sql + " WHERE _rowid_ = ?" + std::to_string(columns.size() + 1);
}

// `origin` and `chosen` are indexed in parallel, so `chosen` must be no longer than `origin`.
std::vector<std::string_view> chosen_columns(const std::vector<std::string>& origin,
                                             const std::vector<uint8_t>& chosen) {
  std::vector<std::string_view> columns;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (chosen[i] != 0) columns.emplace_back(origin[i]);
  }
  return columns;
}

// Runs inside conn.write, so the statement is bound, stepped and checked in the connection's
// transaction. The parameter number only moves on for chosen values, which keeps it in step with
// the columns that chosen_columns gave to insert_sql or update_sql. The change count and the last
// inserted id are read before the transaction closes.
StoredRow store_row(Connection& conn, StatementSlot& slot, const RowToStore& row,
                    std::string_view subject, std::string_view table_text) {
  StoredRow stored;
  conn.write(kSourceRecordset, subject, [&] {
    sqlite3_stmt* stmt = slot.get(conn, kSourceRecordset, slot.sql);
    // Resets the statement however the lambda ends, a throw from check_sqlite included, so the
    // slot's statement can be used again.
    ResetOnExit reset(stmt);
    int parameter = 0;
    for (size_t i = 0; i < row.values.size(); ++i) {
      if (row.chosen == nullptr || (*row.chosen)[i] != 0) {
        bind_value(stmt, ++parameter, row.values[i], Binding::InPlace);
      }
    }
    // The id takes the number after the last value, matching the WHERE parameter of update_sql.
    if (row.rowid) sqlite3_bind_int64(stmt, ++parameter, *row.rowid);
    int rc = sqlite3_step(stmt);
    check_sqlite(rc, conn.db(), kSourceRecordset, table_text);
    // Set only when the step yields a row; a statement that returns nothing leaves `returned`
    // empty.
    if (rc == SQLITE_ROW) stored.returned = sqlite3_column_int64(stmt, 0);
    stored.changes = sqlite3_changes64(conn.db());
    stored.inserted_rowid = sqlite3_last_insert_rowid(conn.db());
  });
  return stored;
}

void fail_row_gone(const std::string& table) {
  throw Failure(
      errnum::kRecordDeleted, kSourceRecordset,
      "Record is deleted: the row being edited no longer exists in table '" + table + "'.");
}

}  // namespace dblayer::detail
