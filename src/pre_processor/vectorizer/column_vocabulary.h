// The vocabulary of a vectorizer: n-gram key -> column index.
//
// An open-addressing table whose slots hold the entries themselves (key and
// column), found through the tag bytes of ngrams/tag_index.h: a look-up reads
// the tags, a small array that mostly stays in cache, and then the one slot
// whose tag matches, so a hit waits for one cache miss and a missing key
// usually for none. Transforming a document looks up every one of its windows,
// and a served model does so one document at a time: that second read is most
// of what a call waits for.
//
// Beside the slots, one 32-bit slot number per entry in the order the keys
// were first added: iterating reads the entries in that order, which never
// depends on hash seeds.
//
// from_entries() builds the table of a whole list at once. A long list is
// split by home slot into regions of the table small enough to stay in cache,
// and the regions are filled in parallel on the pool; a shorter one is
// placed in order with the home slots of the entries a few places ahead
// prefetched. Either way, loading a large stored vocabulary waits for memory
// a fraction as often as one insert after another would.
//
// The tags and the slots of a large vocabulary lie in huge pages
// (common/huge_page_allocator.h): a look-up reads each of them at a random
// place.
//
// Capacity: at most kMaxEntries entries (slot numbers are 32-bit and the table
// stays two-thirds full at most); adding more throws std::length_error, like
// any container that outgrows its range.
//
// Thread-safety: const members may run on any number of threads at once;
// reserve, emplace and insert_or_assign need exclusive access.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <span>

#include "pre_processor/common/huge_page_allocator.h"
#include "pre_processor/common/prefetch.h"
#include "pre_processor/ngrams/ngram_key.h"
#include "pre_processor/ngrams/tag_index.h"
#include "pre_processor/vectorizer/document_frequency_table.h"

namespace pre_processor {

struct VocabularyEntry {
  NgramKey key;
  std::uint64_t column = 0;

  friend bool operator==(const VocabularyEntry&, const VocabularyEntry&) = default;
};

// A list of entries for from_entries(). A load makes it and fills it in
// order: its pages are first touched by the pool.
using VocabularyEntries = PoolTouchedHugePageVec<VocabularyEntry>;

class ColumnVocabulary {
 public:
  // Reads the entries in the order their keys were first added.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = VocabularyEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const VocabularyEntry*;
    using reference = const VocabularyEntry&;

    const_iterator() = default;
    reference operator*() const { return slots_[*slot_]; }
    pointer operator->() const { return &slots_[*slot_]; }
    const_iterator& operator++() {
      ++slot_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++slot_;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.slot_ == b.slot_; }

   private:
    friend class ColumnVocabulary;
    const_iterator(const VocabularyEntry* slots, const std::uint32_t* slot) : slots_(slots), slot_(slot) {}
    const VocabularyEntry* slots_ = nullptr;
    const std::uint32_t* slot_ = nullptr;
  };

  // Every slot number fits 32 bits while the table is at most two-thirds full.
  static constexpr std::size_t kMaxEntries = std::size_t{1} << 31;
  static_assert(kMaxEntries / 2 * 3 + 16 < std::numeric_limits<std::uint32_t>::max());

  ColumnVocabulary() = default;

