// The vocabulary of a vectorizer: n-gram key -> column index.
//
// Entries sit in one dense array in the order they were added, so iterating
// them reads memory front to back and never depends on hash seeds. A separate
// open-addressing index finds them: the tag bytes of ngrams/tag_index.h and one
// 32-bit entry number per slot, so a missing key costs no entry read at all.
//
// from_entries() builds the index of a whole list at once. A long list is
// split by home slot into regions of the index small enough to stay in cache,
// and the regions are filled in parallel on the pool; a shorter one is
// indexed in order with the slots of the entries a few places ahead
// prefetched. Either way, loading a large stored vocabulary waits for memory
// a fraction as often as one insert after another would.
//
// The entries, the tags and the entry numbers of a large vocabulary lie in
// huge pages (common/huge_page_allocator.h): a look-up reads each of them at a
// random place.
//
// Capacity: at most kMaxEntries entries (entry numbers are 32-bit); adding
// more throws std::length_error, like any container that outgrows its range.
//
// Thread-safety: const members may run on any number of threads at once;
// reserve, emplace and insert_or_assign need exclusive access.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "pre_processor/common/huge_page_allocator.h"
#include "pre_processor/common/prefetch.h"
#include "pre_processor/ngrams/ngram_key.h"
#include "pre_processor/ngrams/tag_index.h"

namespace pre_processor {

struct VocabularyEntry {
  NgramKey key;
  std::uint64_t column = 0;

  friend bool operator==(const VocabularyEntry&, const VocabularyEntry&) = default;
};

// A list of entries in the memory the vocabulary keeps them in, so that
// from_entries() takes it over without a copy. A fit or a load makes it and
// fills it in order: its pages are first touched by the pool.
using VocabularyEntries = PoolTouchedHugePageVec<VocabularyEntry>;

class ColumnVocabulary {
 public:
  using const_iterator = const VocabularyEntry*;

  static constexpr std::size_t kMaxEntries = std::numeric_limits<std::uint32_t>::max();

  ColumnVocabulary() = default;

  // The vocabulary of a list, filled in list order: an entry whose key equals
  // an earlier entry's key replaces that entry's column (the earlier entry
  // keeps its place). Columns are taken as they are, unchecked.
  static ColumnVocabulary from_entries(VocabularyEntries entries);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Room for `entries` entries without another rebuild of the index.
  void reserve(std::size_t entries);

  // Adds the entry unless its key is present; true when it was added.
  bool emplace(NgramKey key, std::uint64_t column);
  // Adds the entry, or sets the column of the key already present.
  void insert_or_assign(NgramKey key, std::uint64_t column);

  // The entry of `key`, or nullptr. Valid until the vocabulary changes.
  const VocabularyEntry* find(NgramKey key) const;
  std::optional<std::uint64_t> column_of(NgramKey key) const;

  // Looks up key_at(i) for every i below `count` and calls found(i, column)
  // for each key present, in order of i: the same answers as column_of() one
  // key after another. A look-up reads three places that are rarely in cache
  // (the tag bytes, the entry number, the entry), each depending on the one
  // before, so the look-ups are interleaved a few keys apart, each step
  // prefetching what the key's next step reads: a document's few hundred
  // look-ups then wait for memory together rather than one after another.
  template <class KeyAt, class Found>
  void for_each_column(std::size_t count, KeyAt&& key_at, Found&& found) const;

  // Every entry, in the order the keys were first added.
  const_iterator begin() const { return entries_.data(); }
  const_iterator end() const { return entries_.data() + entries_.size(); }

  // Equal as maps: the same keys with the same columns, in any order.
  friend bool operator==(const ColumnVocabulary& a, const ColumnVocabulary& b);

 private:
  using ProbeResult = ngrams::TagIndex::ProbeResult;

  std::size_t slot_count() const { return index_.slot_count(); }

