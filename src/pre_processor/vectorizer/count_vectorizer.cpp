#include "pre_processor/vectorizer/count_vectorizer.h"

#include <algorithm>
#include <array>

#include "pre_processor/common/float_format.h"
#include "pre_processor/common/logging.h"
#include "pre_processor/common/thread_pool.h"
#include "pre_processor/vectorizer/column_index.h"
#include "pre_processor/vectorizer/document_counting.h"
#include "pre_processor/vectorizer/grouped_count_rows.h"
#include "pre_processor/vectorizer/sparse_row.h"
#include "pre_processor/vectorizer/text_forms.h"

namespace pre_processor {
namespace {

using vectorizer::kCountVectorizerLogTarget;
using log::Level;

// The span that every count of a batch into a matrix opens, and the event of its parallel path.
void log_transform_span(std::size_t num_texts, std::uint64_t vocab_size, bool has_precomputed) {
  PP_LOG_SPAN(Level::Debug, kCountVectorizerLogTarget, "transform_from_tokenized", log::field("num_texts", num_texts),
              log::field("vocab_size", vocab_size), log::field("has_precomputed", has_precomputed));
}

void log_parallel_transform(std::uint64_t nnz, std::size_t num_texts) {
  PP_LOG_EVENT(Level::Debug, kCountVectorizerLogTarget, "Parallel sparse transform complete",
               log::field("non_zero_entries", nnz), log::field("avg_nnz_per_doc", nnz / num_texts));
}

// How far ahead of its use a row's column look-up starts, and how far ahead
// it locates its slot (see ColumnIndex).
constexpr std::size_t kLookupStartDistance = 16;
constexpr std::size_t kLookupLocateDistance = 8;
static_assert(kLookupLocateDistance < kLookupStartDistance);

// A batch of cached counts builds a ColumnIndex when it looks up at least this
// many keys per vocabulary key.
constexpr std::uint64_t kIndexedLookupsPerKey = 2;

// Room reserved when counting a batch: the sequential path reserves
// max(V * n / kSequentialVocabDivisor, kSequentialEntriesPerDocument * n)
// entries, never more than the batch can produce; the parallel path reserves
// 1 / kChunkEntryBoundDivisor of the most entries a chunk can produce (usually
// no more than half of a document's n-grams are in the vocabulary; the lists
// grow when they are); each thread's row buffers hold at least kTokenRowBuffer /
// kCachedRowBuffer pairs.
constexpr std::uint64_t kSequentialVocabDivisor = 20;
constexpr std::uint64_t kSequentialEntriesPerDocument = 10;
constexpr std::uint64_t kChunkEntryBoundDivisor = 2;
constexpr std::size_t kTokenRowBuffer = 512;
constexpr std::size_t kCachedRowBuffer = 400;

// Kept keys per pool task when a fit copies them into its vocabulary and its
// document frequencies.
constexpr std::size_t kKeysCopiedPerTask = std::size_t{1} << 16;

// Entries a thread's row buffers keep between batches (1 MiB each); a row
// that needed more gives its memory back when its batch ends.
constexpr std::size_t kKeptRowCapacity = std::size_t{1} << 16;

// Emits (column, count) for each counted key that the index knows. The steps
// of each look-up run ahead of its use (start kLookupStartDistance keys ahead,
// locate kLookupLocateDistance keys ahead), so that their cache misses overlap.
void collect_indexed_columns(const NgramCounts& counts, const ColumnIndex& index, Vec<ColumnValue>& row) {
  std::array<ColumnIndex::Probe, kLookupStartDistance> probes;  // a ring, probe i at i % size
  const std::size_t n = counts.size();
  const auto probe = [&](std::size_t i) -> ColumnIndex::Probe& { return probes[i % kLookupStartDistance]; };
  for (std::size_t i = 0; i < std::min(n, kLookupStartDistance); ++i) probe(i) = index.start(counts[i].first);
  for (std::size_t i = 0; i < std::min(n, kLookupLocateDistance); ++i) index.locate(probe(i));
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kLookupLocateDistance < n) index.locate(probe(i + kLookupLocateDistance));
    if (const auto column = index.column(probe(i))) row.emplace_back(*column, static_cast<float>(counts[i].second));
    if (i + kLookupStartDistance < n) probe(i + kLookupStartDistance) = index.start(counts[i + kLookupStartDistance].first);
  }
}

// Reads a batch's documents from their token sequences or their cached counts.
class RowSource {
 public:
  RowSource(const CountVectorizer& vectorizer, std::span<const TokenSequence> sequences,
            std::optional<std::span<const NgramCounts>> cached)
      : vectorizer_(vectorizer), sequences_(sequences), cached_(cached) {
    if (cached_ && worth_indexing()) index_ = ColumnIndex::build(vectorizer_.vocab);
  }

