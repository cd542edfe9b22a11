#include "pre_processor/common/prefetch.h"
#include "pre_processor/vectorizer/column_vocabulary.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>
#include <utility>

#include "pre_processor/common/counting_sort.h"
#include "pre_processor/common/thread_pool.h"

namespace pre_processor {
namespace {

// Entries ahead of the one being placed whose home slots are being fetched.
constexpr std::size_t kPrefetchDistance = 16;
// Lists at least this long are indexed region by region in parallel.
constexpr std::size_t kParallelIndexEntries = 1u << 16;
// Slots per region: the region's tags and slots stay in a core's cache.
constexpr std::size_t kSlotsPerRegion = 1u << 15;
// Entries per task while hashing and grouping a list by region.
constexpr std::size_t kEntriesPerTask = 1u << 16;
constexpr const char* kTooManyEntriesMessage = "vocabulary cannot hold more than 2^31 entries";

using ngrams::TagIndex;

void check_entry_count(std::size_t entries) {
  if (entries > ColumnVocabulary::kMaxEntries) throw std::length_error(kTooManyEntriesMessage);
}

// Entry i of a list of entries.
struct ListedEntry {
  std::span<const VocabularyEntry> list;
  const VocabularyEntry& operator()(std::size_t i) const { return list[i]; }
  void prefetch(std::size_t i) const { pre_processor::prefetch(&list[i]); }
};

// Entry i of a fit's kept keys: the key of column i.
struct KeptKeyEntry {
  std::span<const KeyDocumentFrequency> kept;
  VocabularyEntry operator()(std::size_t i) const { return {kept[i].key, i}; }
  void prefetch(std::size_t i) const { pre_processor::prefetch(&kept[i]); }
};

}  // namespace

template <class EntryAt>
ColumnVocabulary ColumnVocabulary::from_list(std::size_t count, const EntryAt& entry_at) {
  check_entry_count(count);
  ColumnVocabulary vocabulary;
  vocabulary.reset_index(count);
  // Stored and fitted vocabularies hold distinct keys; a list that repeats one
  // is placed again in order, merging the repeats.
  const bool long_list = count >= kParallelIndexEntries;
  if (!long_list || !vocabulary.index_distinct_list_in_parallel(count, entry_at)) {
    if (long_list) vocabulary.reset_index(count);  // the parallel attempt left it half filled
    vocabulary.index_list(count, entry_at);
  }
  return vocabulary;
}

ColumnVocabulary ColumnVocabulary::from_entries(VocabularyEntries entries) {
  return from_list(entries.size(), ListedEntry{entries});
}

ColumnVocabulary ColumnVocabulary::from_keys_in_column_order(std::span<const KeyDocumentFrequency> kept) {
  return from_list(kept.size(), KeptKeyEntry{kept});
}

template <class EntryAt>
void ColumnVocabulary::index_list(std::size_t count, const EntryAt& entry_at) {
  std::array<std::uint64_t, kPrefetchDistance> hashes{};
  const auto look_ahead = [&](std::size_t i) {
    const std::uint64_t hash = hash_(entry_at(i).key);
    hashes[i % kPrefetchDistance] = hash;
    const std::size_t home = index_.home_slot(hash);
    index_.prefetch_home(home);
    pre_processor::prefetch(&slots_[home]);
  };
  for (std::size_t i = 0; i < std::min(count, kPrefetchDistance); ++i) look_ahead(i);

  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t hash = hashes[i % kPrefetchDistance];
    if (i + kPrefetchDistance < count) look_ahead(i + kPrefetchDistance);
    const VocabularyEntry entry = entry_at(i);
    const ProbeResult result = probe(entry.key, hash);
    if (result.found) {
      slots_[result.slot].column = entry.column;
    } else {
      place(result.slot, hash, entry);
    }
  }
}

