// The stored form of a DocumentFrequencies state: compact, versioned and
// deterministic (equal states give equal bytes).
//
//   4 bytes   magic "ODFS"
//   1 byte    format version (kDocumentFrequenciesVersion)
//   varint    total_docs
//   varint    n, the number of distinct n-gram keys
//   n pairs   varint key delta, varint document count
//
// Varints are unsigned LEB128 (7 bits per byte, lowest group first) in their
// shortest form. Keys come in strictly ascending order; the first pair carries
// its key itself, every later one the (non-zero) difference from the key
// before, which for sorted 128-bit keys takes about half the bytes of the key.
// Every count lies between 1 and total_docs.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "pre_processor/common/error.h"
#include "pre_processor/common/memory.h"
#include "pre_processor/vectorizer/document_frequencies.h"

namespace pre_processor::persistence {

inline constexpr std::uint8_t kDocumentFrequenciesMagic[4] = {'O', 'D', 'F', 'S'};
inline constexpr std::uint8_t kDocumentFrequenciesVersion = 1;

// The reader's refusals, one fixed message each (kind InvalidArgument).
namespace document_frequencies_error {
inline constexpr std::string_view kBadMagic =
    "not a document-frequency state: the data does not start with its magic bytes \"ODFS\"";
inline constexpr std::string_view kUnsupportedVersion =
    "unsupported document-frequency state version (this build reads version 1)";
inline constexpr std::string_view kTruncated = "truncated document-frequency state: the data ends inside a number";
inline constexpr std::string_view kNotShortestNumber =
    "corrupt document-frequency state: a number is not in its shortest encoding or exceeds its range";
inline constexpr std::string_view kCountBeyondInput =
    "corrupt document-frequency state: it declares more n-grams than its data can hold";
inline constexpr std::string_view kKeysNotAscending =
    "corrupt document-frequency state: n-gram keys are not strictly ascending";
inline constexpr std::string_view kZeroCount = "corrupt document-frequency state: an n-gram has a document count of 0";
inline constexpr std::string_view kCountAboveTotal =
    "corrupt document-frequency state: an n-gram's document count exceeds the number of documents";
inline constexpr std::string_view kTrailingBytes =
    "corrupt document-frequency state: bytes follow the last n-gram";
inline constexpr std::string_view kNothingToMerge = "merging stored document-frequency states needs at least one";
}  // namespace document_frequencies_error

// What a stored state holds: the keys in ascending order with their counts.
struct StoredDocumentFrequencies {
  std::uint64_t total_docs = 0;
  Vec<KeyDocumentFrequency> entries;
};

Vec<std::uint8_t> write_document_frequencies(const DocumentFrequencies& state);
// `entries` in strictly ascending key order, counts from 1 to total_docs.
Vec<std::uint8_t> write_document_frequencies(std::uint64_t total_docs, std::span<const KeyDocumentFrequency> entries);

// Validates the whole input before building the state; never allocates more
// than the input's own size can justify.
Result<DocumentFrequencies> read_document_frequencies(std::span<const std::uint8_t> bytes);
// The same checks, without building the state's hash table.
Result<StoredDocumentFrequencies> read_stored_document_frequencies(std::span<const std::uint8_t> bytes);

// The stored form of the merge of stored states, made by merging their sorted
// entries: no hash table, no sort, the same bytes as merging the states and
// writing the result. Refused with the reader's message for the first input it
// refuses, kNothingToMerge for no input, and kTotalDocsOverflowMessage.
Result<Vec<std::uint8_t>> merge_stored_document_frequencies(std::span<const std::span<const std::uint8_t>> states);

}  // namespace pre_processor::persistence