  // The vocabulary of a list, filled in list order: an entry whose key equals
  // an earlier entry's key replaces that entry's column (the earlier entry
  // keeps its place). Columns are taken as they are, unchecked.
  static ColumnVocabulary from_entries(VocabularyEntries entries);
  // The vocabulary of a fit's kept keys, distinct and in column order: column
  // c is kept[c].key. Read in place, with no list of entries in between.
  static ColumnVocabulary from_keys_in_column_order(std::span<const KeyDocumentFrequency> kept);

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }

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
  // key after another. A look-up reads two places that are rarely in cache
  // (the tag bytes, then the slot), the second depending on the first, so the
  // look-ups are interleaved a few keys apart, each step prefetching what the
  // key's next step reads: a document's few hundred look-ups then wait for
  // memory together rather than one after another.
  template <class KeyAt, class Found>
  void for_each_column(std::size_t count, KeyAt&& key_at, Found&& found) const;

  // Every entry, in the order the keys were first added.
  const_iterator begin() const { return {slots_.data(), order_.data()}; }
  const_iterator end() const { return {slots_.data(), order_.data() + order_.size()}; }

  // Equal as maps: the same keys with the same columns, in any order.
  friend bool operator==(const ColumnVocabulary& a, const ColumnVocabulary& b);

 private:
  using ProbeResult = ngrams::TagIndex::ProbeResult;

  std::size_t slot_count() const { return index_.slot_count(); }

  ProbeResult probe(NgramKey key, std::uint64_t hash) const;
  // Puts a new entry in the free slot `slot` and appends the slot to the order.
  void place(std::size_t slot, std::uint64_t hash, const VocabularyEntry& entry);
  // The vocabulary of the `count` entries entry_at(0), entry_at(1), ...
  template <class EntryAt>
  static ColumnVocabulary from_list(std::size_t count, const EntryAt& entry_at);
  // Places the list's entries in order into the table, each first occurrence
  // of a key taking its place in the order and later ones setting its column.
  template <class EntryAt>
  void index_list(std::size_t count, const EntryAt& entry_at);
  // Places a list of distinct keys region by region on the pool, in list
  // order. Returns false, with the table in an undefined state, as soon as it
  // meets a key twice.
  template <class EntryAt>
  bool index_distinct_list_in_parallel(std::size_t count, const EntryAt& entry_at);
  // Replaces the table by an empty one with room for `entries` entries.
  void reset_index(std::size_t entries);
  void rebuild_index(std::size_t entries);
  // Adds a missing key; for a present one sets the column if `replace`.
  // True when the key was added.
  bool add(NgramKey key, std::uint64_t column, bool replace);
  // The slot for a key known to be absent, after growing the table when one
  // more entry would overfill it.
  std::size_t slot_for_new_key(NgramKey key, std::uint64_t hash, std::size_t slot);

  // The state of one interleaved look-up between its steps.
  struct PendingLookup {
    NgramKey key;
    std::size_t slot = 0;  // after the hash step: the home slot; after the locate step: the candidate slot
    std::uint8_t tag = 0;
    bool candidate = false;  // after the locate step: whether a slot's tag matched
  };
  // How many keys ahead of its answer a look-up hashes its key (prefetching
  // its tags) and finds its candidate slot (prefetching the slot).
  static constexpr std::size_t kHashDistance = 16;
  static constexpr std::size_t kLocateDistance = 8;
  static_assert(kLocateDistance < kHashDistance);
  // The ring of pending look-ups: a power of two at least kHashDistance long,
  // so that finding a look-up's place is a mask, not a division, on every step.
  static constexpr std::size_t kLookupRing = std::bit_ceil(kHashDistance);

  ngrams::TagIndex index_;
  // Per used slot: its entry. The pool first touches the pages of a large
  // table, which the kernel clears: tens of MiB for a fitted model.
  PoolTouchedHugePageVec<VocabularyEntry> slots_;
  HugePageVec<std::uint32_t> order_;    // the slot of each entry, in the order the keys were first added
  NgramKeyHash hash_;
};

template <class KeyAt, class Found>
void ColumnVocabulary::for_each_column(std::size_t count, KeyAt&& key_at, Found&& found) const {
  if (empty()) return;
  std::array<PendingLookup, kLookupRing> ring;  // look-up i at i % kLookupRing
  const auto pending = [&](std::size_t i) -> PendingLookup& { return ring[i & (kLookupRing - 1)]; };
  const auto hash_step = [&](std::size_t i) {
    const NgramKey key = key_at(i);
    const std::uint64_t hash = hash_(key);
    pending(i) = {key, index_.home_slot(hash), ngrams::TagIndex::tag_of(hash), false};
    index_.prefetch_home(pending(i).slot);
  };
  const auto locate_step = [&](std::size_t i) {
    PendingLookup& lookup = pending(i);
    lookup.candidate = index_.next_candidate(lookup.tag, lookup.slot);
    if (lookup.candidate) pre_processor::prefetch(&slots_[lookup.slot]);
  };
  for (std::size_t i = 0; i < std::min(count, kHashDistance); ++i) hash_step(i);
  for (std::size_t i = 0; i < std::min(count, kLocateDistance); ++i) locate_step(i);
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kLocateDistance < count) locate_step(i + kLocateDistance);
    PendingLookup& lookup = pending(i);
    while (lookup.candidate) {
      const VocabularyEntry& entry = slots_[lookup.slot];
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
