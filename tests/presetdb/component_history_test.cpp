// The history's entry names: the one pair that makes and reads them accepts exactly the names
// the program makes, and the order of the names is the order of the stamps.
#include "presetdb/component_history.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using presetdb::EntryStamp;
using presetdb::MakeEntryName;
using presetdb::ParseEntryName;

TEST(HistoryEntryName, ReadsBackWhatItMakes) {
  const std::time_t noon = 1714564530;  // 2024-05-01 11:55:30 UTC
  for (int sequence : {1, 2, 9, 10, 99}) {
    const std::string name = MakeEntryName({noon, sequence});
    std::optional<EntryStamp> back = ParseEntryName(name);
    ASSERT_TRUE(back) << name;
    EXPECT_EQ(back->time, noon) << name;
    EXPECT_EQ(back->sequence, sequence) << name;
  }
  EXPECT_EQ(MakeEntryName({noon, 1}), "20240501T115530Z");
  EXPECT_EQ(MakeEntryName({noon, 3}), "20240501T115530Z-03");
  EXPECT_EQ(presetdb::EntryTimeText("20240501T115530Z-03"), "2024-05-01 11:55:30 UTC");
}

TEST(HistoryEntryName, RefusesEveryOtherName) {
  for (const char* name : {
           "",
           "20240501T115530Z.mdb",  // the file name, not the entry's
           "..\\..\\Line2\\Quendrel\\Quendrel",
           "20240501T115530Z\\..",
           "../20240501T115530Z",
           "20240501t115530z",     // letter case
           "20240501T115530Z-1",   // one digit
           "20240501T115530Z-01",  // the first has no number
           "20240501T115530Z-00",
           "20240501T115530Z-100",
           "20240501T115530Z_02",
           "2024050lT115530Z",  // a letter among the digits
           "20241301T115530Z",  // month 13
           "20240230T115530Z",  // 30 February
           "20240501T245530Z",  // hour 24
           "20240501T115560Z",  // second 60
           "+2024501T115530Z",
           " 20240501T115530Z",
       }) {
    EXPECT_FALSE(ParseEntryName(name)) << name;
  }
}

TEST(HistoryEntryName, NameOrderIsStampOrder) {
  const EntryStamp stamps[] = {
      {1714564530, 1}, {1714564530, 2}, {1714564530, 10}, {1714564530, 99}, {1714564531, 1}};
  for (size_t i = 1; i < std::size(stamps); ++i) {
    EXPECT_LT(MakeEntryName(stamps[i - 1]), MakeEntryName(stamps[i]));
    EXPECT_TRUE(stamps[i - 1] < stamps[i]);
  }
}

}  // namespace
