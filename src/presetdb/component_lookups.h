// Bringing the existing component database into line with the rows being generated, before its
// values are taken over: the old category column name, and the variable names of the other
// naming system. Both work on the component database file (GetPathOCXMDB) and do nothing when it
// does not exist. Each reports its failures under its own name and goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/row_buffer.h"
#include "dblayer/variant.h"
#include "presetdb/text_key_index.h"

// Renames a column CATEGORIE (any letter case) of the component database's PRESET_DEFS to
// "category_id", keeping its values. A missing PRESET_DEFS, or a CATEGORIE beside an existing
// category_id, is a reported failure and changes nothing.
void CategorieNachCategoryID();

// Switches the component database's rows named the other system's way to the project's naming:
// for SystemIndex 0 rows whose var_name equals name1 get name0; for 1 rows named name0 get name1.
// The names are compared without regard to letter case. An empty search name switches nothing:
// the old rows without a name belong to other presets. The search text is put into the query
// with its double quotes doubled, so a name holding a quote matches exactly the rows of that
// name. On its own, each call opens the component database, switches the rows and closes it
// again; inside a ComponentDatabaseSession the calls share one open database.
void VarNameInQuelleErsetzen(const std::string& name0, const std::string& name1);

// Puts the component database out of reach of both procedures for the rest of the run, or back
// within reach. The preparation does so when it could not open the component database (another
// program holds it, the file is damaged) and has reported why: both procedures then leave the
// file alone as they leave a missing one, instead of failing on it once per generated row.
void SetComponentDatabaseOutOfReach(bool out_of_reach);

// Tells both procedures that the run holds the component database at `path` open for its
// takeover and throws every change made to it away (Database::OpenScratch), or, with "", that it
// no longer holds one. While it is held, a session on that path gives the old rows their new
// names in memory where the table lets every name that fits its column in (no unique index,
// CHECK constraint or generated column), instead of changing pages that are never saved: the
// takeover reads the old rows with the names switched (TakeSwitchedNames). Setting it either way
// forgets the names switched before.
void SetComponentDatabaseHeld(const std::string& path);

namespace presetdb {

// The names the switch gave in memory: every old row whose var_name was a name (ASCII letter case
// ignored) has now the name it was given, exactly as written. A row keeps one old name for all
// its switches, so the rows of one old name always share their new one.
class SwitchedNames {
 public:
  SwitchedNames();
  bool Empty() const { return name_row_.empty(); }
  // The name now given to the rows whose var_name is `var_name`; nothing when they kept theirs.
  // A value that is no text is looked for by its text; an empty value (null) is never switched.
  // The view lasts as long as this object.
  std::optional<std::string_view> Find(const dblayer::Variant& var_name) const;
  // The rows of the old name `old_name` are named `name` from now on. Returns the entry of the
  // old name for SetAgain.
  size_t Set(std::string_view old_name, std::string_view name);
  // The rows of the old name of an entry Set returned are named `name` from now on.
  void SetAgain(size_t entry, std::string_view name);

 private:
  // The old names in upper case, each an entry (a position of the index); per entry the row of
  // `names_` that holds its name now (a later name is a row added after the others).
  TextKeyIndex old_names_;
  dblayer::RowBuffer names_{1};
  std::vector<uint32_t> name_row_;
  mutable std::string key_;  // a name in upper case, kept for its room
};

}  // namespace presetdb

// The names switched in memory while the component database was held, handed over once: later
// calls give none until a session switches names again.
presetdb::SwitchedNames TakeSwitchedNames();

// Keeps the component database open across the many VarNameInQuelleErsetzen calls of one
// generation (one per generated row), so that they cost a lookup in memory instead of an open,
// a query over the whole table and a close each. The files, the log lines and the reports are
// the same as without it.
//
//   ComponentDatabaseSession session;   // VarNameInQuelleErsetzen now works through it
//   ... VarNameInQuelleErsetzen(name0, name1) once per row ...
//   session.close();                    // saves; a failed save is reported
//
// Nothing is opened until the first call needs the database. While it is open the session keeps
// the row ids of PRESET_DEFS by their var_name (letter case ignored), read in one pass, so a call
// finds the rows its query would select in memory and renames them by row id. Only one session is
// active at a time; one made while another is active does nothing.
class ComponentDatabaseSession {
 public:
  ComponentDatabaseSession();
  // Closes like close(), without reporting.
  ~ComponentDatabaseSession();
  ComponentDatabaseSession(const ComponentDatabaseSession&) = delete;
  ComponentDatabaseSession& operator=(const ComponentDatabaseSession&) = delete;

  // Saves the changes and closes the database; a failed save is reported under
  // "VarNameInQuelleErsetzen", whose changes they are. Later calls of VarNameInQuelleErsetzen
  // work on their own again.
  void close();

  struct State;

 private:
  std::unique_ptr<State> state_;
};
