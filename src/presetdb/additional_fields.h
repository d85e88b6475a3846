// The additional fields of the preset table, named in the component configuration file under
// [Project] DataBaseAdditionalFields as a comma-separated list. The takeover must find each of
// them in the new preset table and carries them in its lookup's field list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Entry 0 is always "" and never used; entries 1..AdditionalFieldCount are the names in the
// order listed, "part" first, each exactly as written (blanks and case kept, possibly empty).
// nullopt until GetAddFields has run.
extern std::optional<std::vector<std::string>> AdditionalFields;
// ", PRESET_DEFS.<name>" for each name in list order; "" until GetAddFields has run.
extern std::string AdditionalFieldsSql;
// The number of names; 0 until GetAddFields has run.
extern int16_t AdditionalFieldCount;

// Reads the list: {"", "part", <names from the entry>...}.
std::vector<std::string> GetAdditionalFieldsMDB();

// Replaces the three values above from the configuration file; nothing accumulates across calls.
void GetAddFields();
