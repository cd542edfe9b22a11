// The probing of every open-addressing table of n-gram keys: the document
// counter's, the vocabulary's and the column index's.
//
// A table keeps, beside whatever it stores per slot, one tag byte per slot: 0
// for an empty slot, otherwise a nonzero byte of the key's hash. A key's search
// starts at its home slot (the hash's high bits scaled to the slot count) and
// moves one slot at a time, wrapping at the end, until an empty slot. It reads
// the tag bytes, a small array that mostly stays in cache, and compares a stored
// key only where the tag matches, so a missing key usually costs no slot read.
//
// TagIndex holds the tag bytes; the table that owns it holds the slots' contents
// at the same positions and says when a candidate slot holds the key. The tags
// of a large table lie in huge pages (see common/huge_page_allocator.h), since
// every search starts with a random read of them.
//
// Thread-safety: const members may run on any number of threads at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "pre_processor/common/huge_page_allocator.h"
#include "pre_processor/common/prefetch.h"

namespace pre_processor::ngrams {

class TagIndex {
 public:
  static constexpr std::uint8_t kEmptyTag = 0;
  static constexpr std::size_t kMinSlots = 16;

  // Where a key's search ended: at its slot, or at the empty slot where it would go.
  struct ProbeResult {
    std::size_t slot = 0;
    bool found = false;
  };

  TagIndex() = default;
  // An index of `slots` empty slots (at least kMinSlots).
  explicit TagIndex(std::size_t slots) : tags_(std::max(slots, kMinSlots), kEmptyTag) {}

  // The slot count that keeps `keys` keys within the table's load: at most
  // two-thirds full, where a missing key's scan of tags still ends within a few
  // bytes.
  static std::size_t slots_for(std::size_t keys) { return std::max(kMinSlots, (3 * keys + 1) / 2 + 1); }
  static bool fits(std::size_t keys, std::size_t slots) { return 3 * keys <= 2 * slots; }

  std::size_t slot_count() const { return tags_.size(); }
  bool empty() const { return tags_.empty(); }

  // Sets the slot count of an index whose slots are all empty, keeping the
  // memory already held: a table reused from one small batch of keys to the
  // next writes only the tags it used.
  void resize_empty(std::size_t slots) { tags_.resize(std::max(slots, kMinSlots), kEmptyTag); }

  static std::size_t home_slot(std::uint64_t hash, std::size_t slots) {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * slots) >> 64);
  }
  std::size_t home_slot(std::uint64_t hash) const { return home_slot(hash, slot_count()); }
  static std::uint8_t tag_of(std::uint64_t hash) {
    const auto tag = static_cast<std::uint8_t>(hash);
    return tag == kEmptyTag ? std::uint8_t{1} : tag;
  }
  std::size_t following(std::size_t slot) const { return slot + 1 == slot_count() ? 0 : slot + 1; }

  std::uint8_t tag(std::size_t slot) const { return tags_[slot]; }
  const std::uint8_t* tags() const { return tags_.data(); }
  std::uint8_t* tags() { return tags_.data(); }
  void occupy(std::size_t slot, std::uint64_t hash) { tags_[slot] = tag_of(hash); }
  void vacate(std::size_t slot) { tags_[slot] = kEmptyTag; }
  void prefetch_home(std::size_t slot) const { pre_processor::prefetch(&tags_[slot]); }

  // Searches for a key of hash `hash`; holds(slot) says whether the key is
  // the one stored at a slot whose tag matched.
  template <class Holds>
  ProbeResult probe(std::uint64_t hash, Holds&& holds) const {
    const std::uint8_t tag = tag_of(hash);
    for (std::size_t slot = home_slot(hash);; slot = following(slot)) {
      const std::uint8_t present = tags_[slot];
      if (present == kEmptyTag) return {slot, false};
      if (present == tag && holds(slot)) return {slot, true};
    }
  }

  // Moves `slot` forward to the first slot from it whose tag is `tag` and
  // returns true, or returns false at the first empty slot. The steps of a
  // search that a caller interleaves for several keys.
  bool next_candidate(std::uint8_t tag, std::size_t& slot) const {
    for (;; slot = following(slot)) {
      const std::uint8_t present = tags_[slot];
      if (present == tag) return true;
      if (present == kEmptyTag) return false;
    }
  }

  // The first empty slot from the home slot of `hash`: where a key known to be
  // absent goes.
  std::size_t free_slot(std::uint64_t hash) const {
    std::size_t slot = home_slot(hash);
    while (tags_[slot] != kEmptyTag) slot = following(slot);
    return slot;
  }

 private:
  HugePageVec<std::uint8_t> tags_;
};

}  // namespace pre_processor::ngrams
