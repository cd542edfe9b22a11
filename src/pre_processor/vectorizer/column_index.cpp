/*
 * Builds a ColumnIndex from a vocabulary: the tag table is sized for its key count, and each key
 * is hashed into a free slot that stores its key and column together.
 */
#include "pre_processor/vectorizer/column_index.h"

namespace pre_processor {

ColumnIndex::ColumnIndex(std::size_t keys)
    : tags_(ngrams::TagIndex::slots_for(keys)), slots_(tags_.slot_count()) {}

void ColumnIndex::add(NgramKey key, std::uint64_t column) {
  const std::uint64_t hash = hash_(key);
  const std::size_t slot = tags_.free_slot(hash);
  tags_.occupy(slot, hash);
  slots_[slot] = Slot{key, column};
}

std::optional<ColumnIndex> ColumnIndex::build(const ColumnVocabulary& vocab) {
  ColumnIndex index(vocab.size());
  for (const auto& [key, column] : vocab) {
    // One column not below the vocabulary's size discards the whole index.
    if (column >= vocab.size()) return std::nullopt;
    index.add(key, column);
  }
  return index;
}

}  // namespace pre_processor
