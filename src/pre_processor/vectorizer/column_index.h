// A read-only index from vocabulary key to column for counting large batches.
//
// The vocabulary answers one look-up at a time: a prefetch can load a key's
// tag bytes but not the entry that holds it, so every hit waits for a cache
// miss. This index splits a look-up into steps that a caller runs for
// several keys at once, each step loading what the next one reads:
//
//   start(key)        hashes the key and prefetches its tag bytes;
//   locate(probe)     scans the tag bytes (see ngrams/tag_index.h) for the key's tag and
//                     prefetches the one slot that most likely holds the key,
//                     or learns that the key is absent without touching a slot;
//   column(probe)     compares the key with that slot and reads the column.
//
// Unlike the vocabulary, each slot holds its key and column itself, so the one
// slot read that a hit needs is the one locate() prefetched. Building it costs
// one pass over the vocabulary, which pays off once a batch
// looks up more keys than the vocabulary holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pre_processor/common/huge_page_allocator.h"
#include "pre_processor/common/prefetch.h"
#include "pre_processor/ngrams/ngram_key.h"
#include "pre_processor/ngrams/tag_index.h"
#include "pre_processor/vectorizer/column_vocabulary.h"

namespace pre_processor {

class ColumnIndex {
 public:
  // The state of one look-up between its steps.
  struct Probe {
    NgramKey key;
    std::size_t slot = 0;  // after start(): the home slot; after locate(): the candidate slot
    std::uint8_t tag = 0;
    bool candidate = false;  // after locate(): whether a slot's tag matched
  };

  // The index of `vocab`; nothing for a vocabulary that breaks its invariant
  // (a column not below its size), whose batches must go through the map so
  // that the matrix check rejects them.
  static std::optional<ColumnIndex> build(const ColumnVocabulary& vocab);

  Probe start(NgramKey key) const {
    const std::uint64_t hash = hash_(key);
    Probe probe{key, tags_.home_slot(hash), ngrams::TagIndex::tag_of(hash)};
    tags_.prefetch_home(probe.slot);
    return probe;
  }

  void locate(Probe& probe) const {
    probe.candidate = tags_.next_candidate(probe.tag, probe.slot);
    if (probe.candidate) pre_processor::prefetch(&slots_[probe.slot]);
  }

  std::optional<std::uint64_t> column(Probe& probe) const {
    while (probe.candidate) {
      const Slot& slot = slots_[probe.slot];
      if (slot.key == probe.key) return slot.column;
      probe.candidate = tags_.next_candidate(probe.tag, probe.slot = tags_.following(probe.slot));
    }
    return std::nullopt;
  }

 private:
  struct Slot {
    NgramKey key;
    std::uint64_t column = 0;
  };

  explicit ColumnIndex(std::size_t keys);
  void add(NgramKey key, std::uint64_t column);

  ngrams::TagIndex tags_;
  HugePageVec<Slot> slots_;  // in huge pages when large: every look-up reads one at random
  NgramKeyHash hash_;
};

}  // namespace pre_processor