  std::size_t size() const { return sequences_.size(); }
  bool cached() const { return cached_.has_value(); }

  // The row of document `doc`: (column, value) pairs in ascending column order,
  // one per column. Runs of one column arise only from token windows, whose
  // pairs all hold 1.0, and cached counts never repeat a column, so the sums
  // never depend on the order of emission.
  void build_row(std::size_t doc, Vec<ColumnValue>& row, Vec<ColumnValue>& scratch) const {
    row.clear();
    if (cached_) {
      collect_cached(doc, row);
    } else {
      collect_windows(doc, row);
    }
    vectorizer::canonicalize_row(row, scratch);
  }

  // The most entries document `doc` can produce.
  std::uint64_t entry_bound(std::size_t doc) const {
    if (cached_) return (*cached_)[doc].size();
    return ngrams::window_count(sequences_[doc].size(), vectorizer_.params.ngram_range);
  }

 private:
  // Whether building a ColumnIndex costs less than the map look-ups it saves:
  // when the batch looks up more keys than kIndexedLookupsPerKey per vocabulary key.
  bool worth_indexing() const {
    std::uint64_t lookups = 0;
    for (std::size_t doc = 0; doc < size(); ++doc) lookups += entry_bound(doc);
    return lookups >= kIndexedLookupsPerKey * vectorizer_.vocab.size();
  }

  void collect_cached(std::size_t doc, Vec<ColumnValue>& row) const {
    if (index_) {
      collect_indexed_columns((*cached_)[doc], *index_, row);
      return;
    }
    const NgramCounts& counts = (*cached_)[doc];
    vectorizer_.vocab.for_each_column(
        counts.size(), [&](std::size_t i) { return counts[i].first; },
        [&](std::size_t i, std::uint64_t column) { row.emplace_back(column, static_cast<float>(counts[i].second)); });
  }

  void collect_windows(std::size_t doc, Vec<ColumnValue>& row) const {
    const TokenSequence& tokens = sequences_[doc];
    if (vectorizer_.vocab.empty()) return;
    for (std::uint64_t size : vectorizer_.params.ngram_range) {
      if (size == 0 || size > tokens.size()) continue;
      const std::size_t n = static_cast<std::size_t>(size);
      with_key_lanes(n, [&](auto lanes) {
        vectorizer_.vocab.for_each_column(
            tokens.size() - n + 1, [&](std::size_t start) { return NgramKey::from_first<lanes()>(tokens.data() + start); },
            [&](std::size_t, std::uint64_t column) { row.emplace_back(column, 1.0f); });
      });
    }
  }

  const CountVectorizer& vectorizer_;
  std::span<const TokenSequence> sequences_;
  std::optional<std::span<const NgramCounts>> cached_;
  std::optional<ColumnIndex> index_;
};

// The rows being built on one thread, kept from one batch to the next: a
// served model counts one small document per request, and fresh buffers
// would cost a dozen allocations per document while the row grows. Every
// row starts by clearing them, so nothing of one batch reaches the next.
struct RowBuffers {
  Vec<ColumnValue> row;
  Vec<ColumnValue> scratch;

  // Gives back what an exceptionally long document made them take.
  void trim() {
    if (row.capacity() > kKeptRowCapacity) row = Vec<ColumnValue>();
    if (scratch.capacity() > kKeptRowCapacity) scratch = Vec<ColumnValue>();
  }
};

RowBuffers& thread_row_buffers() {
  thread_local RowBuffers buffers;
  return buffers;
}

// The rows of documents [begin, end), reserving `entries` entries.
CsrRowBlock count_rows(const RowSource& source, std::size_t begin, std::size_t end, std::uint64_t entries,
                       std::size_t row_buffer) {
  CsrRowBlock block;
  block.reserve(entries, end - begin);
  RowBuffers& buffers = thread_row_buffers();
  buffers.row.reserve(row_buffer);
  for (std::size_t doc = begin; doc < end; ++doc) {
    source.build_row(doc, buffers.row, buffers.scratch);
    block.append_row(buffers.row);
  }
  buffers.trim();
  return block;
}

std::size_t row_buffer(const RowSource& source) { return source.cached() ? kCachedRowBuffer : kTokenRowBuffer; }

std::uint64_t entry_bound(const RowSource& source, std::size_t begin, std::size_t end) {
  std::uint64_t bound = 0;
  for (std::size_t doc = begin; doc < end; ++doc) bound += source.entry_bound(doc);
  return bound;
}

