// The rename table: a template that renames a preset or moves its offset says so in the optional
// table Source_RENAMES of the component source database, so that the machine's old values follow
// the preset instead of being dropped.
//
//   Source_RENAMES
//   old_var_name  new_var_name       old_offset_or_bitno  new_offset_or_bitno
//   Cycle_Tme     Cycle_Time         (empty)              (empty)      a name fixed, every offset
//   Pressure      Pressure           4                    12           an offset moved
//
// Names are written as the template writes them, before the naming patterns apply; letter case
// does not count. An offset left out means "the same as the other one", and both left out means
// every offset of the new name. An old record goes to the new record of the new name (and
// offset) when its var_name is the old name as the generation would have named it for the new
// record (same machine and part, under the project's naming system or, as the name switch of the
// generation finds old records, under the other one) and its offset_or_bitno is the old offset.
// Those old records go to their new record instead of one with their own key.
//
// A table that cannot be used is refused as a whole, with one reported failure naming the row or
// column: a name that is no text or is empty, an offset that is no whole number, a required
// column missing or of another kind, an old name (at an offset) mapped twice, a new name that is
// the old name of another row (a chain or a cycle) or of its own row at the same offset, a new
// name (at its offset) the template does not hold. Nothing of a refused table is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dblayer/database.h"
#include "dblayer/variant.h"
#include "presetdb/takeover_report.h"

namespace presetdb {

// Old keys (machine_type, var_name, offset_or_bitno) and the new record each goes to. An old key
// is compared as the takeover's lookup compares it with a new record: the names without regard
// to ASCII letter case, the offset as the number the lookup writes (an offset that is no number,
// or a name holding a NUL character, finds nothing).
class RenamedKeys {
 public:
  struct Target {
    int64_t rowid = 0;     // the new record
    size_t rule = 0;       // the row of the rename table, from 1
    std::string var_name;  // the new record's key, for the report
    std::string offset_or_bitno;
  };

  // Adds an old key; false (and nothing changes) when the key has a target already.
  bool Add(std::string_view machine_type, std::string_view var_name, int64_t offset,
           const Target& target);
  // The target of an old key; nullptr when the table sends it nowhere.
  const Target* Find(const dblayer::Variant& machine_type, const dblayer::Variant& var_name,
                     const dblayer::Variant& offset_or_bitno) const;
  bool Empty() const { return targets_.empty(); }

 private:
  std::unordered_map<std::string, Target> targets_;
};

struct RenameTable {
  bool present = false;  // the template has a rename table and it could be used
  RenamedKeys keys;
};

// Reads Source_RENAMES of `source` (the component source database, whose PRESET_DEFS is
// generated) into the old keys of machine 1's records. No table, or an empty one: nothing is
// read and nothing is reported. A table that cannot be used is reported (under
// "ReadRenameTable") and none of it is used.
RenameTable ReadRenameTable(const dblayer::Database& source);

// For each dropped old record, the rename table line that would carry it over: when exactly one
// new record of its machine received no values (`written` holds the row ids that did, ascending)
// and shares the old record's offset, or its name at another offset. The names are the template's,
// found by the naming pattern of that new record; an old record whose name the pattern does not
// give gets no suggestion. In the order of `dropped`.
std::vector<TakeoverOutcome::RenameSuggestion> SuggestRenames(
    const dblayer::Database& source, const std::vector<TakeoverOutcome::OldRow>& dropped,
    const std::vector<int64_t>& written);

}  // namespace presetdb
