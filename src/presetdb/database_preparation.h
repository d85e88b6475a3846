// The whole road of a run through the preset database: naming system and patterns, the machine
// copy put in place (integrated runs), PRESET_DEFS rebuilt and filled in the component source
// database, the old values taken over, the component database replaced by a copy of the
// component source database, and the source file's time stamps given back.
//
// The component database holds the only copy of a machine's values, so it is replaced by a whole
// result only: when any step of the run reports a failure, it stays byte for byte as it was (in
// an integrated run: as the machine copy put it there) and one report says so, unless it holds
// no preset rows that could be lost. The run's own changes to it (for the takeover) are never
// saved into it. A damaged machine copy is reported and not put in place. Every file that replaces
// the component database (the machine copy, the new result) does so only after the file it
// replaces is kept in the component's history (presetdb/component_history.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

void WorkOnMDB();

// What the last WorkOnMDB did to the component database.
struct PreparationOutcome {
  bool replaced = false;                     // a new result went in
  std::vector<std::string> kept_in_history;  // the history entries made, in order
  std::string component_database;  // its Windows path; "" when the run did not get that far
  bool took_over = false;          // the takeover ran: the counts below are its own
  int64_t new_rows = 0;
  int64_t carried_over = 0;
  int64_t dropped = 0;
  std::string report;  // the takeover report written (Windows path); "" when none was
};
const PreparationOutcome& LastPreparationOutcome();