Result<CsrMatrix> count_sequentially(const RowSource& source, std::uint64_t vocab_size) {
  const std::uint64_t n = source.size();
  const std::uint64_t wanted = std::max(vocab_size * n / kSequentialVocabDivisor, kSequentialEntriesPerDocument * n);
  std::array<CsrRowBlock, 1> block{
      count_rows(source, 0, n, std::min(wanted, entry_bound(source, 0, n)), row_buffer(source))};
  return CsrMatrix::from_row_blocks(vocab_size, block);
}

Result<CsrMatrix> count_in_parallel(const RowSource& source, std::uint64_t vocab_size) {
  const std::size_t n = source.size();
  const std::size_t chunk = vectorizer::kTransformChunk;
  Vec<CsrRowBlock> blocks((n + chunk - 1) / chunk);
  pool::for_each_chunk(n, chunk, [&](std::size_t begin, std::size_t end) {
    blocks[begin / chunk] =
        count_rows(source, begin, end, entry_bound(source, begin, end) / kChunkEntryBoundDivisor,
                   row_buffer(source));
  });
  std::size_t nnz = 0;
  for (const CsrRowBlock& block : blocks) nnz += block.indices.size();
  log_parallel_transform(nnz, n);
  return CsrMatrix::from_row_blocks(vocab_size, blocks);
}

Vec<NgramCounts> count_corpus_ngrams(std::span<const TokenSequence> sequences,
                                     std::span<const std::uint64_t> ngram_sizes) {
  Vec<NgramCounts> counts(sequences.size());
  pool::for_each_chunk(sequences.size(), vectorizer::corpus_chunk_size(sequences.size()),
                       [&](std::size_t begin, std::size_t end) {
                         ngrams::NgramCounter counter;
                         for (std::size_t i = begin; i < end; ++i) counts[i] = counter.count(sequences[i], ngram_sizes);
                       });
  return counts;
}

}  // namespace

std::size_t vectorizer::corpus_chunk_size(std::size_t num_documents) {
  return std::max(num_documents / kCorpusChunkDivisor, kMinCorpusChunk);
}

ColumnVocabulary vocabulary_from_sorted(std::span<const KeyDocumentFrequency> sorted) {
  VocabularyEntries entries(sorted.size());
  pool::for_each_chunk(sorted.size(), kKeysCopiedPerTask, [&](std::size_t begin, std::size_t end) {
    for (std::size_t column = begin; column < end; ++column) entries[column] = {sorted[column].key, column};
  });
  return ColumnVocabulary::from_entries(std::move(entries));
}

std::optional<std::uint64_t> CountVectorizer::column_of(NgramKey key) const {
  return vocab.column_of(key);
}

