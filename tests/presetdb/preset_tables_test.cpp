/*
 * Tests VarNamePatternTable's bounds, initial empty entries and clearing, and the order and count
 * of the standard columns in kPresetColumns.
 */
#include "presetdb/preset_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/failure_of.h"

namespace presetdb {
namespace {

using testing_support::failure_of;

// Valid indices are system 0 or 1 and part 1 through 50; unset entries and every entry after
// clear() read as empty.
TEST(VarNamePatternsTest, HoldsTwoSystemsOfFiftyPartsStartingEmpty) {
  VarNamePatternTable patterns;
  EXPECT_EQ(patterns.at(0, 1), "");
  patterns.set(0, 1, "###machine.###Var_Name");
  patterns.set(1, 50, "###Var_Name");
  EXPECT_EQ(patterns.at(0, 1), "###machine.###Var_Name");
  EXPECT_EQ(patterns.at(1, 50), "###Var_Name");
  EXPECT_EQ(patterns.at(1, 1), "");
  patterns.clear();
  EXPECT_EQ(patterns.at(0, 1), "");
}

TEST(VarNamePatternsTest, AnIndexOutsideTheBoundsIsFailureNine) {
  struct Case {
    int64_t system;
    int64_t part;
  } cases[] = {{0, 0}, {0, 51}, {2, 1}, {-1, 1}, {1, -1}, {0, 65536 + 1}};
  VarNamePatternTable patterns;
  for (const Case& c : cases) {
    Failure read = failure_of([&] { patterns.at(c.system, c.part); });
    EXPECT_EQ(read.number, 9) << c.system << "," << c.part;
    EXPECT_THAT(read.description, testing::HasSubstr("Subscript out of range"));
    // set fails with the same number as at for the same indices.
    EXPECT_EQ(failure_of([&] { patterns.set(c.system, c.part, "x"); }).number, 9);
  }
}

TEST(PresetTablesTest, StandardColumnsPutPartBeforeVarName) {
  auto pos = [](const char* name) {
    for (size_t i = 0; i < kPresetColumns.size(); ++i) {
      if (std::string_view(kPresetColumns[i]) == name) return i;
    }
    return kPresetColumns.size();
  };
  EXPECT_EQ(pos("ID"), 0u);
  // part must come before var_name in the standard column order.
  EXPECT_LT(pos("part"), pos("var_name"));
  EXPECT_EQ(kPresetColumns.size(), 15u);
}

}  // namespace
}  // namespace presetdb