  // `entries` holds what the index numbers: entries_, or the list whose
  // index from_entries() is building.
  ProbeResult probe(NgramKey key, std::uint64_t hash, const VocabularyEntry* entries) const;
  void occupy(std::size_t slot, std::uint64_t hash, std::size_t entry_number);
  // Indexes the list into an empty index, in order, moving each first
  // occurrence of a key to the front and merging later ones into it; returns
  // how many entries were kept.
  std::size_t index_list(std::span<VocabularyEntry> list);
  // Indexes a list of distinct keys region by region on the pool, numbering
  // each entry by its position. Returns false, with the index in an undefined
  // state, as soon as it meets a key twice.
  bool index_distinct_list_in_parallel(std::span<const VocabularyEntry> list);
  // Replaces the index by an empty one with room for `entries` entries.
  void reset_index(std::size_t entries);
  void rebuild_index(std::size_t entries);
  // Adds a missing key; for a present one sets the column if `replace`.
  // True when the key was added.
  bool add(NgramKey key, std::uint64_t column, bool replace);
  // The slot for a key known to be absent, after growing the index when one
  // more entry would overfill it.
  std::size_t slot_for_new_key(NgramKey key, std::uint64_t hash, std::size_t slot);

  // The state of one interleaved look-up between its steps.
  struct PendingLookup {
    NgramKey key;
    std::size_t slot = 0;
    std::uint8_t tag = 0;
    bool candidate = false;
  };
  // How many keys ahead of its answer a look-up hashes its key, finds its
  // candidate slot, and reads the entry number there.
  static constexpr std::size_t kHashDistance = 12;
  static constexpr std::size_t kSlotDistance = 8;
  static constexpr std::size_t kEntryNumberDistance = 4;
  static_assert(kEntryNumberDistance < kSlotDistance && kSlotDistance < kHashDistance);
  // The ring of pending look-ups: a power of two at least kHashDistance long,
  // so that finding a look-up's place is a mask, not a division, on every step.
  static constexpr std::size_t kLookupRing = std::bit_ceil(kHashDistance);

  VocabularyEntries entries_;
  ngrams::TagIndex index_;
  HugePageVec<std::uint32_t> entry_numbers_;  // per used slot: the index into entries_
  NgramKeyHash hash_;
};

template <class KeyAt, class Found>
void ColumnVocabulary::for_each_column(std::size_t count, KeyAt&& key_at, Found&& found) const {
  if (entries_.empty()) return;
  std::array<PendingLookup, kLookupRing> ring;  // look-up i at i % kLookupRing
  const auto pending = [&](std::size_t i) -> PendingLookup& { return ring[i & (kLookupRing - 1)]; };
  const auto hash_step = [&](std::size_t i) {
    const NgramKey key = key_at(i);
    const std::uint64_t hash = hash_(key);
    pending(i) = {key, index_.home_slot(hash), ngrams::TagIndex::tag_of(hash), false};
    index_.prefetch_home(pending(i).slot);
  };
  const auto slot_step = [&](std::size_t i) {
    PendingLookup& lookup = pending(i);
    lookup.candidate = index_.next_candidate(lookup.tag, lookup.slot);
    if (lookup.candidate) pre_processor::prefetch(&entry_numbers_[lookup.slot]);
  };
  const auto entry_step = [&](std::size_t i) {
    const PendingLookup& lookup = pending(i);
    if (lookup.candidate) pre_processor::prefetch(&entries_[entry_numbers_[lookup.slot]]);
  };
  for (std::size_t i = 0; i < std::min(count, kHashDistance); ++i) hash_step(i);
  for (std::size_t i = 0; i < std::min(count, kSlotDistance); ++i) slot_step(i);
  for (std::size_t i = 0; i < std::min(count, kEntryNumberDistance); ++i) entry_step(i);
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kEntryNumberDistance < count) entry_step(i + kEntryNumberDistance);
    if (i + kSlotDistance < count) slot_step(i + kSlotDistance);
    PendingLookup& lookup = pending(i);
    while (lookup.candidate) {
      const VocabularyEntry& entry = entries_[entry_numbers_[lookup.slot]];
      if (entry.key == lookup.key) {
        found(i, entry.column);
        break;
      }
      lookup.slot = index_.following(lookup.slot);
      lookup.candidate = index_.next_candidate(lookup.tag, lookup.slot);
    }
    // After the answer: the ring position of look-up i is free for i + kHashDistance.
    if (i + kHashDistance < count) hash_step(i + kHashDistance);
  }
}

}  // namespace pre_processor
