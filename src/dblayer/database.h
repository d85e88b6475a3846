// The database layer the preset code works through: databases, their table definitions and
// fields, and recordsets over a table or a query. It keeps the object model and the behaviour of
// the Windows database engine the program was written for, on SQLite files:
//
//   Database db = Database::Open("C:\\HMI\\Line1\\Quendrel\\Quendrel_Source.mdb");
//   Recordset rs = db.OpenRecordset("SELECT Source_PRESET_DEFS.* From Source_PRESET_DEFS "
//                                   "ORDER BY Source_PRESET_DEFS.ID");
//   for (; !rs.Eof(); rs.MoveNext()) use(rs.Fields()["var_name"].Value());
//
// A database is one SQLite file (the program copies database files whole). Paths are Windows
// paths, mapped to the host through platform/win_path.h. Queries are written in the program's
// own dialect (see sql_text.h): double-quoted literals, case-insensitive text comparison.
//
// Ownership: every object is a handle. Table definitions, fields and recordsets keep the file
// open as long as they live, also after their Database was closed; the file closes with the last
// of them. Pending writes are saved when the Database is closed (Close reports a failed save;
// the destructor saves too but cannot report; see CreateNew). Destructors never throw.
//
// Failure: every failed operation throws Failure{number, source, description} with source
// "DAO.Database", "DAO.TableDefs", "DAO.TableDef", "DAO.Fields", "DAO.Field" or "DAO.Recordset",
// the number the engine used for the condition (3265 item not found, 3021 no current record,
// 3075 query syntax, 3010 table exists, 3191 duplicate field ...) and a description naming the
// object. A failed operation changes nothing in the file. Using a closed object is Failure 3420.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/field_type.h"
#include "dblayer/recordset.h"
#include "dblayer/row_access.h"
#include "dblayer/variant.h"
#include "platform/file_io.h"

namespace dblayer {

namespace detail {
class Connection;
struct TableDefState;
struct FieldDef;
struct RecordsetState;
}  // namespace detail

class Field;
class FieldCollection;
class TableDef;
class TableDefCollection;
class Recordset;

// How long opening a database waits for another program to release the file's lock before it
// gives up (Failure 3260, whose description says how long was waited). One setting for the
// process, made at start before the first database is opened; 5 seconds unless set. A timeout
// outside 0 to 2^31 - 1 milliseconds is taken as the nearest of the two.
inline constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};
void SetBusyTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds BusyTimeout();
// A wait as failures describe it: "5 seconds", "1 second", "250 milliseconds".
std::string DescribeBusyTimeout(std::chrono::milliseconds timeout);

// A walk over a collection by position. It asks the collection afresh at every step, so a
// collection changed during the walk (a table deleted and the collection refreshed) ends the walk
// early instead of leaving it on a stale item.
template <class Collection, class Item>
class PositionIterator {
 public:
  PositionIterator(const Collection* owner, int32_t index) : owner_(owner), index_(index) {}
  Item operator*() const { return owner_->Item(index_); }
  PositionIterator& operator++() {
    ++index_;
    return *this;
  }
  bool operator!=(const PositionIterator& end) const {
    (void)end;
    return index_ < owner_->Count();
  }

 private:
  const Collection* owner_;
  int32_t index_;
};

class Database {
 public:
  Database() = default;  // not open
  ~Database();
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;

  // Opens an existing database, shared and writable. Failure (source "DAO.Database"): 53 when
  // no file matches the path, 75 for a folder or a path on an unmapped drive, 70 for a
  // read-only file, 3343 for a file that is no SQLite database (empty, truncated, random bytes,
  // an Access/Jet file). Never creates a file.
  // The file's write lock is taken at the open and held while the database is open (waiting
  // at most BusyTimeout() for another process; then Failure 3260), and nothing stored in the
  // file runs (no triggers, an untrusted schema).
  static Database Open(std::string_view windows_path);
  // Opens an existing database for reading only: no lock is held against other writers and a
  // read-only file is accepted. Failure as Open, but never 70 or 3260.
  static Database OpenReadOnly(std::string_view windows_path);
  // Opens an existing database to work on without ever saving: everything done through it, and
  // through every other handle opened on the same file while it is open, is seen by those
  // handles and thrown away when the last of them goes, so the file keeps every byte it had.
  // Failure as Open.
  static Database OpenScratch(std::string_view windows_path);
  // Makes a new database in the file `host_file`, which must be missing or empty, and opens it as
  // Open does. The new database is saved by Close alone, whole: the file is then a database, also
  // when no table was made in it. When the database goes without Close (a failure on the way),
  // nothing of it is saved and the file stays empty. Unlike every other path of the layer this
  // one is a host path: the Access converter is given host paths, and not every host path has a
  // Windows form that leads back to it. Failure (source "DAO.Database"): 58 for a file that holds
  // anything, 75 (or the errno's failure) when it cannot be looked at, made or written.
  static Database CreateNew(const std::filesystem::path& host_file);