namespace {

// An entry of a list with its hash, grouped with the others of its region.
struct HashedEntry {
  std::uint64_t hash;
  std::uint32_t number;  // position in the list
};

// A list's entries grouped by the region of the index their home slot lies
// in, list order kept within a region: region r's are at
// [starts[r], starts[r + 1]) of `entries`.
struct RegionGroups {
  Vec<HashedEntry> entries;
  Vec<std::size_t> starts;
};

template <class HomeRegion>
RegionGroups group_by_region(std::span<const std::uint64_t> hashes, std::size_t regions, HomeRegion&& home_region) {
  const std::size_t tasks = (hashes.size() + kEntriesPerTask - 1) / kEntriesPerTask;
  CountingSort sort(tasks, regions);
  pool::for_each_chunk(hashes.size(), kEntriesPerTask, [&](std::size_t begin, std::size_t end) {
    std::size_t* counts = sort.counters(begin / kEntriesPerTask);
    for (std::size_t i = begin; i < end; ++i) ++counts[home_region(hashes[i])];
  });
  sort.finish();
  RegionGroups groups;
  groups.entries.resize(hashes.size());
  pool::for_each_chunk(hashes.size(), kEntriesPerTask, [&](std::size_t begin, std::size_t end) {
    std::size_t* next = sort.counters(begin / kEntriesPerTask);
    for (std::size_t i = begin; i < end; ++i) {
      groups.entries[next[home_region(hashes[i])]++] = {hashes[i], static_cast<std::uint32_t>(i)};
    }
  });
  groups.starts = sort.take_starts();
  return groups;
}

}  // namespace

template <class EntryAt>
bool ColumnVocabulary::index_distinct_list_in_parallel(std::size_t count, const EntryAt& entry_at) {
  const std::size_t slots = slot_count();
  const std::size_t regions = (slots + kSlotsPerRegion - 1) / kSlotsPerRegion;
  Vec<std::uint64_t> hashes(count);
  pool::for_each_chunk(count, kEntriesPerTask, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) hashes[i] = hash_(entry_at(i).key);
  });
  const auto home_region = [slots](std::uint64_t hash) { return TagIndex::home_slot(hash, slots) / kSlotsPerRegion; };
  const RegionGroups groups = group_by_region(hashes, regions, home_region);

  // Fill each region from its own group, each entry's slot number going to
  // its place in the order. A probe that would run past the region's end
  // leaves its entry for the sequential pass below.
  order_.resize(count);
  std::atomic<bool> repeated{false};
  Vec<Vec<std::uint32_t>> overflow(regions);
  pool::for_each_index(regions, [&](std::size_t region) {
    // Locals, not captures: the tag stores are byte stores, which the compiler
    // must otherwise assume to change any captured pointer.
    std::uint8_t* const tags = index_.tags();
    VocabularyEntry* const table = slots_.data();
    std::uint32_t* const order = order_.data();
    const std::size_t region_end = std::min(slots, (region + 1) * kSlotsPerRegion);
    const HashedEntry* const group_end = groups.entries.data() + groups.starts[region + 1];
    const HashedEntry* const group_begin = groups.entries.data() + groups.starts[region];
    for (const HashedEntry* ahead = group_begin; ahead != group_end && ahead != group_begin + kPrefetchDistance; ++ahead)
      entry_at.prefetch(ahead->number);
    for (const HashedEntry* hashed = group_begin; hashed != group_end; ++hashed) {
      // A region's entries lie all over the list: each one's read is started
      // kPrefetchDistance entries ahead.
      if (group_end - hashed > static_cast<std::ptrdiff_t>(kPrefetchDistance))
        entry_at.prefetch(hashed[kPrefetchDistance].number);
      const VocabularyEntry entry = entry_at(hashed->number);
      const std::uint8_t tag = TagIndex::tag_of(hashed->hash);
      std::size_t slot = TagIndex::home_slot(hashed->hash, slots);
      for (; slot < region_end && tags[slot] != TagIndex::kEmptyTag; ++slot) {
        if (tags[slot] == tag && table[slot].key == entry.key) {
          repeated.store(true, std::memory_order_relaxed);
          return;
        }
      }
      if (slot == region_end) {
        overflow[region].push_back(hashed->number);
      } else {
        tags[slot] = tag;
        table[slot] = entry;
        order[hashed->number] = static_cast<std::uint32_t>(slot);
      }
    }
  });
  if (repeated.load(std::memory_order_relaxed)) return false;

  for (const Vec<std::uint32_t>& numbers : overflow) {
    for (const std::uint32_t number : numbers) {
      const VocabularyEntry entry = entry_at(number);
      const ProbeResult result = probe(entry.key, hashes[number]);
      if (result.found) return false;
      index_.occupy(result.slot, hashes[number]);
      slots_[result.slot] = entry;
      order_[number] = static_cast<std::uint32_t>(result.slot);
    }
  }
  return true;
}

