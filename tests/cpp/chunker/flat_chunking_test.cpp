// The flat form of the chunker: planning a batch given as one token array
// plus offsets, and cutting it into one output array.
#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "pre_processor/chunker/token_chunker.h"

namespace pre_processor {
namespace {

// offsets starts with 0, so sequence j spans tokens[offsets[j]] to tokens[offsets[j + 1]].
struct FlatBatch {
  TokenSequence tokens;
  std::vector<std::int64_t> offsets{0};
};

// Sequences of lengths 2, 0 and 3 give offsets {0, 2, 2, 5} and five tokens.
FlatBatch flatten(const Vec<TokenSequence>& sequences) {
  FlatBatch batch;
  for (const TokenSequence& sequence : sequences) {
    batch.tokens.insert(batch.tokens.end(), sequence.begin(), sequence.end());
    batch.offsets.push_back(static_cast<std::int64_t>(batch.tokens.size()));
  }
  return batch;
}

// The chunks of every sequence read back out of the flat result.
Vec<Vec<TokenSequence>> chunked_flat(const TokenChunker& chunker, const FlatBatch& batch) {
  Result<FlatChunkPlan> plan = chunker.plan_flat(batch.offsets, batch.tokens.size());
  EXPECT_TRUE(plan.ok());
  // The output buffer is sized from the plan's token total before cut_flat fills it.
  TokenSequence chunk_tokens(plan->chunk_tokens);
  // One offset per window plus the closing one.
  std::vector<std::int64_t> chunk_offsets(plan->windows.size() + 1);
  TokenChunker::cut_flat(*plan, batch.tokens, chunk_tokens, chunk_offsets);
  Vec<Vec<TokenSequence>> out(batch.offsets.size() - 1);
  for (std::size_t j = 0; j < out.size(); ++j) {
    // sequence_offsets[j] to sequence_offsets[j + 1] are the indices of the chunks of sequence j.
    for (std::uint64_t i = plan->sequence_offsets[j]; i < plan->sequence_offsets[j + 1]; ++i) {
      out[j].emplace_back(chunk_tokens.begin() + chunk_offsets[i], chunk_tokens.begin() + chunk_offsets[i + 1]);
    }
  }
  return out;
}

TEST(FlatChunking, EqualsChunkBatchOnRandomBatches) {
  // A fixed seed makes every run use the same batches.
  std::mt19937 random(4);
  const TokenChunker configurations[] = {TokenChunker(150, 15, 30), TokenChunker(10, 3, 4), TokenChunker(5, 4, 0),
                                         TokenChunker(8, 8, 2), TokenChunker(20, 0, 25)};
  for (const TokenChunker& chunker : configurations) {
    Vec<TokenSequence> sequences(300);
    std::uniform_int_distribution<std::size_t> length(0, 700);
    for (TokenSequence& sequence : sequences) {
      // Half the time the length is taken modulo 40, so the batches mix many short and empty
      // sequences with long ones; 523 becomes 3 in that case.
      sequence.resize(length(random) % (random() % 2 ? 701 : 40));
      for (TokenId& token : sequence) token = static_cast<TokenId>(random());
    }
    // The flat path must give exactly the chunks that chunk_batch gives on the same sequences.
    EXPECT_EQ(chunked_flat(chunker, flatten(sequences)), chunker.chunk_batch(sequences));
  }
}

TEST(FlatChunking, AnEmptyBatchHasNoChunks) {
  // A single offset of 0 describes a batch with no sequences.
  Result<FlatChunkPlan> plan = TokenChunker().plan_flat(std::vector<std::int64_t>{0}, 0);
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->windows.empty());
  EXPECT_EQ(plan->sequence_offsets, Vec<std::uint64_t>{0});
}

// Each case breaks one rule of the offsets: the list is empty, the first offset is not 0, the
// offsets decrease (a negative one included), or the last offset falls short of or passes
// token_count.
TEST(FlatChunking, RefusesOffsetsThatDoNotMarkTheTokens) {
  const struct {
    std::vector<std::int64_t> offsets;
    std::uint64_t token_count;
    std::string_view message;
  } cases[] = {
      {{}, 0, kOffsetsEmptyMessage},         {{1, 4}, 4, kOffsetsFirstMessage},
      {{0, 3, 2, 4}, 4, kOffsetsDecreasingMessage}, {{0, -1, 4}, 4, kOffsetsDecreasingMessage},
      {{0, 3}, 4, kOffsetsLastMessage},      {{0, 5}, 4, kOffsetsLastMessage},
  };
  for (const auto& c : cases) {
    Result<FlatChunkPlan> plan = TokenChunker().plan_flat(c.offsets, c.token_count);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().kind, ErrorKind::InvalidArgument);
    EXPECT_EQ(plan.error().message, c.message);
  }
}

}  // namespace
}  // namespace pre_processor
