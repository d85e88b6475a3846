#include "presetdb/database_preparation.h"

#include <functional>
#include <optional>
#include <string>

#include "core/error_dispatch.h"
#include "core/guard.h"
#include "core/identity.h"
#include "core/logs.h"
#include "dblayer/access_convert.h"
#include "dblayer/database.h"
#include "platform/codepage.h"
#include "platform/file_io.h"
#include "platform/process_identity.h"
#include "platform/toolkit.h"
#include "platform/win_path.h"
#include "presetdb/additional_fields.h"
#include "presetdb/component_history.h"
#include "presetdb/component_lookups.h"
#include "presetdb/machine_copy_takeover.h"
#include "presetdb/preset_tables.h"
#include "presetdb/record_generation.h"
#include "settings/file_locations.h"
#include "settings/ini_access.h"
#include "settings/machine_list.h"

using dblayer::Database;
using dblayer::Recordset;

namespace {

struct RunPaths {
  std::string source;        // component source database; "" when missing
  std::string target;        // component database; given even when missing
  std::string hmi_ini;       // HMI configuration ini; "" when missing
  std::string machine_copy;  // machine copy; "" when missing
};

RunPaths get_paths(Guard& guard) {
  RunPaths paths;
  guard.step([&] { paths.source = GetPathSourceOCXMDB(); });
  guard.step([&] { paths.target = GetPathOCXMDB(); });
  guard.step([&] { paths.hmi_ini = GetZ4RConfigurationIniPath(); });
  guard.step([&] { paths.machine_copy = GetPathMachineCopyMDB(paths.hmi_ini); });
  return paths;
}

void set_system_index(Guard& guard) {
  guard.step([&] {
    presetdb::SystemIndex =
        IntegratedMode ? 0 : (LoadIniBoolean("Project", "VWStudio", ProgramIniPath, false) ? 1 : 0);
  });
}

// The notice of an integrated run whose save-and-restore folder holds no machine copy yet.
std::string no_machine_copy_text(const std::string& target) {
  return "Konnte die Datei:\"" + GetFileNameOnly(target) + "\" in der Vorlage nicht finden!" +
         "\r\n\r\n" + "Ist das Bild in der Vorlage noch nicht vorhanden (also neu)?" + "\r\n" +
         "Dann ist diese Meldung v\xC3\xB6llig normal und es wird eine neue Datei mit den " +
         "Standardwerten erzeugt.";
}

PreparationOutcome& outcome_of_run() {
  static PreparationOutcome outcome;
  return outcome;
}

// Puts new contents in place of the component database through the one replacement
// (presetdb/component_history.h), which keeps the file it replaces in the history first;
// `refused` says what does not happen when it cannot be kept.
void replace_with(const std::string& target, const std::function<void()>& put_in_place,
                  const std::string& refused) {
  const std::string kept = presetdb::ReplaceComponentDatabase(target, put_in_place, refused);
  if (!kept.empty()) outcome_of_run().kept_in_history.push_back(kept);
}

void check_machine_copy(const std::string& machine_copy, const std::string& target) {
  try {
    presetdb::CheckWholeDatabase(machine_copy, "The machine copy");
  } catch (const Failure& failure) {
    throw Failure(failure.number, failure.source,
                  failure.description + " It was not put in place of " + target + ".");
  }
}

// The conversions of a run check their result as the machine copy is checked, before it takes
// any place; `original` is the Access file the result was made from.
dblayer::ConvertOptions checked_conversion(const std::string& original) {
  dblayer::ConvertOptions options;
  options.check_result = [original](const std::string& converted) {
    try {
      presetdb::CheckReadsWhole(converted);
    } catch (const Failure& failure) {
      throw Failure(failure.number, failure.source,
                    "The database converted from the Access file " + original +
                        " cannot be used: " + failure.description + " Nothing was replaced.");
    }
  };
  return options;
}

// Projects made on Windows bring their databases as Access files. The run works on SQLite files
// only, so such a file is converted first; the error log says what was converted and where the
// original is, as a notice: a notice that cannot be written changes nothing of the run.
void note_conversion(const std::string& what) {
  try {
    LogError(what);
  } catch (const std::exception&) {
  }
}

// Converts the database at `path` when it is an Access file: the converted file takes its place
// and the original is kept beside it. False when the conversion failed (reported; the file is as
// it was).
bool convert_from_access(Guard& guard, const std::string& path) {
  if (path.empty()) return true;
  std::optional<std::string> kept;
  if (!guard.step([&] { kept = dblayer::convert_access_in_place(path, checked_conversion(path)); }))
    return false;
  if (kept) {
    note_conversion("Converted the Access database " + path + " into the program's database form;" +
                    " the Access original is kept as " + *kept + ".");
  }
  return true;
}

// In an integrated run the values come from the machine copy kept by the HMI's save-and-restore
// function: it is put in place of the component database before anything reads that.
void put_machine_copy_in_place(Guard& guard, const RunPaths& paths) {
  if (!IntegratedMode) return;
  bool present = false;
  guard.step([&] {
    present = !paths.machine_copy.empty() && quendrel::is_ordinary_file(paths.machine_copy);
  });
  if (!present) {
    guard.step([&] {
      quendrel::MessageBox box;
      box.text = no_machine_copy_text(paths.target);
      box.title = quendrel::program_file_name();
      box.buttons = quendrel::BoxButtons::Ok;
      box.icon = quendrel::BoxIcon::Information;
      quendrel::toolkit().show_message(box);
    });
    return;
  }
  bool converted = false;
  guard.step([&] {
    // The component database the machine copy replaces is kept first; when it cannot be kept,
    // the machine copy is not put in place.
    replace_with(
        paths.target,
        [&] {
          // An Access machine copy goes in converted; the save-and-restore folder keeps the
          // original.
          converted = dblayer::convert_access_into(paths.machine_copy, paths.target,
                                                   checked_conversion(paths.machine_copy));
          if (converted) return;
          check_machine_copy(paths.machine_copy, paths.target);
          dblayer::CopyDatabaseFile(paths.machine_copy, paths.target);
        },
        "the machine copy " + paths.machine_copy + " was not put in its place");
  });
  if (converted) {
    note_conversion("Converted the Access machine copy " + paths.machine_copy + " into " +
                    paths.target + "; the Access original stays at " + paths.machine_copy + ".");
  }
}

// A pattern row that cannot be read leaves the plain template name as the part-1 pattern of
// both systems.
void fall_back_to_plain_names() {
  presetdb::VarNamePatterns.set(0, 1, presetdb::kVarNamePlaceholder);
  presetdb::VarNamePatterns.set(1, 1, presetdb::kVarNamePlaceholder);
}

void load_var_name_patterns(Guard& guard, const std::string& source) {
  presetdb::VarNamePatterns.clear();
  Database db;
  Recordset rows;
  bool opened = guard.step([&] {
    db = Database::Open(source);
    rows = db.OpenRecordset(presetdb::kSourceDefsTable);
  });
  if (!opened) {
    fall_back_to_plain_names();
    return;
  }
  for (bool more = !rows.Eof(); more;
       more = guard.step_unreported([&] { rows.MoveNext(); }) && !rows.Eof()) {
    bool read = guard.step_unreported([&] {
      dblayer::FieldCollection fields = rows.Fields();
      dblayer::Variant system = fields[presetdb::kDefsSystemColumn].Value();
      std::string name = quendrel::ascii_upper(system.as_text());
      for (int index = 0; index < 2; ++index) {
        if (name != presetdb::kSystemNames[index]) continue;
        dblayer::Variant pattern = fields[presetdb::kDefsVarNameColumn].Value();
        if (pattern.is_null())
          throw Failure(errnum::kInvalidUseOfNull, quendrel::program_file_name(),
                        "Invalid use of Null");
        presetdb::VarNamePatterns.set(index, fields[presetdb::kDefsPartColumn].Value().as_whole(),
                                      pattern.as_text());
      }
    });
    if (!read) fall_back_to_plain_names();
  }
  guard.step_unreported([&] { rows.Close(); });
  guard.step([&] { db.Close(); });
}

// PRESET_DEFS is thrown away and made anew as a column-by-column copy of Source_PRESET_DEFS:
// names, types and sizes, nothing else.
void rebuild_preset_table(Guard& guard, const Database& db) {
  guard.step([&] {
    dblayer::TableDefCollection tables = db.TableDefs();
    for (int32_t i = 0; i < tables.Count(); ++i) {
      if (tables[i].Name() == presetdb::kPresetDefsTable) {
        tables.Delete(presetdb::kPresetDefsTable);
        tables.Refresh();
        break;
      }
    }
  });
  std::optional<dblayer::TableDef> def;
  guard.step([&] { def = db.CreateTableDef(presetdb::kPresetDefsTable); });
  if (!def) return;
  guard.step([&] {
    dblayer::TableDef source = db.TableDefs()[presetdb::kSourcePresetDefsTable];
    for (const dblayer::Field& column : source.Fields()) {
      def->Fields().Append(def->CreateField(column.Name(), column.Type(), column.Size()));
    }
  });
  guard.step([&] {
    dblayer::TableDefCollection tables = db.TableDefs();
    tables.Append(*def);
    tables.Refresh();
  });
}

bool has_preset_table(const Database& db) {
  for (const dblayer::TableDef& table : db.TableDefs()) {
    if (table.Name() == presetdb::kPresetDefsTable) return true;
  }
  return false;
}

// The component database as the run found it (in an integrated run: as the machine copy put it
// there), held open from before the first change until the takeover has read its old rows. Every
// procedure that opens it meanwhile works through this one connection: its lock is taken once,
// and none of the changes the lookups make for the takeover ever reaches the file, which stays
// byte for byte as it was until a whole new result replaces it.
class ComponentHold {
 public:
  ComponentHold(Guard& guard, const std::string& target) {
    if (target.empty() || !quendrel::is_ordinary_file(target)) return;
    exists_ = true;
    if (!guard.step([&] { db_ = Database::OpenScratch(target); })) {
      // Damaged, or held by another program: nobody touches it for the rest of the run.
      unreadable_ = true;
      SetComponentDatabaseOutOfReach(true);
      return;
    }
    SetComponentDatabaseHeld(target);
    values_at_stake_ = holds_values();
  }
  ~ComponentHold() { release(); }
  ComponentHold(const ComponentHold&) = delete;
  ComponentHold& operator=(const ComponentHold&) = delete;

