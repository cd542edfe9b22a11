// What Python does with a model it loads: the bytes of a .qarch, .json or .bin
// file (the first input byte picks the form), then, when the model is
// accepted, every read a Python caller can make of it and a transform of
// texts and of token sequences with it. A hostile model must be refused or
// serve all of these without a crash, and every matrix it produces must be a
// well-formed CSR matrix with its column count.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "bindings/repr_texts.h"
#include "model_checks.h"
#include "pre_processor/persistence/model_files.h"
#include "pre_processor/vectorizer/text_forms.h"
#include "pre_processor/vectorizer/tfidf_vectorizer.h"

namespace {

using namespace pre_processor;

Result<TfidfVectorizer> load(std::uint8_t form, std::span<const std::uint8_t> bytes) {
  switch (form % 3) {
    case 0:
      return persistence::vectorizer_from_bytes(bytes);
    case 1:
      return persistence::vectorizer_from_json(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    default:
      return persistence::vectorizer_from_brevix(bytes);
  }
}

void require_well_formed(const Result<CsrMatrix>& matrix, std::size_t rows, std::uint64_t cols) {
  if (!matrix.ok()) return;  // a refusal is an answer too
  fuzzing::require(matrix->rows == rows && matrix->cols == cols);
  fuzzing::require(matrix->indptr.size() == rows + 1 && matrix->indptr.front() == 0);
  fuzzing::require(matrix->indptr.back() == matrix->indices.size() && matrix->data.size() == matrix->indices.size());
  for (std::size_t row = 0; row < rows; ++row) {
    fuzzing::require(matrix->indptr[row] <= matrix->indptr[row + 1]);
    for (std::uint64_t at = matrix->indptr[row]; at < matrix->indptr[row + 1]; ++at) {
      fuzzing::require(matrix->indices[at] < cols);
      if (at > matrix->indptr[row]) fuzzing::require(matrix->indices[at - 1] < matrix->indices[at]);
    }
  }
}

// Token sequences that reach the model's own keys: the ids of its first
// entries (as stored, whatever they are), one sequence per entry.
Vec<TokenSequence> sequences_from_keys(const TfidfVectorizer& model) {
  constexpr std::size_t kEntries = 8;
  Vec<TokenSequence> sequences;
  for (const auto& [key, column] : model.count_vectorizer.vocab) {
    if (sequences.size() == kEntries) break;
    const auto lanes = key.lanes();
    sequences.push_back(TokenSequence(lanes.begin(), lanes.end()));
  }
  return sequences;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto model = load(data[0], std::span<const std::uint8_t>(data + 1, size - 1));
  if (!model.ok()) return 0;

  const std::uint64_t cols = model->num_features();
  (void)bindings::repr_texts::native_vectorizer_repr(cols);
  (void)bindings::repr_texts::native_vectorizer_str(*model);
  const VectorizerParams& params = model->count_vectorizer.params;
  (void)text_forms::params_debug_form(params);
  (void)model->count_vectorizer.decoded_vocabulary();

  const String texts[] = {String("the model reads this"), String(), String("ab ab ab ab ab ab")};
  require_well_formed(transform(*model, texts), std::size(texts), cols);
  const Vec<TokenSequence> sequences = sequences_from_keys(*model);
  require_well_formed(vectorize_from_tokens(*model, sequences), sequences.size(), cols);
  fuzzing::check_archive_round_trip(*model);
  return 0;
}
