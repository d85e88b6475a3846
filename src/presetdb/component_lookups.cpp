#include "presetdb/component_lookups.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "errors/guard.h"
#include "platform/codepage.h"
#include "platform/win_path.h"
#include "presetdb/database.h"
#include "presetdb/preset_tables.h"
#include "settings/file_locations.h"

namespace {

using presetdb::Database;
using presetdb::Recordset;

constexpr const char* kVarNameColumn = "var_name";

// The component database's path when a file matches it, else "". A failed lookup is reported and
// the file counts as present, as in every existence test of the program.
std::string existing_component_database(Guard& guard) {
  std::string path;
  guard.step([&] { path = GetPathOCXMDB(); });
  if (path.empty()) return "";
  bool exists = true;
  guard.step([&] { exists = quendrel::is_ordinary_file(path); });
  return exists ? path : "";
}

// A text as a double-quoted literal of a query, its own double quotes doubled: a name holding a
// quote then stands for itself and cannot change what the query selects.
std::string quoted_literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The old rows named `search` (letter case ignored by the database).
std::string rows_named_query(const std::string& search) {
  return "SELECT PRESET_DEFS.* From PRESET_DEFS WHERE (((PRESET_DEFS.Var_Name)=" +
         quoted_literal(search) + "))";
}

// The direction of the switch: the name searched for and the name written.
struct Switch {
  const std::string& search;
  const std::string& write;
};

Switch switch_for_system(const std::string& name0, const std::string& name1) {
  // A "VISIWIN32" project (0) finds its rows under the "VISIWINSTUDIO" name and the other way
  // round.
  if (presetdb::SystemIndex == 0) return {name1, name0};
  return {name0, name1};
}

// Gives the current row of `rs` the name; a failure is reported and the row keeps its name.
bool store_name(Guard& guard, Recordset& rs, const std::string& name) {
  return guard.step([&] {
    rs.Edit();
    rs.Fields()[kVarNameColumn].SetValue(name);
    rs.Update();
  });
}

// Switches every row the query selects in an open database.
void switch_rows_in(Guard& guard, const Database& db, const Switch& names) {
  Recordset rs;
  if (!guard.step([&] { rs = db.OpenRecordset(rows_named_query(names.search)); })) return;
  while (!rs.Eof()) {
    store_name(guard, rs, names.write);
    if (!guard.step([&] { rs.MoveNext(); })) break;  // abandons a row whose store failed
  }
  rs.Close();
}

// The switch on its own: open, switch, close.
void switch_rows_in_file(Guard& guard, const std::string& path, const Switch& names) {
  Database db;
  if (!guard.step([&] { db = Database::Open(path); })) return;
  switch_rows_in(guard, db, names);
  guard.step([&] { db.Close(); });
}

}  // namespace

// ---- CategorieNachCategoryID ----

void CategorieNachCategoryID() {
  Guard guard("CategorieNachCategoryID");
  std::string path = existing_component_database(guard);
  if (path.empty()) return;

  Database db;
  if (!guard.step([&] { db = Database::Open(path); })) return;

  std::optional<presetdb::FieldCollection> fields;
  guard.step([&] { fields.emplace(db.TableDefs()[presetdb::kPresetDefsTable].Fields()); });
  if (fields) {
    for (presetdb::Field field : *fields) {
      // The database refuses the new name beside an existing category_id; then the column
      // keeps its old one.
      guard.step([&] {
        if (quendrel::iequals_ascii(field.Name(), presetdb::kOldCategoryColumn)) {
          field.SetName(presetdb::kCategoryColumn);
        }
      });
    }
  }
  guard.step([&] { db.Close(); });
}

// ---- ComponentDatabaseSession ----

struct ComponentDatabaseSession::State {
  // Settled by the first call: the component database does not change its place during a
  // session.
  bool located = false;
  std::string path;

  bool open_tried = false;
  Database db;

  // Row ids of PRESET_DEFS by upper-cased var_name, ascending; rows without a name are left
  // out, since no query by name selects them. Without an index (no such table, a var_name that
  // is no text column, no row ids) each call runs its query over the whole table.
  bool indexed = false;
  std::unordered_map<std::string, std::vector<int64_t>> rows_by_name;

  void open();
  void build_index();
  void switch_rows(Guard& guard, const Switch& names);
  void move_row(int64_t row, const std::string& from_key, const std::string& to_key);
};