  bool IsOpen() const { return conn_ != nullptr; }
  // The path it was opened with.
  const std::string& Name() const;

  // Saves pending writes and closes. Closing a closed database does nothing. When the save
  // fails, the writes since the last save are lost and Failure is thrown; the database is closed
  // all the same.
  void Close();
  // Gives back the memory of the pages held in the page cache unchanged (read pages); they are
  // read from the file again when needed. Changed pages stay until they are saved.
  void ReleaseReadPages() const;

  // The tables of the database (SQLite's own tables left out), read at this call.
  TableDefCollection TableDefs() const;
  // A new, empty table definition, not yet stored: give it fields, then TableDefs().Append it.
  TableDef CreateTableDef(std::string name) const;

  // A recordset over a table (when the text names one, letter case ignored) or over the rows an
  // SQL text selects. A table gives all rows in stored order, a query its rows in the query's
  // order. Both can be changed through Edit and AddNew when every row stands for one table row;
  // other queries (joins, DISTINCT, GROUP BY, computed columns) are read-only.
  // Failure: 3011 when the text is neither a table nor a query, 3075 (or 3011 for an unknown
  // table) when the query is wrong.
  Recordset OpenRecordset(std::string_view table_or_sql) const;

  // A pass over the rows of a table or an SQL text in one go (see row_access.h). Failure as
  // OpenRecordset.
  RowReader ReadRows(std::string_view table_or_sql) const;
  // Changes the named columns (letter case ignored) of a table's rows by row id, through one
  // prepared statement (see row_access.h). Failure 3011 when there is no such table, 3265 when it
  // has no column of a name.
  RowUpdater UpdateRows(std::string_view table, const std::vector<std::string>& columns) const;
  // Adds rows to a table (letter case ignored) through prepared INSERTs (see row_access.h).
  // Failure 3011 when there is no such table, 3027 for a table without row ids, which a
  // recordset cannot add rows to either.
  RowInserter InsertRows(std::string_view table) const;
  // How SQLite compares a table's column with a value: its declared type as written (which gives
  // the column its affinity) and the name of its collating sequence ("BINARY", "NOCASE" ...).
  // For code that must select exactly the rows a query would. Failure 3265 when the table has no
  // column of that name.
  struct ColumnComparison {
    std::string declared_type;
    std::string collation;
  };
  ColumnComparison CompareRules(std::string_view table, std::string_view column) const;

  // Runs a statement that selects nothing (CREATE INDEX, DROP INDEX, UPDATE ...), written in the
  // program's dialect, inside the open transaction. Failure 3075 (or 3011 for an unknown table)
  // when SQLite refuses it; a failed statement changes nothing.
  void Execute(std::string_view sql) const;

 private:
  explicit Database(std::shared_ptr<detail::Connection> conn) : conn_(std::move(conn)) {}
  std::shared_ptr<detail::Connection> live(const char* source) const;

  std::shared_ptr<detail::Connection> conn_;
};

// Puts a copy of the database `from` in place of the file `to`: the whole committed content,
// written through the platform's atomic replacement (a temporary file renamed over the target).
// The file is copied a piece at a time while a read lock keeps other programs from changing it;
// a database in write-ahead-log mode is read whole through SQLite instead, so that the pages
// still held in the log are carried too. Either way the copy is the database's pages byte for
// byte. Failure as Database::OpenReadOnly for `from`, as write_file_atomic for `to`; `to` then
// stays as it was. kCreateNew writes a new file only (platform/file_io.h).
void CopyDatabaseFile(std::string_view from, std::string_view to,
                      quendrel::WriteTarget target = quendrel::WriteTarget::kReplace);

