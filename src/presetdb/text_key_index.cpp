/*
 * Indexes table positions by a text key. Add appends a position and copies its key into blocks
 * that only grow. Link builds a power-of-two array of bucket heads whose chains hold positions in
 * ascending order. A look-up hashes the key to a bucket and walks its chain, comparing bytes.
 * Before Link, heads_ is empty: look-ups find nothing and Add only stores. After it, Add chains
 * each new position, and Rename moves a position to the chain of its new key.
 */
#include "presetdb/text_key_index.h"

#include <algorithm>
#include <functional>

namespace presetdb {

void TextKeyIndex::Add(std::optional<std::string_view> key) {
  // The position is the count before the push, so positions run 0, 1, 2 ...
  const auto position = static_cast<uint32_t>(next_.size());
  next_.push_back(kNone);
  start_.push_back(key ? store(*key) : Place{});
  length_.push_back(key ? static_cast<uint32_t>(key->size()) : kNone);
  if (heads_.empty() || !key) return;
  // Linked already: the buckets grow with the positions, at most half of them used.
  if (2 * next_.size() > heads_.size()) {
    Link();
  } else {
    // The new position is the highest, so chain puts it at the end of its bucket's chain.
    chain(position);
  }
}

TextKeyIndex::Place TextKeyIndex::store(std::string_view key) {
  // A new block starts when the last one lacks room; blocks never move their bytes, so earlier
  // keys stay where they are.
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < key.size()) {
    Block block;
    block.capacity = std::max(kBlockSize, key.size());
    block.bytes = std::make_unique_for_overwrite<char[]>(block.capacity);
    blocks_.push_back(std::move(block));
  }
  Block& block = blocks_.back();
  std::copy(key.begin(), key.end(), block.bytes.get() + block.used);
  const Place place{static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(block.used)};
  block.used += key.size();
  return place;
}

void TextKeyIndex::Link() {
  size_t buckets = 16;
  while (buckets < 2 * next_.size()) buckets *= 2;
  heads_.assign(buckets, kNone);
  std::vector<uint32_t> tails(buckets, kNone);
  // Keyless positions are skipped; walking upward and appending at each tail keeps every chain
  // ascending.
  for (uint32_t position = 0; position < next_.size(); ++position) {
    if (length_[position] == kNone) continue;
    const size_t b = bucket(key_of(position));
    (tails[b] == kNone ? heads_[b] : next_[tails[b]]) = position;
    tails[b] = position;
  }
}

std::vector<uint32_t> TextKeyIndex::Named(std::string_view key) const {
  std::vector<uint32_t> found;
  Named(key, found);
  return found;
}

void TextKeyIndex::Named(std::string_view key, std::vector<uint32_t>& found) const {
  found.clear();
  if (heads_.empty()) return;
  // Chains are ascending, so the found positions come out in table order.
  for (uint32_t at = heads_[bucket(key)]; at != kNone; at = next_[at])
    if (key_of(at) == key) found.push_back(at);
}

std::optional<uint32_t> TextKeyIndex::First(std::string_view key) const {
  if (heads_.empty()) return std::nullopt;
  for (uint32_t at = heads_[bucket(key)]; at != kNone; at = next_[at])
    if (key_of(at) == key) return at;
  return std::nullopt;
}

void TextKeyIndex::Rename(uint32_t position, std::string_view key) {
  if (key_of(position) == key) return;
  // Unlinks the position by walking its old bucket's chain to the link that points at it.
  uint32_t* link = &heads_[bucket(key_of(position))];
  while (*link != position) link = &next_[*link];
  *link = next_[position];

  // The old key's bytes stay in their block; the new key is stored after the others.
  start_[position] = store(key);
  length_[position] = static_cast<uint32_t>(key.size());
  chain(position);
}

void TextKeyIndex::chain(uint32_t position) {
  uint32_t* link = &heads_[bucket(key_of(position))];
  while (*link != kNone && *link < position) link = &next_[*link];
  next_[position] = *link;
  *link = position;
}

size_t TextKeyIndex::bucket(std::string_view key) const {
  // Masking works because the bucket count is a power of two.
  return std::hash<std::string_view>{}(key) & (heads_.size() - 1);
}

std::string_view TextKeyIndex::key_of(uint32_t position) const {
  const Place place = start_[position];
  return {blocks_[place.block].bytes.get() + place.offset, length_[position]};
}

}  // namespace presetdb
