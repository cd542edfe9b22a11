/*
 * Writes and reads per-key document counts in a compact format. The format is a magic prefix and a
 * version byte, then LEB128 numbers: the total document count, the pair count, and each pair as
 * the key's delta from the previous key and its count. Through Cursor, the reader accepts only
 * shortest-form numbers, strictly ascending keys, counts from 1 to the total, and no trailing
 * bytes. It refuses with an InvalidArgument error carrying the first failure's message.
 * merge_stored_document_frequencies reads several states, adds their totals, and merges their
 * ascending lists into one newly encoded state.
 */
#include "pre_processor/persistence/document_frequencies_format.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "pre_processor/common/cancellation.h"

namespace pre_processor::persistence {
namespace {

namespace message = document_frequencies_error;

using Wide = unsigned __int128;

// The magic bytes followed by one version byte.
constexpr std::size_t kHeaderSize = sizeof kDocumentFrequenciesMagic + 1;
// The fewest bytes a (key delta, count) pair takes: one byte per varint.
constexpr std::size_t kSmallestPairSize = 2;
constexpr unsigned kVarintGroupBits = 7;
constexpr std::uint8_t kContinuationBit = 0x80;
constexpr std::uint8_t kGroupMask = 0x7F;

// Emits seven bits at a time, lowest first, and sets the high bit on every byte but the last. For
// example, 300 becomes 0xAC 0x02.
void append_varint(Vec<std::uint8_t>& out, Wide value) {
  while (value >= kContinuationBit) {
    out.push_back(static_cast<std::uint8_t>(value & kGroupMask) | kContinuationBit);
    value >>= kVarintGroupBits;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

Error refusal(std::string_view text) { return Error{ErrorKind::InvalidArgument, std::string(text)}; }

// Reads the input front to back; every read either succeeds or records the
// first refusal.
class Cursor {
 public:
  // Reads front to back over the bytes after the header.
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - position_; }

  // An unsigned LEB128 number of at most `bits` bits in its shortest form.
  std::optional<Wide> varint(unsigned bits) {
    Wide value = 0;
    for (unsigned shift = 0;; shift += kVarintGroupBits) {
      if (position_ == bytes_.size()) return fail(message::kTruncated);
      const std::uint8_t byte = bytes_[position_++];
      const Wide group = byte & kGroupMask;
      // A group is refused if it starts at or beyond the width, or if it sets bits above the
      // width. For 64 bits, the tenth byte (shift 63) may only hold 0 or 1.
      if (shift >= bits || (shift > 0 && bits - shift < kVarintGroupBits && (group >> (bits - shift)) != 0)) {
        return fail(message::kNotShortestNumber);
      }
      value |= group << shift;
      if ((byte & kContinuationBit) == 0) {
        // A final group of 0 after other groups is a padded, longer form.
        if (shift > 0 && group == 0) return fail(message::kNotShortestNumber);
        return value;
      }
    }
  }

  std::optional<std::uint64_t> varint64() {
    const std::optional<Wide> value = varint(64);
    if (!value) return std::nullopt;
    // Narrowing cannot lose bits, since varint(64) refuses anything wider.
    return static_cast<std::uint64_t>(*value);
  }

  std::nullopt_t fail(std::string_view text) {
    // Only the first message is kept. Returning nullopt lets callers return this call as any
    // optional type.
    if (error_.empty()) error_ = text;
    return std::nullopt;
  }

  std::string_view error() const { return error_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::string_view error_;  // the first refusal; empty while there is none
};

// The pairs after the header, checked one by one.
std::optional<Vec<KeyDocumentFrequency>> read_pairs(Cursor& cursor, std::uint64_t total_docs, std::uint64_t n) {
  // Checked before anything is reserved: a short input cannot make the reader
  // allocate for a count it does not hold.
  if (n > cursor.remaining() / kSmallestPairSize) return cursor.fail(message::kCountBeyondInput);
  // n is already bounded by the input length, so this reservation stays proportional to the bytes
  // given.
  Vec<KeyDocumentFrequency> entries;
  entries.reserve(n);
  Wide key = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::optional<Wide> delta = cursor.varint(128);
    if (!delta) return std::nullopt;
    // The first delta is the key itself and may be 0. Each later delta must be nonzero and must
    // not carry the key past 128 bits, so deltas 5 then 0 are refused.
    if (i > 0 && (*delta == 0 || *delta > std::numeric_limits<Wide>::max() - key)) {
      return cursor.fail(message::kKeysNotAscending);
    }
    key += *delta;
    const std::optional<std::uint64_t> count = cursor.varint64();
    if (!count) return std::nullopt;
    // A stored count must lie between 1 and the total document count.
    if (*count == 0) return cursor.fail(message::kZeroCount);
    if (*count > total_docs) return cursor.fail(message::kCountAboveTotal);
    entries.push_back({NgramKey{key}, *count});
  }
  // The declared pairs must use up the whole input.
  if (cursor.remaining() != 0) return cursor.fail(message::kTrailingBytes);
  return entries;
}

}  // namespace

// Expects entries in ascending key order, as the reader requires. Each key is written as its
// difference from the previous one, and the first as itself.
Vec<std::uint8_t> write_document_frequencies(std::uint64_t total_docs, std::span<const KeyDocumentFrequency> entries) {
  Vec<std::uint8_t> out(std::begin(kDocumentFrequenciesMagic), std::end(kDocumentFrequenciesMagic));
  out.push_back(kDocumentFrequenciesVersion);
  append_varint(out, total_docs);
  append_varint(out, entries.size());
  Wide previous = 0;
  for (const KeyDocumentFrequency& entry : entries) {
    append_varint(out, entry.key.value - previous);
    append_varint(out, entry.document_frequency);
    previous = entry.key.value;
  }
  return out;
}

Vec<std::uint8_t> write_document_frequencies(const DocumentFrequencies& state) {
  // Uses the state's entries sorted by key, which the delta encoding needs.
  return write_document_frequencies(state.total_docs(), state.entries_in_key_order());
}

Result<StoredDocumentFrequencies> read_stored_document_frequencies(std::span<const std::uint8_t> bytes) {
  // Input shorter than the magic, or with different leading bytes, is refused as bad magic.
  if (bytes.size() < sizeof kDocumentFrequenciesMagic ||
      !std::equal(std::begin(kDocumentFrequenciesMagic), std::end(kDocumentFrequenciesMagic), bytes.begin())) {
    return refusal(message::kBadMagic);
  }
  // Input that holds the magic but not the version byte is refused as an unsupported version.
  if (bytes.size() < kHeaderSize || bytes[sizeof kDocumentFrequenciesMagic] != kDocumentFrequenciesVersion) {
    return refusal(message::kUnsupportedVersion);
  }
  Cursor cursor(bytes.subspan(kHeaderSize));
  const std::optional<std::uint64_t> total_docs = cursor.varint64();
  std::optional<std::uint64_t> n;
  // Each later read runs only if the earlier one succeeded, so cursor.error() holds the refusal
  // that stopped the chain.
  if (total_docs) n = cursor.varint64();
  std::optional<Vec<KeyDocumentFrequency>> entries;
  if (n) entries = read_pairs(cursor, *total_docs, *n);
  if (!entries) return refusal(cursor.error());
  return StoredDocumentFrequencies{*total_docs, std::move(*entries)};
}

Result<DocumentFrequencies> read_document_frequencies(std::span<const std::uint8_t> bytes) {
  Result<StoredDocumentFrequencies> stored = read_stored_document_frequencies(bytes);
  if (!stored) return stored.error();
  // The checked pairs and total are handed to from_entries to build the live state.
  return DocumentFrequencies::from_entries(stored->total_docs, stored->entries);
}

namespace {

// The union of two ascending lists, counts of a key in both summed.
Vec<KeyDocumentFrequency> merged_in_key_order(std::span<const KeyDocumentFrequency> a,
                                              std::span<const KeyDocumentFrequency> b) {
  Vec<KeyDocumentFrequency> out;
  out.reserve(a.size() + b.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].key < b[j].key) {
      out.push_back(a[i++]);
    } else if (b[j].key < a[i].key) {
      out.push_back(b[j++]);
    } else {
      out.push_back({a[i].key, a[i].document_frequency + b[j].document_frequency});
      ++i;
      ++j;
    }
  }
  // Once one list runs out, the rest of the other is already ascending and is appended as it is.
  out.insert(out.end(), a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(j), b.end());
  return out;
}

}  // namespace

Result<Vec<std::uint8_t>> merge_stored_document_frequencies(std::span<const std::span<const std::uint8_t>> states) {
  // An empty list of states is refused rather than producing an empty state.
  if (states.empty()) return refusal(message::kNothingToMerge);
  StoredDocumentFrequencies merged;
  for (std::span<const std::uint8_t> bytes : states) {
    checkpoint();
    Result<StoredDocumentFrequencies> stored = read_stored_document_frequencies(bytes);
    if (!stored) return stored.error();
    // Refused before adding, when the running total plus this state's total would pass the 64-bit
    // maximum.
    if (stored->total_docs > std::numeric_limits<std::uint64_t>::max() - merged.total_docs) {
      return refusal(kTotalDocsOverflowMessage);
    }
    merged.total_docs += stored->total_docs;
    // Counts stay within the summed totals, so no sum below can overflow.
    merged.entries = merged.entries.empty() ? std::move(stored->entries)
                                            : merged_in_key_order(merged.entries, stored->entries);
  }
  // The merged state is encoded afresh, with deltas taken from the merged key order.
  return write_document_frequencies(merged.total_docs, merged.entries);
}

}  // namespace pre_processor::persistence
