// Filling the freshly created, empty PRESET_DEFS of the component source database with one row
// per template row of Source_PRESET_DEFS for machine 1, when the component is enabled for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dblayer/database.h"

// The text with the first occurrence of `search` (found without regard to ASCII letter case)
// replaced by `replacement`; the rest keeps its case. Unchanged when `search` does not occur; an
// empty text comes back empty. The occurrence's position is a 16-bit number: one starting beyond
// the 32767th character is a reported failure (number 6, under "ReplaceSearchItem"), and the
// text then comes back unchanged. A text handed over (std::move) is changed in place and given
// back, without a copy.
std::string ReplaceSearchItem(std::string text, std::string_view search,
                              std::string_view replacement);

// The var_name a template name gets under a naming system (0 "VISIWIN32", 1 "VISIWINSTUDIO"):
// the pattern of `part` with "###Var_Name" replaced by the template name, then up to two
// "###machine" by the machine's name. Failure 9 for a system or part outside VarNamePatterns.
std::string GeneratedVarName(int system, int64_t part, const std::string& template_name,
                             const std::string& machine);

// Generates the rows into PRESET_DEFS of `db` (the open component source database, holding the
// empty PRESET_DEFS), naming each var_name by VarNamePatterns for the project's SystemIndex and
// switching old rows of the component database to that naming on the way
// (VarNameInQuelleErsetzen).
//
// The template rows are read once, in ascending ID, and numbered 1, 2, 3 ... in the new table.
// Only machine 1 is generated, and only when the component serves it
// (quendrel::machine_enabled). In each text value the first "###machine" becomes the machine's
// name; var_name is built from the pattern of the row's part (which must stand before var_name)
// for both naming systems; other values are copied as they are.
//
// Every failure is reported under "CreateRecordSets" and the generation goes on. A template of
// more than 32767 rows, a machine list without machine 1, or an unreadable table generates no
// rows. A row whose part cannot select a pattern (empty, outside 1 to 50, no part column, part
// after var_name) is reported twice (once per naming system) and gets an empty var_name.
void CreateRecordSets(const dblayer::Database& db);