namespace {

// The vocabulary fit of N documents, whatever form their counts come in:
// count_and_filter(bounds) counts them and returns the keys within the bounds.
template <class CountAndFilter>
Result<CountVectorizer> fit_vocabulary(const VectorizerParams& params, std::uint64_t num_docs,
                                       CountAndFilter&& count_and_filter) {
  PP_LOG_SPAN(Level::Debug, kCountVectorizerLogTarget, "fit_from_tokenized",
              log::raw_field("params", text_forms::params_debug_form(params)), log::field("num_texts", num_docs),
              log::field("has_precomputed", true));
  PP_LOG_EVENT(Level::Debug, kCountVectorizerLogTarget, "Building vocabulary from tokenized texts");

  const Result<std::uint64_t> largest = params.largest_ngram_size();
  if (!largest) return largest.error();
  if (*largest > kMaxKeyTokens) {
    PP_LOG_EVENT(Level::Warn, kCountVectorizerLogTarget,
                 "Requested n-gram size exceeds DEFAULT_MAX_NGRAM; this may lead to suboptimal performance as the "
                 "n-gram keys will not fit in the optimized PackedVec size",
                 log::field("max_ngram_size", *largest), log::field("ngram_const_key", kMaxKeyTokens));
  }

  const vectorizer::DocumentFrequencyBounds bounds = vectorizer::document_frequency_bounds(params, num_docs);
  const std::uint64_t min_threshold = bounds.min_threshold;
  PP_LOG_EVENT(Level::Debug, kCountVectorizerLogTarget, "Using pre-computed n-grams for vocabulary building");

  const std::uint64_t max_threshold = bounds.max_threshold;
  PP_LOG_EVENT(Level::Debug, kCountVectorizerLogTarget, "Applying min_df and max_df filtering",
               log::raw_field("min_df", float_format::debug(params.min_df)),
               log::field("min_df_threshold", min_threshold),
               log::field("min_df_interpretation", params.min_df_interpretation()),
               log::raw_field("max_df", float_format::debug(params.max_df)),
               log::field("max_df_threshold", max_threshold),
               log::field("max_df_interpretation", params.max_df_interpretation()),
               log::field("num_docs", num_docs));

  const vectorizer::KeptKeys filtered = count_and_filter(bounds);
  const PoolFilledVec<KeyDocumentFrequency>& kept = filtered.kept;
  PP_LOG_EVENT(Level::Debug, kCountVectorizerLogTarget, "Vocabulary filtered by min_df and max_df",
               log::field("original_size", filtered.distinct_keys), log::field("filtered_size", kept.size()));

  CountVectorizer vectorizer{params, vocabulary_from_sorted(kept)};
  PP_LOG_EVENT(Level::Debug, kCountVectorizerLogTarget, "CountVectorizer fitting complete",
               log::field("vocab_size", vectorizer.vocab_size()));
  return vectorizer;
}

// fit_transform_tokenized of a batch too large for ShardGroupedCounts' 32-bit
// fields: each document's NgramCounts, then the vocabulary and the matrix
// from them.
Result<CountVectorizerFit> fit_transform_counted(std::span<const TokenSequence> sequences,
                                                 const VectorizerParams& params) {
  const Vec<NgramCounts> counts = count_corpus_ngrams(sequences, params.ngram_range);
  PP_LOG_EVENT(Level::Debug, kCountVectorizerLogTarget, "Fitting vectorizer from cached n-grams");
  Result<CountVectorizer> fitted = CountVectorizer::fit_from_tokenized(params, counts);
  if (!fitted) return fitted.error();
  PP_LOG_EVENT(Level::Debug, kCountVectorizerLogTarget, "Transforming using cached n-grams");
  Result<CsrMatrix> matrix = fitted->transform_from_tokenized(sequences, std::span<const NgramCounts>(counts));
  if (!matrix) return matrix.error();
  return CountVectorizerFit{std::move(fitted).value(), std::move(matrix).value(), {}};
}

// fit_transform_tokenized of a batch that fits ShardGroupedCounts: the
// documents are counted once into (key, document, count) triples grouped by
// table shard, which give both the vocabulary and, shard by shard against
// small tables, the matrix, so no (document, key) pair waits on a look-up in
// the whole vocabulary.
Result<CountVectorizerFit> fit_transform_grouped(std::span<const TokenSequence> sequences,
                                                 const VectorizerParams& params) {
  const std::size_t n = sequences.size();
  std::uint64_t windows = 0;
  for (const TokenSequence& sequence : sequences) windows += ngrams::window_count(sequence.size(), params.ngram_range);
  DocumentFrequencyTable table = vectorizer::one_pass_table(windows);
  const std::size_t chunk = vectorizer::corpus_chunk_size(n);
  Vec<vectorizer::ShardGroupedCounts> tasks((n + chunk - 1) / chunk);
  pool::for_each_chunk(n, chunk, [&](std::size_t begin, std::size_t end) {
    vectorizer::GroupingScratch scratch;
    tasks[begin / chunk] =
        vectorizer::group_document_counts(table, sequences.subspan(begin, end - begin), begin, params.ngram_range, scratch);
  });

  PP_LOG_EVENT(Level::Debug, kCountVectorizerLogTarget, "Fitting vectorizer from cached n-grams");
  // The kept keys' document frequencies are each column's number of rows:
  // every document lists a key once, in the vocabulary and in its row.
  PoolFilledVec<std::uint64_t> document_frequencies;
  vectorizer::NumberedKeptKeys numbered;
  Result<CountVectorizer> fitted = fit_vocabulary(params, n, [&](const vectorizer::DocumentFrequencyBounds& bounds) {
    numbered = vectorizer::count_number_and_filter(table, tasks, bounds);
    const PoolFilledVec<KeyDocumentFrequency>& kept = numbered.kept.kept;
    document_frequencies.resize(kept.size());
    pool::for_each_chunk(kept.size(), kKeysCopiedPerTask, [&](std::size_t begin, std::size_t end) {
      for (std::size_t column = begin; column < end; ++column)
        document_frequencies[column] = kept[column].document_frequency;
    });
    return std::move(numbered.kept);
  });
  if (!fitted) return fitted.error();

  PP_LOG_EVENT(Level::Debug, kCountVectorizerLogTarget, "Transforming using cached n-grams");
  log_transform_span(n, fitted->vocab_size(), true);
  Result<CsrMatrix> matrix = vectorizer::rows_from_grouped_counts(tasks, numbered, n, chunk);
  if (!matrix) return matrix.error();
  if (n >= vectorizer::kTransformChunk) log_parallel_transform(matrix->nnz(), n);
  return CountVectorizerFit{std::move(fitted).value(), std::move(matrix).value(), std::move(document_frequencies)};
}

}  // namespace