class TableDefCollection {
 public:
  int32_t Count() const { return static_cast<int32_t>(names_.size()); }
  // By position from 0, or by name (letter case ignored). Failure 3265 when there is none.
  TableDef Item(int32_t index) const;
  TableDef Item(std::string_view name) const;
  TableDef operator[](int32_t index) const;
  TableDef operator[](std::string_view name) const;

  // Stores a new table definition as a table. Failure 3010 when a table of that name (letter
  // case ignored) exists or the definition is stored already, 3264 when it has no fields.
  void Append(const TableDef& def);
  // Drops a table. Failure 3265 when there is none of that name.
  void Delete(std::string_view name);
  // Reads the list of tables again.
  void Refresh();

  PositionIterator<TableDefCollection, TableDef> begin() const { return {this, 0}; }
  PositionIterator<TableDefCollection, TableDef> end() const { return {this, Count()}; }

 private:
  friend class Database;
  explicit TableDefCollection(std::shared_ptr<detail::Connection> conn);

  std::shared_ptr<detail::Connection> conn_;
  std::vector<std::string> names_;
};

// A table's definition: either a stored table, or a new one being put together.
class TableDef {
 public:
  const std::string& Name() const;
  // The table's fields in column order. A stored table's are read at this call.
  FieldCollection Fields() const;
  // A new field for this or another definition. `size` counts characters for Text (0 means the
  // default 50) and is ignored for the other kinds. Failure 5 for a Text size outside 1..255.
  Field CreateField(std::string name, FieldType type, int32_t size = 0) const;
  bool IsStored() const;

 private:
  friend class Database;
  friend class TableDefCollection;
  explicit TableDef(std::shared_ptr<detail::TableDefState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::TableDefState> state_;
};

class FieldCollection {
 public:
  int32_t Count() const;
  // By position from 0 (column order), or by name (letter case ignored). Failure 3265 when
  // there is none.
  Field Item(int32_t index) const;
  Field Item(std::string_view name) const;
  Field operator[](int32_t index) const;
  Field operator[](std::string_view name) const;

  // Adds a field to a table definition: to a new one in memory, to a stored table as a new
  // column. Failure 3191 when the table has a field of that name (letter case ignored), 3219 for
  // a recordset's fields.
  void Append(const Field& field);
  // Reads a stored table's fields again.
  void Refresh();

  PositionIterator<FieldCollection, Field> begin() const { return {this, 0}; }
  PositionIterator<FieldCollection, Field> end() const { return {this, Count()}; }

 private:
  friend class TableDef;
  friend class Recordset;
  FieldCollection() = default;

  // The fields: a table definition's as read, or the recordset's own.
  const std::vector<std::shared_ptr<detail::FieldDef>>& defs() const;

  std::shared_ptr<detail::TableDefState> table_;         // fields of a table definition, or
  std::shared_ptr<detail::RecordsetState> rs_;           // fields of a recordset
  std::vector<std::shared_ptr<detail::FieldDef>> defs_;  // a table definition's
};

// A field of a table definition or of a recordset.
class Field {
 public:
  const std::string& Name() const;
  // Renames the field; for a stored table's field this renames the table's column.
  // Failure 3191 when the table has another field of that name, 3219 for a recordset's field.
  void SetName(std::string name);
  FieldType Type() const;
  int32_t Size() const;

  // The field's value in the recordset's current row (or in the row being added or edited).
  // Failure 3021 when there is no current row, 3219 for a table definition's field.
  Variant Value() const;
  // Sets the value in the row being added or edited (AddNew or Edit first). The value is made
  // to fit the field's kind: Failure 13 when it cannot, 6 when a number does not fit, 3163 when
  // a text is too long, 3020 without AddNew or Edit, 3027 when the recordset is read-only.
  void SetValue(const Variant& value);

  // "Name" (text), "Type" (the type code, a whole number), "Size" (whole number) or "Value";
  // letter case ignored. Failure 3270 for any other name.
  Variant Property(std::string_view name) const;

 private:
  friend class TableDef;
  friend class FieldCollection;
  Field() = default;

  std::shared_ptr<detail::FieldDef> def_;
  std::shared_ptr<detail::TableDefState> table_;  // set for a table definition's field
  std::shared_ptr<detail::RecordsetState> rs_;    // set for a recordset's field
  int32_t index_ = -1;                            // position in the recordset
};

}  // namespace dblayer