  // The open database; not open when there is none, it could not be opened or it was released.
  const Database& db() const { return db_; }
  bool exists() const { return exists_; }
  bool unreadable() const { return unreadable_; }
  // Whether replacing the file could cost a machine value: it has preset rows, or it could not
  // be looked at.
  bool values_at_stake() const { return unreadable_ || values_at_stake_; }

  // Lets go of the database: the changes are thrown away and the file closes once nothing else
  // (the takeover's recordset of the old rows) works on it.
  void release() {
    db_ = Database();
    SetComponentDatabaseOutOfReach(false);
    SetComponentDatabaseHeld("");
  }

 private:
  bool holds_values() const {
    try {
      if (!has_preset_table(db_)) return false;
      return !db_.OpenRecordset(presetdb::kPresetDefsTable).Eof();
    } catch (const std::exception&) {
      return true;
    }
  }

  Database db_;
  bool exists_ = false;
  bool unreadable_ = false;
  bool values_at_stake_ = false;
};

// The old values of the component database (in an integrated run the machine copy) go into the
// new rows. The takeover reads the old rows into memory before its first write; the hold lets go
// of the database once the recordset is open, so that the file and the pages the lookups changed
// are given back as soon as the old rows are read, not kept beside the new table's pages.
// Returns whether the takeover was reached: `outcome` then holds what it did.
bool take_values_over(Guard& guard, const Database& source, ComponentHold& component,
                      presetdb::TakeoverOutcome& outcome) {
  if (!component.db().IsOpen()) return false;
  bool has_table = false;
  guard.step([&] { has_table = has_preset_table(component.db()); });
  if (!has_table) return false;
  Recordset old_table;
  guard.step([&] { old_table = component.db().OpenRecordset(presetdb::kPresetDefsTable); });
  const presetdb::SwitchedNames switched = TakeSwitchedNames();
  component.release();
  GetAddFields();
  TakeoverMachineCopyMDBData(source, old_table, &outcome, &switched);
  return true;
}

// The component source database gets back the times it had before the run.
void restore_source_times(Guard& guard, const quendrel::FileTimes& saved_times) {
  guard.step([&] {
    quendrel::FileTimes restore;
    restore.creation = saved_times.creation;
    restore.last_write = saved_times.last_write;
    quendrel::write_file_times(GetPathSourceOCXMDB(), restore);
  });
}

// The failure that made the run keep the component database is named in the words: the first one
// reported during the preparation (a template's missing field, a held database), since whatever
// followed it was its consequence.
[[noreturn]] void fail_not_replaced(const std::string& target, const std::string& reason,
                                    int failures_before) {
  std::string cause = ReportedFailureDescription(failures_before);
  for (const std::string& line_break : {std::string(kMessageBreak), std::string("\n")}) {
    for (size_t at = cause.find(line_break); at != std::string::npos; at = cause.find(line_break))
      cause.replace(at, line_break.size(), " ");
  }
  throw Failure(
      errnum::kPathFileAccess, quendrel::program_file_name(),
      target + " was not replaced, because " + reason +
          (cause.empty() ? std::string(" (see the failure reported before)") : ": " + cause) +
          "; it is kept as it was.");
}

// The new result goes in place of the component database, after the file it replaces is kept in
// the history: a file that cannot be kept is not replaced.
void replace_component_database(Guard& guard) {
  guard.step([&] {
    const std::string target = GetPathOCXMDB();
    replace_with(
        target,
        [&] {
          try {
            dblayer::CopyDatabaseFile(GetPathSourceOCXMDB(), target);
          } catch (const Failure& failure) {
            throw Failure(failure.number, failure.source,
                          failure.description + " " + target +
                              " was not replaced, because its new contents could not be written; "
                              "it is kept as it was.");
          }
        },
        "it was not replaced");
    outcome_of_run().replaced = true;
  });
}

// The takeover report of a run that replaced the component database, in the project and beside
// the history entry of the file it replaced.
void write_report(Guard& guard, const RunPaths& paths, const presetdb::TakeoverOutcome& outcome) {
  presetdb::TakeoverReportHeader header =
      presetdb::CurrentTakeoverReportHeader(paths.target, paths.machine_copy);
  header.replaced = true;
  if (!outcome_of_run().kept_in_history.empty())
    header.kept_as = outcome_of_run().kept_in_history.back();
  if (guard.step([&] { presetdb::WriteTakeoverReport(header, outcome); }))
    outcome_of_run().report = GetTakeoverReportPath();
  if (!header.kept_as.empty()) {
    guard.step([&] {
      presetdb::WriteTakeoverReport(header, outcome, presetdb::HistoryReportPath(header.kept_as));
    });
  }
}

}  // namespace