namespace {
ComponentDatabaseSession::State* active_session = nullptr;
}  // namespace

ComponentDatabaseSession::ComponentDatabaseSession() {
  if (active_session != nullptr) return;
  state_ = std::make_unique<State>();
  active_session = state_.get();
}

ComponentDatabaseSession::~ComponentDatabaseSession() {
  if (state_ && active_session == state_.get()) active_session = nullptr;
}

void ComponentDatabaseSession::close() {
  if (!state_) return;
  std::unique_ptr<State> state = std::move(state_);
  if (active_session == state.get()) active_session = nullptr;
  if (state->db.IsOpen()) {
    Guard guard("VarNameInQuelleErsetzen");
    guard.step([&] { state->db.Close(); });
  }
}

// Nothing is reported here: when the database cannot be opened, each call goes its own way and
// reports what fails there, as it would without a session.
void ComponentDatabaseSession::State::open() {
  open_tried = true;
  try {
    db = Database::Open(path);
  } catch (const std::exception&) {
    return;
  }
  try {
    build_index();
  } catch (const std::exception&) {
    indexed = false;
    rows_by_name.clear();
  }
}

void ComponentDatabaseSession::State::build_index() {
  Recordset rs =
      db.OpenRecordset("SELECT PRESET_DEFS._rowid_, PRESET_DEFS.Var_Name From PRESET_DEFS");
  presetdb::Field id = rs.Fields()[0];
  presetdb::Field name = rs.Fields()[1];
  // Only a text column compares as text; any other kind is left to the database's query.
  if (name.Type() != presetdb::FieldType::Text && name.Type() != presetdb::FieldType::Memo) {
    return;
  }
  for (; !rs.Eof(); rs.MoveNext()) {
    presetdb::Variant value = name.Value();
    if (value.is_null()) continue;
    rows_by_name[quendrel::ascii_upper(value.as_text())].push_back(id.Value().as_whole());
  }
  for (auto& [key, rows] : rows_by_name) std::sort(rows.begin(), rows.end());
  indexed = true;
}

void ComponentDatabaseSession::State::move_row(int64_t row, const std::string& from_key,
                                                const std::string& to_key) {
  if (from_key == to_key) return;
  std::vector<int64_t>& from = rows_by_name[from_key];
  from.erase(std::remove(from.begin(), from.end(), row), from.end());
  std::vector<int64_t>& to = rows_by_name[to_key];
  to.insert(std::upper_bound(to.begin(), to.end(), row), row);
}

// The rows the query would select, found by the index and each confirmed by the database with
// the query itself restricted to that row; in row order, as the query would deliver them.
void ComponentDatabaseSession::State::switch_rows(Guard& guard, const Switch& names) {
  if (!indexed) {
    switch_rows_in(guard, db, names);
    return;
  }
  std::string search_key = quendrel::ascii_upper(names.search);
  auto found = rows_by_name.find(search_key);
  if (found == rows_by_name.end() || found->second.empty()) return;
  std::vector<int64_t> candidates = found->second;
  std::string write_key = quendrel::ascii_upper(names.write);
  std::string query = rows_named_query(names.search);
  for (int64_t row : candidates) {
    Recordset rs;
    if (!guard.step([&] {
          rs = db.OpenRecordset(query + " AND PRESET_DEFS._rowid_ = " + std::to_string(row));
        })) {
      return;  // the query itself fails: once per call, as without the index
    }
    if (rs.Eof()) continue;
    if (store_name(guard, rs, names.write)) move_row(row, search_key, write_key);
  }
}

// ---- VarNameInQuelleErsetzen ----

void VarNameInQuelleErsetzen(const std::string& name0, const std::string& name1) {
  Guard guard("VarNameInQuelleErsetzen");
  ComponentDatabaseSession::State* session = active_session;

  std::string path;
  if (session != nullptr && session->located) {
    path = session->path;
  } else {
    path = existing_component_database(guard);
    if (session != nullptr) {
      session->located = true;
      session->path = path;
    }
  }
  if (path.empty()) return;

  Switch names = switch_for_system(name0, name1);
  if (session == nullptr) {
    switch_rows_in_file(guard, path, names);
    return;
  }
  if (!session->open_tried) session->open();
  if (!session->db.IsOpen()) {
    switch_rows_in_file(guard, path, names);
    return;
  }
  session->switch_rows(guard, names);
}
