#include "presetdb/component_lookups.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/guard.h"
#include "dblayer/database.h"
#include "dblayer/failure_sources.h"
#include "dblayer/field_type.h"
#include "dblayer/sql_text.h"
#include "platform/codepage.h"
#include "platform/win_path.h"
#include "presetdb/preset_tables.h"
#include "presetdb/takeover_report.h"
#include "presetdb/text_key_index.h"
#include "settings/file_locations.h"

namespace {

using dblayer::Database;
using dblayer::Recordset;
using presetdb::kVarNameColumn;

bool component_out_of_reach = false;
std::string held_component;  // the path of the component database the run holds; "" for none
// The names a session switched in memory while the component database was held.
presetdb::SwitchedNames switched_in_memory;

// The component database's path when a file matches it, else "". A failed lookup is reported and
// the file counts as present, as in every existence test of the program.
std::string existing_component_database(Guard& guard) {
  if (component_out_of_reach) return "";
  std::string path;
  guard.step([&] { path = GetPathOCXMDB(); });
  if (path.empty()) return "";
  bool exists = true;
  guard.step([&] { exists = quendrel::is_ordinary_file(path); });
  return exists ? path : "";
}

// `text` in ASCII upper case, written into `out`, whose room serves call after call.
void upper_into(std::string& out, std::string_view text) {
  out.assign(text);
  for (char& c : out) c = quendrel::ascii_upper(c);
}

// The old rows named `search` (letter case ignored by the database).
std::string rows_named_query(const std::string& search) {
  return "SELECT PRESET_DEFS.* From PRESET_DEFS WHERE (((PRESET_DEFS.Var_Name)=" +
         dblayer::quoted_literal(search) + "))";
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
    if (store_name(guard, rs, names.write)) presetdb::RecordNameSwitch(names.search, names.write);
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

void SetComponentDatabaseOutOfReach(bool out_of_reach) { component_out_of_reach = out_of_reach; }

void SetComponentDatabaseHeld(const std::string& path) {
  held_component = path;
  switched_in_memory = presetdb::SwitchedNames();
}

presetdb::SwitchedNames TakeSwitchedNames() { return std::exchange(switched_in_memory, {}); }

namespace presetdb {

SwitchedNames::SwitchedNames() { old_names_.Link(); }

std::optional<std::string_view> SwitchedNames::Find(const dblayer::Variant& var_name) const {
  if (Empty() || var_name.is_null()) return std::nullopt;
  if (var_name.is_text()) {
    upper_into(key_, var_name.text());
  } else {
    upper_into(key_, var_name.as_text());
  }
  std::optional<uint32_t> entry = old_names_.First(key_);
  if (!entry) return std::nullopt;
  return names_.Text(name_row_[*entry], 0);
}

size_t SwitchedNames::Set(std::string_view old_name, std::string_view name) {
  upper_into(key_, old_name);
  if (std::optional<uint32_t> entry = old_names_.First(key_)) {
    SetAgain(*entry, name);
    return *entry;
  }
  old_names_.Add(key_);
  names_.AppendText(name);
  name_row_.push_back(static_cast<uint32_t>(names_.Rows() - 1));
  return name_row_.size() - 1;
}

void SwitchedNames::SetAgain(size_t entry, std::string_view name) {
  names_.AppendText(name);
  name_row_[entry] = static_cast<uint32_t>(names_.Rows() - 1);
}

}  // namespace presetdb

// ---- CategorieNachCategoryID ----

void CategorieNachCategoryID() {
  Guard guard("CategorieNachCategoryID");
  std::string path = existing_component_database(guard);
  if (path.empty()) return;

  Database db;
  if (!guard.step([&] { db = Database::Open(path); })) return;

  std::optional<dblayer::FieldCollection> fields;
  guard.step([&] { fields.emplace(db.TableDefs()[presetdb::kPresetDefsTable].Fields()); });
  if (fields) {
    for (dblayer::Field field : *fields) {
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

  // The row ids of PRESET_DEFS in row-id order, read in one pass when the session opens, and
  // the rows' upper-cased names by position, so that the rows a query by name would select are
  // found in the order it would deliver them. Rows without a name are found by no name: no
  // query by name selects them. Renames go to the rows by their ids
  // through one statement. Without an index (no such table, a var_name that is no text column)
  // each call runs its query over the whole table.
  bool indexed = false;
  std::vector<int64_t> row_ids;
  presetdb::TextKeyIndex names;
  dblayer::RowUpdater rename;

  // In memory (the component database is held and every name that fits the column can go into
  // any row), a rename is the check that the name fits, as the column would check it, and the
  // switched names go to switched_in_memory by the rows' old names: per position the entry of
  // its old name there (kNotSwitched before the row's first switch). During a call, the entries
  // of the old names given the call's name so far.
  static constexpr uint32_t kNotSwitched = UINT32_MAX;
  bool in_memory = false;
  dblayer::ColumnKind name_kind;
  std::string name_field;
  std::vector<uint32_t> old_name_of;
  uint32_t first_switched = kNotSwitched;
  std::vector<uint32_t> switched_again;

  // What each call of the session works with, kept from call to call for its room: the guard its
  // failures are reported under, both names in upper case, the positions found and the name
  // written.
  Guard guard{"VarNameInQuelleErsetzen"};
  std::string search_key;
  std::string write_key;
  std::vector<uint32_t> found;
  dblayer::Variant written;

  void open();
  void build_index();
  bool switch_in_memory();
  void switch_rows(Guard& guard, const Switch& switch_names);
  bool store_at(Guard& guard, size_t position, const Switch& switch_names);
  void note_switched(uint32_t position, const std::string& name);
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
  state->rename = dblayer::RowUpdater();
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
    rename = dblayer::RowUpdater();
    row_ids.clear();
    names = presetdb::TextKeyIndex();
  }
}

void ComponentDatabaseSession::State::build_index() {
  dblayer::RowReader rows = db.ReadRows(
      "SELECT PRESET_DEFS._rowid_, PRESET_DEFS.Var_Name From PRESET_DEFS "
      "ORDER BY PRESET_DEFS._rowid_");
  // Only a text column compares as text; any other kind is left to the database's query.
  dblayer::FieldType type = rows.ColumnType(1);
  if (type != dblayer::FieldType::Text && type != dblayer::FieldType::Memo) return;
  // Positions are 32-bit numbers: a larger table is left to the query.
  constexpr size_t kMostRows = presetdb::TextKeyIndex::kMostPositions;
  std::string key;  // each name in upper case, in the same room
  while (rows.Next()) {
    if (row_ids.size() == kMostRows) return;
    row_ids.push_back(rows.Value(0).as_whole());
    if (std::optional<std::string_view> text = rows.Text(1)) {
      upper_into(key, *text);
      names.Add(key);
      continue;
    }
    dblayer::Variant value = rows.Value(1);
    if (value.is_null()) {
      names.Add(std::nullopt);
    } else {
      names.Add(quendrel::ascii_upper(value.as_text()));
    }
  }
  names.Link();
  in_memory = switch_in_memory();
  if (in_memory) {
    old_name_of.assign(row_ids.size(), kNotSwitched);
  } else {
    rename = db.UpdateRows(presetdb::kPresetDefsTable, {kVarNameColumn});
  }
  indexed = true;
}

// Whether the renames can stay in memory: the database is held (nothing written to it is ever
// saved) and no unique index, CHECK constraint, generated column or enforced foreign key of
// PRESET_DEFS can refuse a name that fits the column, so that the check of its length is all the
// database would do. A table that cannot be looked at is renamed in the database.
bool ComponentDatabaseSession::State::switch_in_memory() {
  if (held_component.empty() || path != held_component) return false;
  const std::string table = "'" + std::string(presetdb::kPresetDefsTable) + "'";
  auto first_value = [&](const std::string& sql) {
    dblayer::RowReader rows = db.ReadRows(sql);
    return rows.Next() ? rows.Value(0) : dblayer::Variant();
  };
  try {
    const std::string declared =
        quendrel::ascii_upper(first_value("SELECT sql FROM sqlite_schema WHERE type = 'table' "
                                          "AND name = " +
                                          table + " COLLATE NOCASE")
                                  .as_text());
    if (!declared.starts_with("CREATE TABLE") || declared.find("CHECK") != std::string::npos)
      return false;
    if (first_value("SELECT count(*) FROM pragma_index_list(" + table + ") WHERE \"unique\"")
            .as_whole() != 0)
      return false;
    if (first_value("SELECT count(*) FROM pragma_table_xinfo(" + table + ") WHERE hidden IN (2, 3)")
            .as_whole() != 0)
      return false;
    // Foreign keys are not enforced on the program's connections; were they, a key could refuse.
    if (first_value("SELECT * FROM pragma_foreign_keys").as_whole() != 0) return false;
    dblayer::Field field = db.TableDefs()[presetdb::kPresetDefsTable].Fields()[kVarNameColumn];
    name_kind = {field.Type(), field.Size()};
    name_field = field.Name();
  } catch (const std::exception&) {
    return false;
  }
  return dblayer::takes_text_as_is(name_kind);
}

// Gives the row at a position the name, as an edit of the row through the query would. Returns
// true when the row was stored; a failure is reported and the row keeps its name.
bool ComponentDatabaseSession::State::store_at(Guard& guard, size_t position,
                                               const Switch& switch_names) {
  return guard.step([&] {
    if (in_memory) {
      dblayer::check_text_fits(switch_names.write, name_kind, name_field, dblayer::kSourceField);
      return;
    }
    written.set_text(switch_names.write);
    rename.Update(row_ids[position], std::span<const dblayer::Variant>(&written, 1));
  });
}

// A row renamed in memory: the rows of its old name are named `name` now, said once per old name
// and call. A row switched for the first time still has its old name, the one searched for.
void ComponentDatabaseSession::State::note_switched(uint32_t position, const std::string& name) {
  uint32_t& entry = old_name_of[position];
  if (entry == kNotSwitched) {
    if (first_switched == kNotSwitched)
      first_switched = static_cast<uint32_t>(switched_in_memory.Set(search_key, name));
    entry = first_switched;
    return;
  }
  if (std::find(switched_again.begin(), switched_again.end(), entry) != switched_again.end())
    return;
  switched_again.push_back(entry);
  switched_in_memory.SetAgain(entry, name);
}

// The rows the query would select, found by the index, in row order as the query delivers them.
void ComponentDatabaseSession::State::switch_rows(Guard& guard, const Switch& switch_names) {
  if (!indexed) {
    switch_rows_in(guard, db, switch_names);
    return;
  }
  upper_into(write_key, switch_names.write);
  upper_into(search_key, switch_names.search);
  names.Named(search_key, found);
  first_switched = kNotSwitched;
  switched_again.clear();
  for (uint32_t position : found) {
    if (!store_at(guard, position, switch_names)) continue;
    if (in_memory) note_switched(position, switch_names.write);
    names.Rename(position, write_key);
    presetdb::RecordNameSwitch(switch_names.search, switch_names.write);
  }
}

// ---- VarNameInQuelleErsetzen ----

void VarNameInQuelleErsetzen(const std::string& name0, const std::string& name1) {
  Switch names = switch_for_system(name0, name1);
  // An empty search name comes from a naming system without a pattern for the row's part: it
  // names no variable, and the old rows it would select are the nameless ones of other presets,
  // whose values the new name would carry into this preset.
  if (names.search.empty()) return;
  ComponentDatabaseSession::State* session = active_session;
  if (session == nullptr) {
    Guard guard("VarNameInQuelleErsetzen");
    const std::string path = existing_component_database(guard);
    if (!path.empty()) switch_rows_in_file(guard, path, names);
    return;
  }

  // A session looks for the file once and switches through its one open database.
  Guard& guard = session->guard;
  if (!session->located) {
    session->path = existing_component_database(guard);
    session->located = true;
  }
  if (session->path.empty()) return;
  if (!session->open_tried) session->open();
  if (!session->db.IsOpen()) {
    switch_rows_in_file(guard, session->path, names);
    return;
  }
  session->switch_rows(guard, names);
}
