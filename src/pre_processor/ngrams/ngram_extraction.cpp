/*
 * Counts one document's distinct n-gram keys in an open-addressing table that is reused from one
 * document to the next. tally() calls prepare() to size the table, then feeds each window's key to
 * add(), which either bumps an existing count or claims a slot and records it in used_. drain()
 * and for_each_count read the slots in used_ order, then clear_used() vacates only those tags, so
 * the next document starts with an empty table without a full wipe. grow() rehashes into twice the
 * slots once more than half are used. The free functions build a fresh counter for each call.
 */
#include "pre_processor/ngrams/ngram_extraction.h"

#include <algorithm>
#include <bit>

#include "pre_processor/common/logging.h"

namespace pre_processor::ngrams {
namespace {

// The table starts at twice the document's window count, so that it stays at
// most half full and never grows; past this many windows it starts smaller and
// doubles as keys arrive, since long documents repeat many n-grams.
constexpr std::uint64_t kMaxPresizedWindows = std::uint64_t{1} << 16;

// Sizes of 0, and sizes longer than the document, yield no windows; this check also keeps
// tokens.size() - n + 1 in for_each_start from wrapping.
bool size_fits(std::uint64_t size, std::size_t num_tokens) { return size >= 1 && size <= num_tokens; }

template <std::size_t Lanes, class Visit>
void for_each_start(std::span<const TokenId> tokens, std::size_t n, Visit& visit) {
  const TokenId* data = tokens.data();
  // Example: with 5 tokens and n = 3, the starts are 0, 1 and 2.
  const std::size_t starts = tokens.size() - n + 1;
  // For n above four, from_first keys only each window's first four tokens, so windows that differ
  // only after them share a key and one count.
  for (std::size_t start = 0; start < starts; ++start) visit(NgramKey::from_first<Lanes>(data + start));
}

// Calls visit(key) for every window, sizes in list order, starts ascending.
template <class Visit>
void for_each_window_key(std::span<const TokenId> tokens, std::span<const std::uint64_t> ngram_sizes,
                         Visit&& visit) {
  for (std::uint64_t size : ngram_sizes) {
    if (!size_fits(size, tokens.size())) continue;
    const std::size_t n = static_cast<std::size_t>(size);
    // with_key_lanes turns the runtime n into a compile-time lane count for from_first.
    with_key_lanes(n, [&](auto lanes) { for_each_start<lanes()>(tokens, n, visit); });
  }
}

}  // namespace

// Example: 5 tokens with sizes {1, 3, 7} give 5 + 3 + 0 = 8 windows.
std::uint64_t window_count(std::uint64_t num_tokens, std::span<const std::uint64_t> ngram_sizes) {
  std::uint64_t windows = 0;
  for (std::uint64_t size : ngram_sizes) {
    if (size >= 1 && size <= num_tokens) windows += num_tokens - size + 1;
  }
  return windows;
}

void NgramCounter::prepare(std::uint64_t windows) {
  const std::uint64_t presized = std::min(windows, kMaxPresizedWindows);
  // Example: 10 windows give bit_ceil(max(kMinSlots, 20)), which is 32 unless kMinSlots is larger.
  const std::size_t slots = std::bit_ceil(std::max<std::size_t>(TagIndex::kMinSlots, 2 * presized));
  tags_.resize_empty(slots);
  // slots_ only ever grows, and its old entries are not cleared: only slots with a tag are read.
  if (slots_.size() < tags_.slot_count()) slots_.resize(tags_.slot_count());
  used_.clear();
}

void NgramCounter::add(NgramKey key) {
  const std::uint64_t hash = hash_(key);
  // Keys are compared only in slots that probe hands to the callback. When no key matches,
  // result.slot is the slot that occupy then claims.
  const TagIndex::ProbeResult result = tags_.probe(hash, [&](std::size_t slot) { return slots_[slot].key == key; });
  if (result.found) {
    ++slots_[result.slot].count;
    return;
  }
  tags_.occupy(result.slot, hash);
  slots_[result.slot] = Slot{key, 1};
  used_.push_back(result.slot);
  // At most half full, below the tag index's own bound: a document's keys
  // arrive one at a time and most of them are new.
  if (2 * used_.size() > tags_.slot_count()) grow();
}

void NgramCounter::grow() {
  // Entries are copied out first, because doubling the slot count moves each key to a new
  // position.
  Vec<Slot> entries;
  entries.reserve(used_.size());
  for (std::size_t i : used_) {
    entries.push_back(slots_[i]);
    tags_.vacate(i);
  }
  tags_.resize_empty(2 * tags_.slot_count());
  if (slots_.size() < tags_.slot_count()) slots_.resize(tags_.slot_count());
  used_.clear();
  // Reinserting in used_ order keeps the order of first occurrence that drain and for_each_count
  // report.
  for (const Slot& entry : entries) {
    const std::uint64_t hash = hash_(entry.key);
    // No key comparison is needed here: the entries are already distinct.
    const std::size_t i = tags_.free_slot(hash);
    tags_.occupy(i, hash);
    slots_[i] = entry;
    used_.push_back(i);
  }
}

void NgramCounter::clear_used() {
  // Only this document's slots are touched, so the cost follows its distinct keys rather than the
  // table's size.
  for (std::size_t i : used_) tags_.vacate(i);
  used_.clear();
}

void NgramCounter::tally(std::span<const TokenId> tokens, std::span<const std::uint64_t> ngram_sizes) {
  prepare(window_count(tokens.size(), ngram_sizes));
  for_each_window_key(tokens, ngram_sizes, [this](NgramKey key) { add(key); });
}

template <class List, class ItemOf>
List NgramCounter::drain(ItemOf&& item_of) {
  List list;
  list.reserve(used_.size());
  for (std::size_t i : used_) list.push_back(item_of(slots_[i]));
  clear_used();
  return list;
}

void NgramCounter::log_count(std::span<const TokenId> tokens, std::span<const std::uint64_t> ngram_sizes) {
  // The field expressions run only when a Trace record for this target would be accepted.
  PP_LOG_SPAN(log::Level::Trace, kLogTarget, "count_ngrams", log::field("num_tokens", tokens.size()),
              log::field("ngram_sizes", ngram_sizes));
}

NgramCounts NgramCounter::count(std::span<const TokenId> tokens, std::span<const std::uint64_t> ngram_sizes) {
  log_count(tokens, ngram_sizes);
  tally(tokens, ngram_sizes);
  // Each distinct key is paired with the number of windows that produced it.
  return drain<NgramCounts>([](const Slot& slot) { return std::pair(slot.key, slot.count); });
}

NgramSet NgramCounter::unique(std::span<const TokenId> tokens, std::span<const std::uint64_t> ngram_sizes) {
  PP_LOG_SPAN(log::Level::Trace, kLogTarget, "unique_ngrams", log::field("num_tokens", tokens.size()),
              log::field("ngram_sizes", ngram_sizes));
  tally(tokens, ngram_sizes);
  return drain<NgramSet>([](const Slot& slot) { return slot.key; });
}

NgramCounts count_ngrams(std::span<const TokenId> tokens, std::span<const std::uint64_t> ngram_sizes) {
  return NgramCounter().count(tokens, ngram_sizes);
}

NgramSet unique_ngrams(std::span<const TokenId> tokens, std::span<const std::uint64_t> ngram_sizes) {
  return NgramCounter().unique(tokens, ngram_sizes);
}

}  // namespace pre_processor::ngrams
