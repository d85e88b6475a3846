// Which new preset record an old record's machine values go to: the first record of the new
// PRESET_DEFS, in stored order, whose machine_type, var_name and offset_or_bitno equal the old
// record's as the engine compares them in the takeover's lookup
//
//   ... WHERE machine_type = "<text>" AND var_name = "<text>" AND offset_or_bitno = <number>
//
// The takeover writes to that record and its report counts by it, so both always agree.
//
//   TakeoverKeyIndex index(source_database);   // reads the new keys in one pass
//   index.First(machine_type, var_name, offset_or_bitno);   // row id, or nullopt: none selected
//
// The keys are held in memory (presetdb/text_key_index.h) and compared by the engine's rules,
// written out in takeover_key_index.cpp. A table or an old key outside the cases those rules
// settle for certain (a column of a kind or collation the program never declares, an index of the
// table's own on a key column, an offset that is no whole number) is answered by the engine
// itself, with the lookup's condition.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dblayer/database.h"
#include "dblayer/variant.h"
#include "presetdb/text_key_index.h"

namespace presetdb {

class TakeoverKeyIndex {
 public:
  // Reads the keys of the new PRESET_DEFS of `database`, which must stay open while the index is
  // used. Throws Failure when the table or its declaration cannot be read.
  explicit TakeoverKeyIndex(const dblayer::Database& database);

  // The row id of the first new record the lookup of this old key selects; nullopt when it
  // selects none. An offset that is no finite number, or a name holding a NUL byte, selects none:
  // the lookup cannot be written with it. Throws Failure when a lookup left to the engine fails
  // (a read error, a database another program holds): that is no "none".
  std::optional<int64_t> First(const dblayer::Variant& machine_type,
                               const dblayer::Variant& var_name,
                               const dblayer::Variant& offset_or_bitno) const;
  // The row id of the new record the lookup of this old key selects when it selects exactly one;
  // nullopt when it selects none or several. Throws as First does.
  std::optional<int64_t> Only(const dblayer::Variant& machine_type,
                              const dblayer::Variant& var_name,
                              const dblayer::Variant& offset_or_bitno) const;

 private:
  // The row ids of the first records a lookup selects, at most two: a lookup asks for the first
  // one, or whether there is exactly one.
  struct Selection {
    std::array<int64_t, 2> ids{};
    size_t count = 0;
  };
  // The row ids of the first `most` (1 or 2) new records the lookup selects, in stored order.
  Selection selected(const dblayer::Variant& machine_type, const dblayer::Variant& var_name,
                     const dblayer::Variant& offset_or_bitno, size_t most) const;
  // The table's keys are compared in memory only when its key columns are declared as the
  // database layer declares them and nothing of the table's own can reorder what a lookup reads.
  bool comparable_in_memory();
  void read_keys();
  Selection selected_by_engine(const dblayer::Variant& machine_type,
                               const dblayer::Variant& var_name, const std::string& offset_literal,
                               size_t most) const;

  const dblayer::Database* database_;
  bool in_memory_ = false;
  bool offset_is_text_ = false;
  // The new records' keys and row ids in stored order; the first record of a key is the first
  // position the index finds for it.
  TextKeyIndex keys_;
  std::vector<int64_t> rowids_;
  // Room for the key of a lookup, kept from lookup to lookup.
  mutable std::string wanted_;
};

// The offset_or_bitno of an old record as the lookup writes it, without quotes: a number as its
// decimal text, a text only when it reads as a number. nullopt when it is no finite number.
std::optional<std::string> TakeoverOffsetLiteral(const dblayer::Variant& offset);

// A stored number as the whole number it equals, as a lookup compares it with a whole number (12
// and 12.0 both 12; 12.5, numbers beyond 64 bits and anything but a number: nullopt).
std::optional<int64_t> TakeoverWholeValue(const dblayer::Variant& value);

}  // namespace presetdb
