/*
 * Holds the run-wide naming-system index and pattern table, and bounds-checks every pattern read
 * and write before it touches the array.
 */
#include "presetdb/preset_tables.h"

#include "platform/failure.h"
#include "platform/process_identity.h"

namespace presetdb {

int16_t SystemIndex = 0;
VarNamePatternTable VarNamePatterns;

// Rejects a system outside 0 to 1 or a part outside 1 to 50; the part itself is the index, since
// each inner array has kLastPart + 1 slots and slot 0 is never reached. For example, (1, 50)
// passes and (2, 1) throws.
size_t VarNamePatternTable::checked(int64_t system, int64_t part) {
  if (system < 0 || system >= kSystemCount || part < kFirstPart || part > kLastPart) {
    throw Failure(errnum::kSubscriptOutOfRange, quendrel::program_file_name(),
                  "Subscript out of range: VarNamePatterns(" + std::to_string(system) + ", " +
                      std::to_string(part) + ") - the naming system is 0 or 1 and the part 1 to " +
                      std::to_string(kLastPart) + ".");
  }
  return static_cast<size_t>(part);
}

const std::string& VarNamePatternTable::at(int64_t system, int64_t part) const {
  size_t p = checked(system, part);
  return patterns_[static_cast<size_t>(system)][p];
}

void VarNamePatternTable::set(int64_t system, int64_t part, std::string pattern) {
  size_t p = checked(system, part);
  patterns_[static_cast<size_t>(system)][p] = std::move(pattern);
}

// Empties every slot, including the unused part 0.
void VarNamePatternTable::clear() {
  for (auto& system : patterns_) {
    for (std::string& pattern : system) pattern.clear();
  }
}

}  // namespace presetdb
