/*
 * Counts a shard's (document, key) pairs in one pass over a list of keys and writes each key's
 * shard number back into the list. Each key's hash is computed and its home slot prefetched
 * kProbeDistance keys before its probe, so the probes' cache misses overlap. Each probe then
 * either adds a document to a found slot or fills a free slot with the key and the next number.
 */
#include "pre_processor/vectorizer/numbered_key_counts.h"

#include <algorithm>
#include <array>

#include "pre_processor/common/prefetch.h"

namespace pre_processor::vectorizer {
namespace {

// How many keys ahead of its probe a key is hashed and its home slot asked for.
constexpr std::size_t kProbeDistance = 8;

}  // namespace

NumberedKeyCounts::NumberedKeyCounts(std::size_t pairs)
    : tags_(ngrams::TagIndex::slots_for(pairs)),
      slots_(std::make_unique_for_overwrite<Slot[]>(tags_.slot_count())) {}

void NumberedKeyCounts::add_and_number(std::span<NgramKey> keys) {
  // The ring holds only the hashes of the keys asked for but not yet probed, never more than
  // kProbeDistance of them.
  std::array<std::uint64_t, kProbeDistance> hashes;  // a ring, key i's at i % kProbeDistance
  const auto ask = [&](std::size_t i) {
    const std::uint64_t hash = hash_(keys[i]);
    hashes[i % kProbeDistance] = hash;
    const std::size_t home = tags_.home_slot(hash);
    tags_.prefetch_home(home);
    pre_processor::prefetch(&slots_[home]);
  };
  const std::size_t n = keys.size();
  for (std::size_t i = 0; i < std::min(n, kProbeDistance); ++i) ask(i);
  for (std::size_t i = 0; i < n; ++i) {
    const NgramKey key = keys[i];
    // The hash must be read before ask(i + kProbeDistance) below, which writes the same ring
    // entry, i % kProbeDistance.
    const std::uint64_t hash = hashes[i % kProbeDistance];
    if (i + kProbeDistance < n) ask(i + kProbeDistance);
    const ngrams::TagIndex::ProbeResult result =
        tags_.probe(hash, [&](std::size_t slot) { return slots_[slot].key == key; });
    Slot& slot = slots_[result.slot];
    if (result.found) {
      ++slot.documents;
    } else {
      tags_.occupy(result.slot, hash);
      slot = Slot{key, 1, distinct_++};
    }
    keys[i] = NgramKey{slot.number};
  }
}

}  // namespace pre_processor::vectorizer
