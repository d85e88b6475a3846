// The edit record: section "Info" of the component configuration file says which program
// version configured the component, in which run mode, and an encoded identification taken from
// the program's environment.
//
//   [Info]
//   S_Prog=1.0.1 - Standalone        (or " - Integrated" when IntegratedMode is set)
//   S_Editor=666768                  (the first environment entry's value "abc", encoded)
#pragma once

#include <string>
#include <string_view>

// Writes "S_Prog" and "S_Editor" into the file GetCFGPath returns, both in one replacement of the
// file (SaveIniEntries), so that the record is the old one or the new one, never half; both entries
// are replaced on every run and nothing else in the file changes. A missing or unreadable
// configuration file ends the program before anything is written; a refused write is reported.
void WriteEditInfo();

namespace quendrel {

// The "S_Editor" value of an environment entry "NAME=value": each character of the value (the
// whole entry when it has no "="), "-" and "_" skipped, as its Windows-1252 code plus 5 in
// upper-case hexadecimal without leading zeros, nothing between ("abc" -> "666768"). A character
// outside Windows-1252 counts as "?".
std::string encode_editor(std::string_view environment_entry);

}  // namespace quendrel
