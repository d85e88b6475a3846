#include "presetdb/text_key_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace presetdb {
namespace {

// The index against a plain model (key -> positions, ascending) through random adds and renames,
// adds after Link too (enough to make the buckets grow): keys colliding in few buckets, empty keys,
// positions without a key.
TEST(TextKeyIndexTest, FindsThePositionsOfAKeyInOrderThroughRenames) {
  std::mt19937 random(7);
  const std::vector<std::string> keys = {
      "", "A", "B", "AB", "M1.SPEED", "M1.SPEED2", std::string("x\0y", 3)};
  TextKeyIndex index;
  std::vector<std::optional<std::string>> model;
  for (int i = 0; i < 500; ++i) {
    std::optional<std::string> key;
    if (random() % 10 != 0) key = keys[random() % keys.size()];
    index.Add(key);
    model.push_back(key);
  }
  index.Link();
  auto expected = [&](const std::string& key) {
    std::vector<uint32_t> positions;
    for (uint32_t p = 0; p < model.size(); ++p)
      if (model[p] == key) positions.push_back(p);
    return positions;
  };
  for (int round = 0; round < 300; ++round) {
    if (random() % 3 == 0) {
      std::optional<std::string> key;
      if (random() % 10 != 0) key = keys[random() % keys.size()];
      index.Add(key);
      model.push_back(key);
    }
    const std::string& from = keys[random() % keys.size()];
    const std::string& to = keys[random() % keys.size()];
    std::vector<uint32_t> found = index.Named(from);
    ASSERT_EQ(found, expected(from)) << "key '" << from << "'";
    EXPECT_EQ(index.First(from), found.empty() ? std::nullopt : std::optional(found[0]));
    if (found.empty()) continue;
    const uint32_t moved = found[random() % found.size()];
    index.Rename(moved, to);
    model[moved] = to;
  }
  for (const std::string& key : keys) EXPECT_EQ(index.Named(key), expected(key)) << key;
  EXPECT_EQ(index.First("none"), std::nullopt);
}

TEST(TextKeyIndexTest, AnEmptyIndexFindsNothing) {
  TextKeyIndex index;
  EXPECT_TRUE(index.Named("A").empty());
  index.Link();
  EXPECT_EQ(index.First("A"), std::nullopt);
}

}  // namespace
}  // namespace presetdb
