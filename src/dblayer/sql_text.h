// The one place where the program's query texts become SQLite's.
//
// The program writes its queries the way its original database engine read them:
//   SELECT PRESET_DEFS.* From PRESET_DEFS WHERE (((PRESET_DEFS.Var_Name)="M1.Speed"));
// In that dialect a double-quoted text is always a string literal, even when it spells a column
// name, and a doubled quote inside it stands for one quote character; text comparisons ignore
// letter case; "&" joins texts; [name] quotes a name; one trailing ";" may end the statement.
// translate_query rewrites exactly these points and leaves everything else as written (the other
// rewritings below serve the recordsets: a query's row ids selected with or instead of its
// fields):
//   "..."   ->  '...' COLLATE NOCASE   (quotes escaped for SQLite)
//   '...'   ->  '...' COLLATE NOCASE
//   [name]  ->  "name"
//   &       ->  ||
//   a final ";" (and blanks) is dropped
// The COLLATE on each literal makes every comparison with it ignore ASCII letter case, whatever
// the column's own declaration says.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/variant.h"

namespace dblayer {

struct TranslatedQuery {
  std::string text;  // the SQLite text
  // The same query with the literals of its conditions (WHERE, ON, HAVING: quoted texts and
  // whole numbers) taken out as parameters ?1, ?2 ..., and their values in that order. Queries
  // that differ only in those values share one shape, so one prepared statement serves them
  // all. The result columns (names, types) are those of `text`. Empty for a query that is no
  // SELECT or that has parameters of its own.
  std::string shape;
  std::vector<Variant> parameters;
  bool is_select = false;  // starts with SELECT
  // A single SELECT whose rows each stand for one table row: no DISTINCT, GROUP BY, HAVING or
  // compound (UNION ...) at the top level. Only such a query can be updatable.
  bool row_per_table_row = false;
  size_t after_select = 0;  // offset in `text` just after the leading SELECT [ALL]
};

// Translates one query. Throws Failure 3075 (source "DAO.Database") for an unterminated literal
// or [name], 3142 for text after the statement's end (a second statement).
TranslatedQuery translate_query(std::string_view access_sql);

// The query (its text or its shape) with each row's id selected first: "SELECT _rowid_, ...".
// `after_select` is TranslatedQuery::after_select. For a query whose rows each stand for one
// table row, so that the row can be read again and written by its id.
std::string with_rowid_first(const std::string& form, size_t after_select);

// The query (its text or its shape) selecting each row's id alone, for a query that sorts: it
// selects the same rows in the same order (the engine sorts stably, in the order it reads the
// table), while its sort carries no more than the ids. Only for a select list of all columns
// ("*" or "T.*"), so that the order names columns as the table does, and an order that names no
// column by its number; nullopt otherwise.
std::optional<std::string> rowid_only_form(const std::string& form, size_t after_select);

// A table's name or a query as a caller gives it, without the blanks around it and a closing
// ";".
std::string_view trim_source(std::string_view text);

// "name" with embedded quotes doubled, for names put into generated SQL.
std::string quote_identifier(std::string_view name);

// A value as a double-quoted literal of the program's own queries, its double quotes doubled:
// the value then stands for itself and can never change what the query selects.
inline std::string quoted_literal(std::string_view value) { return quote_identifier(value); }

}  // namespace dblayer
