#include "pre_processor/vectorizer/document_counting.h"

#include <utility>

#include "pre_processor/common/logging.h"
#include "pre_processor/common/thread_pool.h"
#include "pre_processor/ngrams/ngram_extraction.h"
#include "pre_processor/vectorizer/count_vectorizer.h"

namespace pre_processor::vectorizer {
namespace {

// The documents of one pool task: their distinct keys, grouped by the shard of
// the table that holds them.
using KeysByShard = Vec<Vec<NgramKey>>;

constexpr std::size_t kDocumentsPerTask = 256;

}  // namespace

void count_documents(DocumentFrequencyTable& table, std::span<const TokenSequence> sequences,
                     std::span<const std::uint64_t> ngram_range) {
  // Each document is reduced to its distinct keys first, so a document adds 1
  // to each key it holds. The keys are then added shard by shard, one pool task
  // per shard holding that shard's lock for the whole group, so that workers
  // never wait for each other: with the lock taken key by key, two cores run
  // no faster than one. The counts do not depend on the grouping.
  const std::size_t shards = table.shard_count();
  const std::size_t tasks = (sequences.size() + kDocumentsPerTask - 1) / kDocumentsPerTask;
  Vec<KeysByShard> task_keys(tasks);
  pool::for_each_chunk(sequences.size(), kDocumentsPerTask, [&](std::size_t begin, std::size_t end) {
    KeysByShard& by_shard = task_keys[begin / kDocumentsPerTask];
    by_shard.resize(shards);
    for (std::size_t doc = begin; doc < end; ++doc) {
      for (NgramKey key : ngrams::unique_ngrams(sequences[doc], ngram_range)) {
        by_shard[table.shard_index(key)].push_back(key);
      }
    }
  });
  add_all_or_nothing(table, std::span<const KeysByShard>(task_keys));
}

DocumentFrequencyBounds document_frequency_bounds(const VectorizerParams& params, std::uint64_t n_docs) {
  return {params.min_df_threshold(n_docs), params.max_df_threshold(n_docs)};
}

TfidfVectorizer model_from_kept_keys(VectorizerParams params, std::uint64_t n_docs,
                                     std::span<const KeyDocumentFrequency> kept) {
  CountVectorizer count_vectorizer{std::move(params), vocabulary_from_sorted(kept)};
  PP_LOG_EVENT(log::Level::Debug, kTfidfVectorizerLogTarget, "Calculating IDF weights",
               log::field("num_features", kept.size()));
  Vec<float> idf(kept.size());
  for (std::size_t column = 0; column < kept.size(); ++column) {
    idf[column] = idf_weight(n_docs, kept[column].document_frequency);
  }
  return TfidfVectorizer{std::move(count_vectorizer), std::move(idf)};
}

}  // namespace pre_processor::vectorizer
