// The program's only way into INI files: three readers and one writer over settings/ini_file.h.
// They keep no state; each call reads or writes its file afresh. Every procedure guards its own
// steps and reports a failed step under its own name.
//
// A file that is there but cannot be found or read (EIO, EACCES ...) is a failure, reported under
// the reader's name with the path and the system's reason (platform/os_file.h) and noted for the
// run (NoteUnreadableInput); the reader then returns "", -1 or false.
//
// A missing file, section or entry is no failure: the readers return "", -1 and false. With the
// report flag set (no caller of this system sets it), a missing entry is also handed to
// ReportFault as "File '<path>' or Section [<section>] or Entry '<key>' not found".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The entry's value, blanks around it and enclosing quotes removed, cut to its first 254
// characters; "" when the entry is missing or empty.
std::string LoadIniString(const std::string& section, const std::string& key,
                          const std::string& path, bool report = false);

// The entry read as a whole number the way the Windows profile functions read one: leading blanks,
// an optional sign, then the decimal digits up to the first other character ("12abc" is 12, "abc"
// and "0x1F" are 0). -1 when the entry is missing or empty. A number outside -32768..32767 is a
// reported failure (number 6, overflow) and gives 0.
int16_t LoadIniInteger(const std::string& section, const std::string& key, const std::string& path,
                       bool report = false);

// True only for the value "true" in any letter case. With the report flag set, a value that is
// neither "true" nor "false" is reported like a missing entry.
bool LoadIniBoolean(const std::string& section, const std::string& key, const std::string& path,
                    bool report = false);

// What SaveIni writes: text unchanged, whole numbers and floating-point numbers as their shortest
// decimal text with a point whatever the locale (1.5, -3, 1e+20), booleans as "true" / "false".
// A string literal becomes text, never a boolean.
using IniValue = std::variant<std::string, int64_t, float, double, bool>;

// Sets one entry (settings/ini_file.h: only that line of the file changes; a missing section or
// file is created). Returns nonzero when the entry was written and 0 when the write was refused
// (read-only file, missing folder, unmapped drive, a value with a line break); a refusal is not
// reported.
int16_t SaveIni(const IniValue& value, const std::string& section, const std::string& key,
                const std::string& path);

// Sets several text entries of one section in one replacement of the file, so that the file
// holds all of them or none (a record of several entries is never half written). Returns and
// reports as SaveIni does.
int16_t SaveIniEntries(const std::vector<std::pair<std::string, std::string>>& entries,
                       const std::string& section, const std::string& path);