ColumnVocabulary::ProbeResult ColumnVocabulary::probe(NgramKey key, std::uint64_t hash) const {
  return index_.probe(hash, [&](std::size_t slot) { return slots_[slot].key == key; });
}

void ColumnVocabulary::place(std::size_t slot, std::uint64_t hash, const VocabularyEntry& entry) {
  order_.push_back(static_cast<std::uint32_t>(slot));  // first: if it throws, the table is untouched
  index_.occupy(slot, hash);
  slots_[slot] = entry;
}

void ColumnVocabulary::reset_index(std::size_t entries) {
  TagIndex index(TagIndex::slots_for(entries));
  PoolTouchedHugePageVec<VocabularyEntry> slots(index.slot_count());
  HugePageVec<std::uint32_t> order;
  order.reserve(entries);
  index_ = std::move(index);
  slots_ = std::move(slots);
  order_ = std::move(order);
}

void ColumnVocabulary::rebuild_index(std::size_t entries) {
  const Vec<VocabularyEntry> list(begin(), end());
  reset_index(std::max(entries, list.size()));
  index_list(list.size(), ListedEntry{list});  // the keys are distinct: every entry keeps its place in the order
}

void ColumnVocabulary::reserve(std::size_t entries) {
  check_entry_count(entries);
  if (!TagIndex::fits(entries, slot_count())) {
    rebuild_index(entries);
  } else {
    order_.reserve(entries);
  }
}

std::size_t ColumnVocabulary::slot_for_new_key(NgramKey key, std::uint64_t hash, std::size_t slot) {
  check_entry_count(size() + 1);
  if (TagIndex::fits(size() + 1, slot_count())) return slot;
  rebuild_index(std::min(std::max<std::size_t>(2 * size(), 1), kMaxEntries));
  return probe(key, hash).slot;
}

bool ColumnVocabulary::add(NgramKey key, std::uint64_t column, bool replace) {
  const std::uint64_t hash = hash_(key);
  std::size_t slot = 0;
  if (!index_.empty()) {
    const ProbeResult result = probe(key, hash);
    if (result.found) {
      if (replace) slots_[result.slot].column = column;
      return false;
    }
    slot = result.slot;
  }
  place(slot_for_new_key(key, hash, slot), hash, {key, column});
  return true;
}

bool ColumnVocabulary::emplace(NgramKey key, std::uint64_t column) { return add(key, column, false); }

void ColumnVocabulary::insert_or_assign(NgramKey key, std::uint64_t column) { add(key, column, true); }

const VocabularyEntry* ColumnVocabulary::find(NgramKey key) const {
  if (empty()) return nullptr;
  const ProbeResult result = probe(key, hash_(key));
  return result.found ? &slots_[result.slot] : nullptr;
}

std::optional<std::uint64_t> ColumnVocabulary::column_of(NgramKey key) const {
  const VocabularyEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return entry->column;
}

bool operator==(const ColumnVocabulary& a, const ColumnVocabulary& b) {
  if (a.size() != b.size()) return false;
  return std::all_of(a.begin(), a.end(), [&](const VocabularyEntry& entry) {
    const VocabularyEntry* other = b.find(entry.key);
    return other != nullptr && other->column == entry.column;
  });
}

}  // namespace pre_processor
