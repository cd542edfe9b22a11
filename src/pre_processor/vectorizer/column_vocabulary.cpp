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
// Slots per region: the region's tags and entry numbers stay in a core's cache.
constexpr std::size_t kSlotsPerRegion = 1u << 15;
// Entries per task while hashing and grouping a list by region.
constexpr std::size_t kEntriesPerTask = 1u << 16;
constexpr const char* kTooManyEntriesMessage = "vocabulary cannot hold more than 2^32 - 1 entries";

using ngrams::TagIndex;

void check_entry_count(std::size_t entries) {
  if (entries > ColumnVocabulary::kMaxEntries) throw std::length_error(kTooManyEntriesMessage);
}

}  // namespace

ColumnVocabulary ColumnVocabulary::from_entries(VocabularyEntries entries) {
  check_entry_count(entries.size());
  ColumnVocabulary vocabulary;
  vocabulary.reset_index(entries.size());
  // Stored and fitted vocabularies hold distinct keys; a list that repeats one
  // is indexed again in order, merging the repeats.
  const bool long_list = entries.size() >= kParallelIndexEntries;
  if (!long_list || !vocabulary.index_distinct_list_in_parallel(entries)) {
    if (long_list) vocabulary.reset_index(entries.size());  // the parallel attempt left it half filled
    entries.resize(vocabulary.index_list(entries));
  }
  vocabulary.entries_ = std::move(entries);
  return vocabulary;
}

std::size_t ColumnVocabulary::index_list(std::span<VocabularyEntry> list) {
  const std::size_t count = list.size();
  std::array<std::uint64_t, kPrefetchDistance> hashes{};
  const auto look_ahead = [&](std::size_t i) {
    const std::uint64_t hash = hash_(list[i].key);
    hashes[i % kPrefetchDistance] = hash;
    const std::size_t home = index_.home_slot(hash);
    index_.prefetch_home(home);
    pre_processor::prefetch(&entry_numbers_[home]);
  };
  for (std::size_t i = 0; i < std::min(count, kPrefetchDistance); ++i) look_ahead(i);

  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t hash = hashes[i % kPrefetchDistance];
    if (i + kPrefetchDistance < count) look_ahead(i + kPrefetchDistance);
    const VocabularyEntry entry = list[i];
    const ProbeResult result = probe(entry.key, hash, list.data());
    if (result.found) {
      list[entry_numbers_[result.slot]].column = entry.column;
      continue;
    }
    list[kept] = entry;
    occupy(result.slot, hash, kept);
    ++kept;
  }
  return kept;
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

bool ColumnVocabulary::index_distinct_list_in_parallel(std::span<const VocabularyEntry> list) {
  const std::size_t slots = slot_count();
  const std::size_t regions = (slots + kSlotsPerRegion - 1) / kSlotsPerRegion;
  Vec<std::uint64_t> hashes(list.size());
  pool::for_each_chunk(list.size(), kEntriesPerTask, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) hashes[i] = hash_(list[i].key);
  });
  const auto home_region = [slots](std::uint64_t hash) { return TagIndex::home_slot(hash, slots) / kSlotsPerRegion; };
  const RegionGroups groups = group_by_region(hashes, regions, home_region);

  // Fill each region from its own group. A probe that would run past the
  // region's end leaves its entry for the sequential pass below.
  std::atomic<bool> repeated{false};
  Vec<Vec<std::uint32_t>> overflow(regions);
  pool::for_each_index(regions, [&](std::size_t region) {
    // Locals, not captures: the tag stores are byte stores, which the compiler
    // must otherwise assume to change any captured pointer.
    std::uint8_t* const tags = index_.tags();
    std::uint32_t* const entry_numbers = entry_numbers_.data();
    const VocabularyEntry* const entries = list.data();
    const std::size_t region_end = std::min(slots, (region + 1) * kSlotsPerRegion);
    const HashedEntry* const group_end = groups.entries.data() + groups.starts[region + 1];
    for (const HashedEntry* hashed = groups.entries.data() + groups.starts[region]; hashed != group_end; ++hashed) {
      const std::uint8_t tag = TagIndex::tag_of(hashed->hash);
      std::size_t slot = TagIndex::home_slot(hashed->hash, slots);
      for (; slot < region_end && tags[slot] != TagIndex::kEmptyTag; ++slot) {
        if (tags[slot] == tag && entries[entry_numbers[slot]].key == entries[hashed->number].key) {
          repeated.store(true, std::memory_order_relaxed);
          return;
        }
      }
      if (slot == region_end) {
        overflow[region].push_back(hashed->number);
      } else {
        tags[slot] = tag;
        entry_numbers[slot] = hashed->number;
      }
    }
  });
  if (repeated.load(std::memory_order_relaxed)) return false;

  for (const Vec<std::uint32_t>& numbers : overflow) {
    for (const std::uint32_t number : numbers) {
      const ProbeResult result = probe(list[number].key, hashes[number], list.data());
      if (result.found) return false;
      occupy(result.slot, hashes[number], number);
    }
  }
  return true;
}

