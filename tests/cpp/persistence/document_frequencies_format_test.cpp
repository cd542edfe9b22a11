/*
 * Tests the stored form of DocumentFrequencies: the bytes O, D, F, S, version 1, the total
 * document count and the key count, then a key and a count per entry. Every number is a base-128
 * varint, seven bits per byte with the high bit marking that more follow, and each key is stored
 * as its distance from the one before, the first from zero.
 */
#include "pre_processor/persistence/document_frequencies_format.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "../support/random_corpus.h"

namespace pre_processor::persistence {
namespace {

namespace message = document_frequencies_error;
using Bytes = Vec<std::uint8_t>;

// Builds a state from the tokens of a random corpus of `documents` documents drawn with `seed`.
DocumentFrequencies counted(std::size_t documents, std::uint32_t seed) {
  DocumentFrequencies state;
  state.add_tokens(testing::random_corpus(documents, 12, 300, seed));
  return state;
}

// Each value keeps only its low byte, so varint bytes such as 0x80 can be written as ints.
Bytes bytes_of(std::initializer_list<int> values) {
  Bytes out;
  for (int value : values) out.push_back(static_cast<std::uint8_t>(value));
  return out;
}

// The header of a state of `total_docs` documents and `n` keys (both below 128).
Bytes header(int total_docs, int n) { return bytes_of({'O', 'D', 'F', 'S', 1, total_docs, n}); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DocumentFrequenciesFormat, RoundTripsToTheSameStateAndBytes) {
  for (std::size_t documents : {0u, 1u, 40u, 2000u}) {
    const DocumentFrequencies state = counted(documents, 5);
    const Bytes bytes = write_document_frequencies(state);
    Result<DocumentFrequencies> read = read_document_frequencies(bytes);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->total_docs(), state.total_docs());
    EXPECT_EQ(read->entries_in_key_order(), state.entries_in_key_order());
    // Writing the state read back gives the same bytes, so each state has one encoding.
    EXPECT_EQ(write_document_frequencies(*read), bytes);
  }
}

TEST(DocumentFrequenciesFormat, EqualStatesGiveEqualBytesWhateverTheirHistory) {
  DocumentFrequencies forwards = counted(300, 1);
  ASSERT_TRUE(forwards.merge(counted(300, 2)).ok());
  DocumentFrequencies backwards = counted(300, 2);
  ASSERT_TRUE(backwards.merge(counted(300, 1)).ok());
  EXPECT_EQ(write_document_frequencies(forwards), write_document_frequencies(backwards));
}

TEST(DocumentFrequenciesFormat, MergingStoredStatesGivesTheBytesOfMergingTheStates) {
  const DocumentFrequencies parts[] = {counted(0, 1), counted(200, 2), counted(1, 3), counted(500, 4)};
  std::vector<Bytes> stored;
  DocumentFrequencies merged;
  for (const DocumentFrequencies& part : parts) {
    stored.push_back(write_document_frequencies(part));
    ASSERT_TRUE(merged.merge(part).ok());
  }
  std::vector<std::span<const std::uint8_t>> inputs(stored.begin(), stored.end());
  Result<Bytes> result = merge_stored_document_frequencies(inputs);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, write_document_frequencies(merged));

  // An empty list is refused with its own message.
  EXPECT_EQ(merge_stored_document_frequencies({}).error().message, message::kNothingToMerge);
  // Total 3 with key 5 counted in 4 documents: the count exceeds the total, so a list holding this
  // input is refused with that read error.
  const Bytes bad = header(3, 1) + bytes_of({5, 4});
  inputs.push_back(bad);
  EXPECT_EQ(merge_stored_document_frequencies(inputs).error().message, message::kCountAboveTotal);
  // Nine 0xFF bytes then 0x01 encode a total of 2^64 - 1 with no keys; two such totals sum past 64
  // bits.
  const Bytes huge = bytes_of({'O', 'D', 'F', 'S', 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0});
  const std::span<const std::uint8_t> overflowing[] = {huge, huge};
  EXPECT_EQ(merge_stored_document_frequencies(overflowing).error().message, kTotalDocsOverflowMessage);
}

