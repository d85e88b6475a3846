// The tables the preset code shares and the two run-wide values of the naming system.
//
// Component source database:
//   Source_DEFS          variable-name patterns: System ("VISIWIN32" or "VISIWINSTUDIO",
//                        letter case ignored), Var_Name (the pattern), Part (1 to 50)
//   Source_PRESET_DEFS   one row per preset definition of the component; defines the columns
//   PRESET_DEFS          the generated rows; always a column-by-column copy of
//                        Source_PRESET_DEFS (Name, Type, Size)
//   Source_RENAMES       optional: the presets the template renamed or moved, so that their old
//                        values follow them (presetdb/rename_table.h)
// Component database and machine copy: PRESET_DEFS as a previous run left it.
//
// Columns of Source_PRESET_DEFS and PRESET_DEFS the program relies on: ID first; part before
// var_name; machine_type and var_name texts; offset_or_bitno a number; category_id (older
// databases call it CATEGORIE); abs_min, abs_max, min, max, pass carried over by the takeover;
// further columns are additional fields.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace presetdb {

inline constexpr const char* kSourceDefsTable = "Source_DEFS";
inline constexpr const char* kSourcePresetDefsTable = "Source_PRESET_DEFS";
inline constexpr const char* kPresetDefsTable = "PRESET_DEFS";

inline constexpr const char* kSourceRenamesTable = "Source_RENAMES";

// Columns of Source_RENAMES: the names as the template writes them (before the patterns apply);
// the offsets may be left out.
inline constexpr const char* kRenameOldNameColumn = "old_var_name";
inline constexpr const char* kRenameNewNameColumn = "new_var_name";
inline constexpr const char* kRenameOldOffsetColumn = "old_offset_or_bitno";
inline constexpr const char* kRenameNewOffsetColumn = "new_offset_or_bitno";

// Columns of Source_DEFS.
inline constexpr const char* kDefsSystemColumn = "System";
inline constexpr const char* kDefsVarNameColumn = "Var_Name";
inline constexpr const char* kDefsPartColumn = "Part";

// The naming systems, by SystemIndex.
inline constexpr const char* kSystemNames[2] = {"VISIWIN32", "VISIWINSTUDIO"};

// Placeholders in patterns and template texts (found without regard to letter case).
inline constexpr const char* kVarNamePlaceholder = "###Var_Name";
inline constexpr const char* kMachinePlaceholder = "###machine";

// The standard columns of a preset table.
inline constexpr const char* kIdColumn = "ID";
inline constexpr const char* kMachineTypeColumn = "machine_type";
inline constexpr const char* kTypeColumn = "type";
inline constexpr const char* kPartColumn = "part";
inline constexpr const char* kVarNameColumn = "var_name";
inline constexpr const char* kCategoryColumn = "category_id";
inline constexpr const char* kIsBitArrayColumn = "isBitArray";
inline constexpr const char* kOffsetColumn = "offset_or_bitno";
inline constexpr const char* kTextColumn = "text";
inline constexpr const char* kPageNameColumn = "page_name";
inline constexpr const char* kAbsMinColumn = "abs_min";
inline constexpr const char* kAbsMaxColumn = "abs_max";
inline constexpr const char* kMinColumn = "min";
inline constexpr const char* kMaxColumn = "max";
inline constexpr const char* kPassColumn = "pass";

// The category column's old name, in tables made before it was renamed.
inline constexpr const char* kOldCategoryColumn = "categorie";

// The standard columns of a preset table, in a usual order (part before var_name). An old preset
// table with more columns than these holds additional fields.
inline constexpr std::array<const char*, 15> kPresetColumns = {
    kIdColumn,       kMachineTypeColumn, kTypeColumn,   kPartColumn, kVarNameColumn,
    kCategoryColumn, kIsBitArrayColumn,  kOffsetColumn, kTextColumn, kPageNameColumn,
    kAbsMinColumn,   kAbsMaxColumn,      kMinColumn,    kMaxColumn,  kPassColumn};

// The values set on the machine, which a rebuild carries over from the old rows into the new.
inline constexpr std::array<const char*, 5> kMachineValueColumns = {
    kAbsMinColumn, kAbsMaxColumn, kMinColumn, kMaxColumn, kPassColumn};

// The variable-name patterns: one text per naming system (0 = "VISIWIN32", 1 = "VISIWINSTUDIO")
// and part (1 to 50). Every entry starts as the empty text.
class VarNamePatternTable {
 public:
  static constexpr int64_t kSystemCount = 2;
  static constexpr int64_t kFirstPart = 1;
  static constexpr int64_t kLastPart = 50;

  // The pattern of a system and a part. Failure 9 (subscript out of range; source the program
  // file name) when either lies outside its bounds.
  const std::string& at(int64_t system, int64_t part) const;
  // Sets a pattern; Failure 9 as for at().
  void set(int64_t system, int64_t part, std::string pattern);
  // Makes every entry the empty text again.
  void clear();

 private:
  static size_t checked(int64_t system, int64_t part);
  // Every entry starts empty. (No "{}" initializer: clang 14 crashes on it.)
  std::array<std::array<std::string, kLastPart + 1>, kSystemCount> patterns_;
};

// Run-wide: 0 when the project names its variables the "VISIWIN32" way, 1 the "VISIWINSTUDIO"
// way. Set by the database preparation before anything reads it.
extern int16_t SystemIndex;

// Run-wide: filled by the database preparation from Source_DEFS.
extern VarNamePatternTable VarNamePatterns;

}  // namespace presetdb
