// Database fixtures for tests, built from short readable descriptions.
//
//   make_database(drives.host("C:\\HMI\\Quendrel\\Quendrel_Source.mdb"), {
//       source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
//       Table{"Source_PRESET_DEFS", {{"ID", "LONG"}, {"part", "LONG"}, {"var_name", "TEXT(50)"}},
//             {{"1", "1", "Speed"}, {"2", "1", std::nullopt}}},
//   });
//   EXPECT_EQ(read_rows(path, "Source_PRESET_DEFS"), (Rows{{"1", "1", "Speed"}, ...}));
//
// Columns take Access-style type names ("TEXT(50)", "LONG", "SHORT", "DOUBLE", "YESNO",
// "DATETIME", "MEMO" ...) and are declared exactly as the database layer declares them. Cells are
// texts, converted to the column's kind as writing them into the field would ("12" into LONG is
// the number 12, "True" into YESNO yes, "2024-01-31 08:00:00" into DATETIME a date);
// std::nullopt is an empty (null) value.
//
// Everything here goes straight to SQLite, not through the layer under test; failures throw
// std::runtime_error (or the layer's Failure for a cell that does not fit its column).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dblayer/database.h"

struct sqlite3;

namespace testing_support {

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;
using Rows = std::vector<Row>;

struct Column {
  std::string name;
  std::string type;  // Access-style type name
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  Rows rows;
};

// Writes a new database file holding these tables (an existing file is replaced). A database
// without tables is still a valid, non-empty SQLite file.
void make_database(const std::filesystem::path& host_path, const std::vector<Table>& tables);

// Runs SQL as it is, through plain SQLite; creates the file when it does not exist.
void exec_sql(const std::filesystem::path& host_path, const std::string& sql);

// The rows of a table (in stored order) or of a query (plain SQLite syntax), each value as the
// layer would deliver it for its column, as text (Variant::as_text): numbers in decimal, yes/no
// as "True"/"False", dates "YYYY-MM-DD[ HH:MM:SS]"; std::nullopt for an empty value.
Rows read_rows(const std::filesystem::path& host_path, const std::string& table_or_sql);

// Overwrites the root page of an index with 0xFF bytes, as a failing disk might leave it: the
// table still reads in stored order, while a query that goes through the index fails ("database
// disk image is malformed").
void damage_index(const std::filesystem::path& host_path, const std::string& index);

// A table's columns with their declared types, in column order.
std::vector<Column> read_columns(const std::filesystem::path& host_path, const std::string& table);

// The standard preset-table columns (ID, machine_type, type, part, var_name, category_id,
// isBitArray, offset_or_bitno, text, page_name, abs_min, abs_max, min, max, pass) with usual
// types.
std::vector<Column> preset_columns();

// A row of the standard preset columns: the ten leading cells (ID to page_name) as given, then the
// five carried-over values written as "abs_min,abs_max,min,max,pass".
Row preset_row(Row leading, const std::string& values);

// Source_DEFS with the columns System, Var_Name, Part and these rows.
Table source_defs(Rows rows);
// A preset table (Source_PRESET_DEFS or PRESET_DEFS) with the standard columns and these rows.
Table preset_table(std::string name, Rows rows);

// Another program's connection to a database file, as a sqlite3 shell would hold it: what it
// runs, and the locks and transactions it opens, are its own until it goes.
class OtherConnection {
 public:
  explicit OtherConnection(const std::filesystem::path& file);
  ~OtherConnection();
  OtherConnection(const OtherConnection&) = delete;
  OtherConnection& operator=(const OtherConnection&) = delete;

  // Runs the statements; SQLite's result code.
  int exec(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

// While it lives, databases opened in this process wait only a moment for another program to
// release its lock, so that a test of a held file does not wait out the program's 5 seconds.
class ShortBusyTimeout {
 public:
  static constexpr std::chrono::milliseconds kTimeout{200};
  ShortBusyTimeout() : previous_(dblayer::BusyTimeout()) { dblayer::SetBusyTimeout(kTimeout); }
  ~ShortBusyTimeout() { dblayer::SetBusyTimeout(previous_); }
  ShortBusyTimeout(const ShortBusyTimeout&) = delete;
  ShortBusyTimeout& operator=(const ShortBusyTimeout&) = delete;

 private:
  std::chrono::milliseconds previous_;
};

}  // namespace testing_support