Result<CountVectorizer> CountVectorizer::fit_from_tokenized(const VectorizerParams& params,
                                                            std::span<const NgramCounts> documents) {
  return fit_vocabulary(params, documents.size(), [&](const vectorizer::DocumentFrequencyBounds& bounds) {
    return vectorizer::count_and_filter(documents, bounds);
  });
}

Result<CountVectorizerFit> CountVectorizer::fit_transform(std::span<const unicode::CodeUnitText> texts,
                                                          const VectorizerParams& params,
                                                          const tokenizer::Encoding& encoding) {
  PP_LOG_SPAN(Level::Debug, kCountVectorizerLogTarget, "fit_transform",
              log::raw_field("params", text_forms::params_debug_form(params)), log::field("num_texts", texts.size()));
  PP_LOG_EVENT(Level::Debug, kCountVectorizerLogTarget, "fit_transform: computing n-grams once",
               log::field("num_texts", texts.size()));
  const Result<Vec<TokenSequence>> sequences = encoding.encode_batch(texts);
  if (!sequences) return sequences.error();
  return fit_transform_tokenized(*sequences, params);
}

Result<CountVectorizerFit> CountVectorizer::fit_transform(std::span<const String> texts,
                                                          const VectorizerParams& params,
                                                          const tokenizer::Encoding& encoding) {
  return fit_transform(unicode::utf8_views(texts), params, encoding);
}

Result<CountVectorizerFit> CountVectorizer::fit_transform_tokenized(std::span<const TokenSequence> sequences,
                                                                    const VectorizerParams& params) {
  PP_LOG_EVENT(Level::Debug, kCountVectorizerLogTarget, "Computing n-grams for all documents");
  Result<CountVectorizerFit> fit = vectorizer::fits_grouped_counts(sequences, params.ngram_range)
                                       ? fit_transform_grouped(sequences, params)
                                       : fit_transform_counted(sequences, params);
  if (fit) {
    PP_LOG_EVENT(Level::Debug, kCountVectorizerLogTarget, "fit_transform complete with single n-gram computation");
  }
  return fit;
}

Result<CsrMatrix> CountVectorizer::transform_from_tokenized(std::span<const TokenSequence> sequences,
                                                            std::optional<std::span<const NgramCounts>> cached) const {
  log_transform_span(sequences.size(), vocab_size(), cached.has_value());
  const RowSource source(*this, sequences, cached);
  if (sequences.size() < vectorizer::kTransformChunk) return count_sequentially(source, vocab_size());
  return count_in_parallel(source, vocab_size());
}

Result<CsrMatrix> CountVectorizer::transform(std::span<const unicode::CodeUnitText> texts,
                                             const tokenizer::Encoding& encoding) const {
  PP_LOG_SPAN(Level::Debug, kCountVectorizerLogTarget, "transform", log::field("num_texts", texts.size()),
              log::field("vocab_size", vocab_size()));
  PP_LOG_EVENT(Level::Debug, kCountVectorizerLogTarget, "Transforming texts using CountVectorizer",
               log::field("num_texts", texts.size()));
  const Result<Vec<TokenSequence>> sequences = encoding.encode_batch(texts);
  if (!sequences) return sequences.error();
  return transform_from_tokenized(*sequences);
}

Result<CsrMatrix> CountVectorizer::transform(std::span<const String> texts,
                                             const tokenizer::Encoding& encoding) const {
  return transform(unicode::utf8_views(texts), encoding);
}

DecodedVocabulary CountVectorizer::decoded_vocabulary(const tokenizer::Encoding& encoding) const {
  PP_LOG_EVENT(Level::Debug, kCountVectorizerLogTarget, "Decoding vocabulary for the first time (will be cached)",
               log::field("vocab_size", vocab_size()));
  DecodedVocabulary decoded;
  decoded.reserve(vocab.size());
  for (const auto& [key, column] : vocab) {
    const Vec<TokenId> tokens = NgramKey::key_tokens(key);
    String text = tokens.empty() ? String() : encoding.decode(tokens);
    // Keeping the largest column makes the result independent of the map's order.
    auto [it, inserted] = decoded.try_emplace(std::move(text), column);
    if (!inserted) it->second = std::max(it->second, column);
  }
  return decoded;
}

}  // namespace pre_processor
