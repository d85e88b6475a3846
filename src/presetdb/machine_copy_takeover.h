// Carrying the values of abs_min, abs_max, min, max and pass of each previous preset record over
// into the matching record of the rebuilt PRESET_DEFS (match on machine_type, var_name and
// offset_or_bitno).
#pragma once

#include "dblayer/database.h"
#include "presetdb/component_lookups.h"
#include "presetdb/takeover_report.h"

// `database`: the open component source database holding the new PRESET_DEFS (all writes go
// there). `recordset`: an open recordset over the old PRESET_DEFS; it is released (closed and
// reset) once the old table has been read, before the first write. May end the program (refused
// takeover, a demanded field missing). The new record an old one goes to is the one
// presetdb/takeover_key_index.h finds.
//
// `outcome`, when given, receives what the takeover did (for the takeover report); finding it
// changes nothing in the databases, the logs or the reports. `switched_names`, when given, are
// the names the name switch gave the old rows in memory (TakeSwitchedNames): the old rows are
// read with them, as if the switch had written them into the old table.
void TakeoverMachineCopyMDBData(const dblayer::Database& database, dblayer::Recordset& recordset,
                                presetdb::TakeoverOutcome* outcome = nullptr,
                                const presetdb::SwitchedNames* switched_names = nullptr);
