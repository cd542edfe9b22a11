/*
 * Counts documents batch by batch into a sharded document-frequency table and then turns the
 * counts into a TfidfVectorizer, once. Every partial_fit overload goes through count_batch.
 * count_batch checks that the builder is Active, obtains token sequences (encoding texts or
 * passing given sequences through) and hands them to count_documents, which updates the table and
 * the atomic document total. finalize moves the ActiveState out of active_, which is what marks
 * the builder Finalized. build_model then drains the keys inside the document-frequency bounds
 * into the model.
 */
#include "pre_processor/vectorizer/tfidf_vectorizer_builder.h"

#include <type_traits>
#include <utility>

#include "pre_processor/common/cancellation.h"
#include "pre_processor/common/logging.h"
#include "pre_processor/common/thread_pool.h"
#include "pre_processor/vectorizer/document_counting.h"

namespace pre_processor {
namespace {

using vectorizer::kTfidfVectorizerLogTarget;
using log::Level;

Error invalid_state(std::string_view message) { return Error{ErrorKind::InvalidState, std::string(message)}; }

}  // namespace

TfidfVectorizerBuilder::TfidfVectorizerBuilder(VectorizerParams params)
    : active_(std::make_unique<ActiveState>(std::move(params))) {}

std::uint64_t TfidfVectorizerBuilder::total_docs() const {
  // The acquire load pairs with the acq_rel fetch_add in count_documents.
  return active_ ? active_->total_docs.load(std::memory_order_acquire) : 0;
}

std::uint64_t TfidfVectorizerBuilder::raw_vocab_size() const {
  return active_ ? active_->document_frequencies.size() : 0;
}

template <class SequencesOfBatch>
Status TfidfVectorizerBuilder::count_batch(std::size_t batch_size, SequencesOfBatch&& sequences_of_batch) {
  // Checked before active_ is dereferenced on the next line.
  if (is_finalized()) return invalid_state(kBuilderFinalizedMessage);
  ActiveState& state = *active_;
  PP_LOG_SPAN(Level::Debug, kTfidfVectorizerLogTarget, "partial_fit", log::field("batch_size", batch_size),
              log::field("total_docs_before", state.total_docs.load(std::memory_order_acquire)));
  PP_LOG_EVENT(Level::Debug, kTfidfVectorizerLogTarget, "Processing batch in partial_fit",
               log::field("batch_size", batch_size));
  const auto sequences = sequences_of_batch();
  // Chosen at compile time: the tokenized overload's callable returns the span itself (const
  // through const auto), while the text overload's returns a Result that may hold an error.
  if constexpr (std::is_same_v<decltype(sequences), const std::span<const TokenSequence>>) {
    count_documents(state, sequences);
  } else {
    // Tokenized texts, refused for a text without a UTF-8 form.
    if (!sequences) return sequences.error();
    count_documents(state, *sequences);
  }
  return ok_status();
}

Status TfidfVectorizerBuilder::partial_fit(std::span<const unicode::CodeUnitText> texts,
                                           const tokenizer::Encoding& encoding) {
  return count_batch(texts.size(), [&] { return encoding.encode_batch(texts); });
}

Status TfidfVectorizerBuilder::partial_fit(std::span<const String> texts, const tokenizer::Encoding& encoding) {
  return partial_fit(unicode::utf8_views(texts), encoding);
}

Status TfidfVectorizerBuilder::partial_fit_tokenized(std::span<const TokenSequence> sequences) {
  return count_batch(sequences.size(), [&] { return sequences; });
}

void TfidfVectorizerBuilder::count_documents(ActiveState& state, std::span<const TokenSequence> sequences) {
  // The table is updated before the total; fetch_add returns the previous value, so a total of 10
  // plus a batch of 3 logs 13.
  vectorizer::count_documents(state.document_frequencies, sequences, state.params.ngram_range);
  const std::uint64_t total_docs =
      state.total_docs.fetch_add(sequences.size(), std::memory_order_acq_rel) + sequences.size();
  PP_LOG_EVENT(Level::Debug, kTfidfVectorizerLogTarget, "Batch processing complete",
               log::field("batch_size", sequences.size()), log::field("total_docs", total_docs),
               log::field("unique_ngrams", state.document_frequencies.size()));
}

Result<TfidfVectorizer> TfidfVectorizerBuilder::finalize() {
  if (is_finalized()) return invalid_state(kBuilderAlreadyFinalizedMessage);
  // Read while active_ is still set; the zero check below can therefore refuse without consuming
  // anything.
  const std::uint64_t n_docs = total_docs();
  PP_LOG_SPAN(Level::Debug, kTfidfVectorizerLogTarget, "finalize", log::field("total_docs", n_docs),
              log::field("raw_vocab_size", raw_vocab_size()));
  // Refused before the state is taken: the builder stays Active and usable.
  if (n_docs == 0) return invalid_state(kBuilderNoDocumentsMessage);

  // Draining the counts consumes them as it goes, so once it has begun the
  // builder can only end finalized: a cancellation is not taken up here, and
  // an interrupt surfaces when the call returns.
  CancellationScope runs_to_the_end(nullptr);
  // Moving out nulls active_, so is_finalized() is true from here on, and the state is freed when
  // this function returns.
  std::unique_ptr<ActiveState> state = std::move(active_);
  return build_model(*state);
}

TfidfVectorizer TfidfVectorizerBuilder::build_model(ActiveState& state) {
  const std::uint64_t n_docs = state.total_docs.load(std::memory_order_acquire);
  PP_LOG_EVENT(Level::Debug, kTfidfVectorizerLogTarget, "Finalizing TfidfVectorizer", log::field("n_docs", n_docs),
               log::field("raw_vocab_size", state.document_frequencies.size()));

  // The thresholds depend on n_docs, so they can only be fixed once all batches are counted.
  const vectorizer::DocumentFrequencyBounds bounds = vectorizer::document_frequency_bounds(state.params, n_docs);
  PP_LOG_EVENT(Level::Debug, kTfidfVectorizerLogTarget, "Applying document frequency filtering",
               log::field("min_df", bounds.min_threshold), log::field("max_df", bounds.max_threshold));

  // Ascending key order, so the columns match a one-pass fit.
  const PoolFilledVec<KeyDocumentFrequency> kept =
      state.document_frequencies.drain_filtered(bounds.min_threshold, bounds.max_threshold);
  PP_LOG_EVENT(Level::Debug, kTfidfVectorizerLogTarget, "Filtering complete",
               log::field("filtered_vocab_size", kept.size()));

  // params is moved out of a state that is discarded right after.
  TfidfVectorizer model = vectorizer::model_from_kept_keys(std::move(state.params), n_docs, kept);
  PP_LOG_EVENT(Level::Debug, kTfidfVectorizerLogTarget, "TfidfVectorizer finalization complete",
               log::field("num_features", kept.size()));
  return model;
}

}  // namespace pre_processor
