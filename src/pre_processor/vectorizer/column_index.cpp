#include "pre_processor/vectorizer/column_index.h"

namespace pre_processor {

ColumnIndex::ColumnIndex(std::size_t keys)
    : tags_(ngrams::TagIndex::slots_for(keys)), slots_(tags_.slot_count()) {}

std::optional<ColumnIndex> ColumnIndex::build(const ColumnVocabulary& vocab) {
  ColumnIndex index(vocab.size());
  for (const auto& [key, column] : vocab) {
    if (column >= vocab.size()) return std::nullopt;
    const std::uint64_t hash = index.hash_(key);
    const std::size_t slot = index.tags_.free_slot(hash);
    index.tags_.occupy(slot, hash);
    index.slots_[slot] = Slot{key, column};
  }
  return index;
}

}  // namespace pre_processor