const PreparationOutcome& LastPreparationOutcome() { return outcome_of_run(); }

void WorkOnMDB() {
  outcome_of_run() = PreparationOutcome{};
  Guard guard("WorkOnMDB");
  const int failures_before = ReportedFailureCount();
  RunPaths paths = get_paths(guard);
  outcome_of_run().component_database = paths.target;
  set_system_index(guard);
  if (paths.source.empty()) return;

  quendrel::FileTimes saved_times;
  guard.step([&] {
    if (auto times = quendrel::read_file_times(paths.source)) saved_times = *times;
  });

  // A database that could not be converted is reported and left as it was; nothing else is done.
  if (!convert_from_access(guard, paths.source)) return restore_source_times(guard, saved_times);
  put_machine_copy_in_place(guard, paths);
  if (!convert_from_access(guard, paths.target)) return restore_source_times(guard, saved_times);

  ComponentHold component(guard, paths.target);
  // The component source database is opened (and locked) once, before the patterns are read
  // from it, and stays open to the end of the takeover: a held or damaged template is one
  // report, and nothing else is done with it.
  bool rebuilt = false;
  bool took_over = false;
  presetdb::TakeoverOutcome outcome;
  presetdb::ResetNameSwitches();
  {
    Database source;
    rebuilt = guard.step([&] { source = Database::Open(paths.source); });
    if (rebuilt) {
      load_var_name_patterns(guard, paths.source);
      rebuild_preset_table(guard, source);
      CategorieNachCategoryID();
      CreateRecordSets(source);
      took_over = take_values_over(guard, source, component, outcome);
      guard.step([&] { source.Close(); });
    }
  }
  const bool unreadable = component.unreadable();
  const bool values_at_stake = component.values_at_stake();
  component.release();

  // The component database holds the only copy of the machine's values: a run that reported a
  // failure on the way may have lost some of them in the new result (a takeover cut short, a
  // template that did not rebuild, a save that did not happen), so it keeps the old file. Where
  // the old file holds no preset rows, nothing can be lost and the new result goes in. A settings
  // file that could not be read before the preparation (program.ini, the HMI configuration ini)
  // counts too: the rows were built from defaults in place of its values.
  const bool failed = ReportedFailureCount() != failures_before || InputWasUnreadable();
  if (took_over) {
    outcome_of_run().took_over = true;
    outcome_of_run().new_rows = outcome.new_rows;
    outcome_of_run().carried_over = outcome.carried_over;
    outcome_of_run().dropped = static_cast<int64_t>(outcome.dropped.size());
  }
  if (rebuilt && (!failed || !values_at_stake)) {
    replace_component_database(guard);
  } else if (component.exists()) {
    guard.step([&] {
      fail_not_replaced(paths.target,
                        unreadable ? "its values could not be read"
                                   : "the preparation of its new contents failed",
                        failures_before);
    });
  }

  // Last of the file work, so that a report that cannot be written is the only thing lost. The
  // report tells what replaced the component database: a run that kept it leaves the last
  // report as it is (its failures are in the logs).
  if (took_over && outcome_of_run().replaced) write_report(guard, paths, outcome);
  if (outcome_of_run().replaced)
    guard.step([] { presetdb::PruneHistory(outcome_of_run().kept_in_history); });

  restore_source_times(guard, saved_times);
}