TEST(DocumentFrequenciesFormat, WritesTheDocumentedLayout) {
  // Keys 5 and 5 + 2^32 (the n-grams (5) and (5, 1)), counts 2 and 1 of 3 documents.
  const KeyDocumentFrequency entries[] = {{NgramKey{5}, 2}, {NgramKey{5 + (static_cast<unsigned __int128>(1) << 32)}, 1}};
  const Bytes bytes = write_document_frequencies(DocumentFrequencies::from_entries(3, entries));
  // The second key is 2^32 above the first, so its distance takes four continuation bytes 0x80 and
  // a final 0x10, which is 16 times 2^28.
  EXPECT_EQ(bytes, header(3, 2) + bytes_of({5, 2, 0x80, 0x80, 0x80, 0x80, 0x10, 1}));
}

TEST(DocumentFrequenciesFormat, RefusesMalformedInputWithItsMessage) {
  // Key 5 in 2 documents, then key 6, at distance 1, in 1 document.
  const Bytes valid = header(3, 2) + bytes_of({5, 2, 1, 1});
  ASSERT_TRUE(read_document_frequencies(valid).ok());
  // A number cut off is truncated, a trailing zero continuation byte or a value too wide for its
  // field is not shortest, and a key count that the remaining bytes cannot hold is beyond the
  // input: two keys need four bytes, and the huge case declares 2^32 - 1 keys with two bytes left.
  const struct {
    const char* what;
    Bytes bytes;
    std::string_view message;
  } cases[] = {
      {"empty", {}, message::kBadMagic},
      {"other magic", bytes_of({'Q', 'D', 'F', 'S', 1, 0, 0}), message::kBadMagic},
      {"magic alone", bytes_of({'O', 'D', 'F', 'S'}), message::kUnsupportedVersion},
      {"version 2", bytes_of({'O', 'D', 'F', 'S', 2, 0, 0}), message::kUnsupportedVersion},
      {"no total", bytes_of({'O', 'D', 'F', 'S', 1}), message::kTruncated},
      {"number cut off", bytes_of({'O', 'D', 'F', 'S', 1, 0x83}), message::kTruncated},
      {"pair cut off", header(3, 2) + bytes_of({5, 2, 1}), message::kCountBeyondInput},
      {"count cut off", header(3, 1) + bytes_of({5, 0x82}), message::kTruncated},
      {"padded number", bytes_of({'O', 'D', 'F', 'S', 1, 0x83, 0x00, 0}), message::kNotShortestNumber},
      {"total beyond 64 bits", bytes_of({'O', 'D', 'F', 'S', 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0}),
       message::kNotShortestNumber},
      {"huge declared count", bytes_of({'O', 'D', 'F', 'S', 1, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 5, 1}),
       message::kCountBeyondInput},
      {"duplicate key", header(3, 2) + bytes_of({5, 2, 0, 1}), message::kKeysNotAscending},
      {"zero count", header(3, 1) + bytes_of({5, 0}), message::kZeroCount},
      {"count above total", header(3, 1) + bytes_of({5, 4}), message::kCountAboveTotal},
      {"trailing byte", valid + bytes_of({0}), message::kTrailingBytes},
  };
  for (const auto& c : cases) {
    Result<DocumentFrequencies> read = read_document_frequencies(c.bytes);
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(read.error().kind, ErrorKind::InvalidArgument) << c.what;
    EXPECT_EQ(read.error().message, c.message) << c.what;
  }
}

TEST(DocumentFrequenciesFormat, RefusesAKeyPastTheLargestOne) {
  Bytes max_key;
  // Eighteen 0xFF bytes carry 126 one bits and the 0x03 after them two more.
  for (int i = 0; i < 18; ++i) max_key.push_back(0xFF);
  max_key.push_back(0x03);  // 2^128 - 1
  // The second key's distance of 1 would take it past the largest key, so the keys no longer
  // ascend.
  const Bytes bytes = header(3, 2) + max_key + bytes_of({1, 1, 1});
  Result<DocumentFrequencies> read = read_document_frequencies(bytes);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, message::kKeysNotAscending);
  Bytes too_wide = max_key;
  // 0x04 sets bit 128, beyond a 128-bit key, and that is refused as not shortest.
  too_wide.back() = 0x04;
  EXPECT_EQ(read_document_frequencies(header(3, 1) + too_wide + bytes_of({1})).error().message,
            message::kNotShortestNumber);
}

}  // namespace
}  // namespace pre_processor::persistence