ColumnVocabulary::ProbeResult ColumnVocabulary::probe(NgramKey key, std::uint64_t hash,
                                                      const VocabularyEntry* entries) const {
  return index_.probe(hash, [&](std::size_t slot) { return entries[entry_numbers_[slot]].key == key; });
}

void ColumnVocabulary::occupy(std::size_t slot, std::uint64_t hash, std::size_t entry_number) {
  index_.occupy(slot, hash);
  entry_numbers_[slot] = static_cast<std::uint32_t>(entry_number);
}

void ColumnVocabulary::reset_index(std::size_t entries) {
  const std::size_t slots = TagIndex::slots_for(entries);
  TagIndex index(slots);
  HugePageVec<std::uint32_t> entry_numbers(index.slot_count());
  index_ = std::move(index);
  entry_numbers_ = std::move(entry_numbers);
}

void ColumnVocabulary::rebuild_index(std::size_t entries) {
  reset_index(std::max(entries, entries_.size()));
  index_list(entries_);  // the keys are distinct: every entry is kept in place
}

void ColumnVocabulary::reserve(std::size_t entries) {
  check_entry_count(entries);
  entries_.reserve(entries);
  if (!TagIndex::fits(entries, slot_count())) rebuild_index(entries);
}

std::size_t ColumnVocabulary::slot_for_new_key(NgramKey key, std::uint64_t hash, std::size_t slot) {
  check_entry_count(entries_.size() + 1);
  if (TagIndex::fits(entries_.size() + 1, slot_count())) return slot;
  rebuild_index(std::max<std::size_t>(2 * entries_.size(), 1));
  return probe(key, hash, entries_.data()).slot;
}

bool ColumnVocabulary::add(NgramKey key, std::uint64_t column, bool replace) {
  const std::uint64_t hash = hash_(key);
  std::size_t slot = 0;
  if (!index_.empty()) {
    const ProbeResult result = probe(key, hash, entries_.data());
    if (result.found) {
      if (replace) entries_[entry_numbers_[result.slot]].column = column;
      return false;
    }
    slot = result.slot;
  }
  slot = slot_for_new_key(key, hash, slot);
  entries_.push_back({key, column});  // first: if it throws, the index is untouched
  occupy(slot, hash, entries_.size() - 1);
  return true;
}

bool ColumnVocabulary::emplace(NgramKey key, std::uint64_t column) { return add(key, column, false); }

void ColumnVocabulary::insert_or_assign(NgramKey key, std::uint64_t column) { add(key, column, true); }

const VocabularyEntry* ColumnVocabulary::find(NgramKey key) const {
  if (entries_.empty()) return nullptr;
  const ProbeResult result = probe(key, hash_(key), entries_.data());
  return result.found ? &entries_[entry_numbers_[result.slot]] : nullptr;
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
