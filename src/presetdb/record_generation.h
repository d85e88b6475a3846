// Filling the freshly created, empty PRESET_DEFS of the component source database with one row
// per template row of Source_PRESET_DEFS for machine 1, when the component is enabled for it.
#pragma once

#include <string>

#include "presetdb/database.h"

// The text with the first occurrence of `search` (found without regard to ASCII letter case)
// replaced by `replacement`; the rest keeps its case. Unchanged when `search` does not occur.
std::string ReplaceSearchItem(const std::string& text, const std::string& search,
                              const std::string& replacement);

// Generates the rows into PRESET_DEFS of `db` (the open component source database), naming each
// var_name by VarNamePatterns for the project's SystemIndex and switching old rows of the
// component database to that naming on the way (VarNameInQuelleErsetzen).
void CreateRecordSets(const presetdb::Database& db);
