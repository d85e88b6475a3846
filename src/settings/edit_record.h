// The edit record: section "Info" of the component configuration file says which program
// version configured the component, in which run mode, and who ran it, encoded. The file travels
// with the project, so the identification is the login name of the user who ran the program and
// never a value of the environment (which may hold a token or a password).
//
//   [Info]
//   S_Prog=1.0.1 - Standalone        (or " - Integrated" when IntegratedMode is set)
//   S_Editor=666768                  (the login name "abc", encoded)
#pragma once

#include <string>
#include <string_view>

// Writes "S_Prog" and "S_Editor" into the file GetCFGPath returns, both in one replacement of the
// file (SaveIniEntries), so that the record is the old one or the new one, never half; both entries
// are replaced on every run and nothing else in the file changes. A missing or unreadable
// configuration file ends the program before anything is written; a refused write is reported.
void WriteEditInfo();

namespace quendrel {

// The "S_Editor" value of an identification: each character, "-" and "_" skipped, as its
// Windows-1252 code plus 5 in upper-case hexadecimal without leading zeros, nothing between
// ("abc" -> "666768"). A character outside Windows-1252 counts as "?".
std::string encode_editor(std::string_view identification);

}  // namespace quendrel
