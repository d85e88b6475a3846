// The takeover report: which machine values a run carried over into the rebuilt PRESET_DEFS and
// which it dropped, so that a value lost to a renamed, moved or removed preset can be put back.
//
//   <project>\<component>_Takeover.txt      (for Quendrel: <project>\Quendrel_Takeover.txt)
//
// The path is GetTakeoverReportPath (settings/file_locations.h); its line of counts is written
// and read by platform/takeover_counts.h, and the header's date is the local time of the
// program's clock (platform/clock.h).
// Written by each run that reaches the takeover (the component database had a PRESET_DEFS) and
// replaces the component database, replacing the last one atomically (old or new file, never a
// torn one); Windows-1252, CR LF. A run that does not reach the takeover, or keeps the component
// database, leaves the last report as it is. The report only
// describes: writing it never changes the databases or the logs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/row_buffer.h"

namespace presetdb {

// What one takeover did.
struct TakeoverOutcome {
  // An old record by its key and the five values it carries.
  struct OldRow {
    std::string machine_type, var_name, offset_or_bitno;
    std::array<std::string, 5> values;  // abs_min, abs_max, min, max, pass
  };

  // An old record the rename table sent to a new record (presetdb/rename_table.h).
  struct RenamedRow {
    OldRow old_row;
    std::string new_var_name, new_offset_or_bitno;
  };
  // A line of the rename table that would carry a dropped old record over, in the table's
  // columns (template names, before the naming patterns apply).
  struct RenameSuggestion {
    std::string old_var_name, new_var_name, old_offset_or_bitno, new_offset_or_bitno;
  };

  int64_t old_rows = 0;
  int64_t new_rows = 0;
  int64_t carried_over = 0;          // old rows whose lookup selected a new row
  int64_t kept_template_values = 0;  // new rows no old row was carried into
  std::vector<OldRow> dropped;       // old rows whose lookup selected nothing, in old order
  std::vector<OldRow> overwritten;   // old rows whose new row a later old row wrote again
  bool rename_table = false;         // the template has a rename table that was used
  std::vector<RenamedRow> renamed;   // old rows carried over by the rename table, in old order
  std::vector<RenameSuggestion> suggestions;  // one per dropped old row that has one
};

// The name switch of the generation records each old row it renames here (the name it had, the
// name it got), in the order of the renames: one row of two texts per renamed row, kept
// compactly. Reset at the start of each preparation.
void RecordNameSwitch(std::string_view old_name, std::string_view new_name);
void ResetNameSwitches();
const dblayer::RowBuffer& NameSwitches();

// What the header names besides the program and the time.
struct TakeoverReportHeader {
  std::string version;    // "1.2.3"
  std::string run_mode;   // "Integrated" / "Standalone", ", silent" added for a silent run
  std::string date_time;  // "YYYY-MM-DD HH:MM:SS", local time
  std::string component_database;
  std::string machine_copy;  // integrated runs only; "" otherwise
  bool replaced = false;     // the run replaced the component database
  std::string kept_as;       // where the history keeps the replaced one; "" when it kept none
};
// The header for this run, at this moment.
TakeoverReportHeader CurrentTakeoverReportHeader(const std::string& component_database,
                                                 const std::string& machine_copy);

// The report's text (UTF-8, LF line ends).
std::string TakeoverReportText(const TakeoverReportHeader& header, const TakeoverOutcome& outcome,
                               const dblayer::RowBuffer& switched);

// Writes the report (Windows-1252, CR LF) over the last one, atomically. Throws Failure when it
// cannot be written; the last report then stays as it was.
void WriteTakeoverReport(const TakeoverReportHeader& header, const TakeoverOutcome& outcome);
// The same, written at another path (the history's copy of the report).
void WriteTakeoverReport(const TakeoverReportHeader& header, const TakeoverOutcome& outcome,
                         const std::string& path);

}  // namespace presetdb
