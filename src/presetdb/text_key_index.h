// Rows found by a text key, for many look-ups over a large table: each row's key in blocks of
// text that are never moved, and per hash bucket a chain of row positions in ascending order, so
// that the rows with a key come back in table order. Costs the key and some 24 bytes per row, and
// no allocation of its own per row. Keys are compared byte for byte; callers fold letter case first
// where the table's comparison ignores it.
//
//   TextKeyIndex index;
//   index.Add("M1.SPEED");        // position 0
//   index.Add(std::nullopt);      // position 1: in no chain
//   index.Link();                 // once the positions known at the start are in
//   index.Named("M1.SPEED");      // {0}
//   index.Rename(0, "M1.PRESSURE");
//   index.Add("M1.SPEED");        // position 2, linked at once
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace presetdb {

class TextKeyIndex {
 public:
  // Positions are 32-bit numbers; a table with more rows cannot be indexed.
  static constexpr uint32_t kMostPositions = UINT32_MAX - 1;

  // Adds the next position (0, 1, 2 ...) with its key, or none: a position without a key is
  // never found. After Link, the position is linked at once.
  void Add(std::optional<std::string_view> key);
  // Chains the positions added; before the first look-up. One Link after the positions known at
  // the start costs less than linking each as it comes.
  void Link();
  size_t Size() const { return next_.size(); }

  // The positions with this key, ascending.
  std::vector<uint32_t> Named(std::string_view key) const;
  // The same into `found` (emptied first), whose room serves look-up after look-up.
  void Named(std::string_view key, std::vector<uint32_t>& found) const;
  // The first position with this key.
  std::optional<uint32_t> First(std::string_view key) const;
  // A position found by its key gets another key; its place among the positions of the new key
  // follows its position.
  void Rename(uint32_t position, std::string_view key);

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  size_t bucket(std::string_view key) const;
  std::string_view key_of(uint32_t position) const;

  // Where a key is: its block and the offset in it.
  struct Place {
    uint32_t block = 0;
    uint32_t offset = 0;
  };
  // Copies a key into the last block, or a new one when it does not fit there.
  Place store(std::string_view key);
  // Puts a position into the chain of its key, after the lower positions there.
  void chain(uint32_t position);

  // The keys, one after the other, in blocks of kBlockSize bytes (a longer key has a block of its
  // own), so that adding keys never copies the ones before.
  static constexpr size_t kBlockSize = 64 * 1024;
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t used = 0;
    size_t capacity = 0;
  };
  std::vector<Block> blocks_;
  std::vector<Place> start_;      // per position: where its key is
  std::vector<uint32_t> length_;  // per position: its key's length, kNone without a key
  std::vector<uint32_t> next_;    // per position: the next position of its chain
  std::vector<uint32_t> heads_;   // per bucket: the first position of its chain
};

}  // namespace presetdb
