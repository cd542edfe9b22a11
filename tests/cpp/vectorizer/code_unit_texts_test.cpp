// Every counting path takes texts in the code units a Python str keeps: it
// counts them as their UTF-8 forms, and refuses a batch holding a text
// without one (a lone surrogate) with nothing counted.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pre_processor/vectorizer/document_frequencies.h"
#include "pre_processor/vectorizer/tfidf_vectorizer.h"
#include "pre_processor/vectorizer/tfidf_vectorizer_builder.h"

namespace pre_processor {
namespace {

using unicode::CodeUnitText;
using Texts = std::span<const CodeUnitText>;

// Thresholds of 1.0 for both min_df and max_df keep every n-gram seen, as in the count tests,
// where these values give a minimum of 1 document and a maximum of all documents; value() assumes
// create() accepts them.
VectorizerParams every_key() { return VectorizerParams::create(1.0f, 1.0f, false).value(); }

// What each path makes of a batch, as a form that compares: the vocabulary
// and idf of a fit, the matrix of a transform.
using Path = std::function<Result<std::pair<TfidfVectorizer, CsrMatrix>>(Texts)>;

// Paths that only fit pair their model with an empty matrix, so comparing two results compares the
// models alone; an error passes through unchanged.
Result<std::pair<TfidfVectorizer, CsrMatrix>> model_only(Result<TfidfVectorizer> model) {
  if (!model) return model.error();
  return std::pair{std::move(model).value(), CsrMatrix{}};
}

// Each entry names a counting path and maps a batch to its result; the test runs each path on its
// own and never compares one path's results with another's.
const std::pair<const char*, Path> kPaths[] = {
    {"fit", [](Texts texts) { return model_only(TfidfVectorizer::fit(texts, every_key())); }},
    {"fit_transform",
     [](Texts texts) -> Result<std::pair<TfidfVectorizer, CsrMatrix>> {
       Result<TfidfFit> fit = TfidfVectorizer::fit_transform(texts, every_key());
       if (!fit) return fit.error();
       // The matrix of a one-pass fit is kept, so this path is compared on both its model and its
       // matrix.
       return std::pair{std::move(fit->model), std::move(fit->matrix)};
     }},
    {"transform",
     [](Texts texts) -> Result<std::pair<TfidfVectorizer, CsrMatrix>> {
       // The transform path fits on fixed UTF-8 texts that share words with the test batch;
       // value() assumes that fit succeeds.
       const std::vector<String> vocabulary_texts = {"plain words", "café crème", "Привет мир", "emoji 😀 😀"};
       TfidfVectorizer model = TfidfVectorizer::fit(std::span<const String>(vocabulary_texts), every_key()).value();
       // Only the transform sees the code-unit batch, so a refusal on this path comes from
       // transform alone.
       Result<CsrMatrix> matrix = transform(model, texts);
       if (!matrix) return matrix.error();
       return std::pair{std::move(model), std::move(matrix).value()};
     }},
    {"partial_fit",
     [](Texts texts) -> Result<std::pair<TfidfVectorizer, CsrMatrix>> {
       TfidfVectorizerBuilder builder(every_key());
       // One UTF-8 document is counted first, so the expected count after the batch is 1 on
       // refusal and texts.size() + 1 on success, for example 6 for the five-text batch.
       EXPECT_TRUE(builder.partial_fit(std::span<const String>(std::vector<String>{"plain words"})).ok());
       const Status counted = builder.partial_fit(texts);
       // A refused batch leaves the builder as it was, still open.
       EXPECT_EQ(builder.total_docs(), counted ? texts.size() + 1 : 1u);
       if (!counted) return counted.error();
       // A refused batch returns before finalize(), so the builder's state after a refusal is
       // checked only through total_docs().
       return model_only(builder.finalize());
     }},
    {"add_texts",
     [](Texts texts) -> Result<std::pair<TfidfVectorizer, CsrMatrix>> {
       DocumentFrequencies state;
       const Status counted = state.add_texts(texts);
       // A fresh state starts at zero documents, so a refusal must leave total_docs() at 0 and a
       // counted batch must leave it at the batch size.
       EXPECT_EQ(state.total_docs(), counted ? texts.size() : 0u);
       if (!counted) return counted.error();
       return model_only(state.finalize(1.0f, 1.0f, false));
     }},
};

TEST(CodeUnitTexts, EveryCountingPathCountsThemAsTheirUtf8) {
  const std::vector<String> utf8 = {"plain words", "café crème", "Привет мир", "emoji 😀 😀", "café Привет"};
  // The Latin-1 units of utf8[1], one byte per character.
  const std::vector<std::uint8_t> latin1 = {'c', 'a', 'f', 0xE9, ' ', 'c', 'r', 0xE8, 'm', 'e'};
  const std::u16string ucs2 = u"Привет мир";
  const std::u32string ucs4 = U"emoji 😀 😀";
  const std::u16string mixed = u"café Привет";
  // Each view holds the text of the utf8 entry at the same index in another unit width, so both
  // batches must give equal results on every path.
  const std::vector<CodeUnitText> views = {
      CodeUnitText::of_utf8(utf8[0]),
      {latin1.data(), latin1.size(), CodeUnitText::Units::Latin1},
      {ucs2.data(), ucs2.size(), CodeUnitText::Units::Ucs2},
      {ucs4.data(), ucs4.size(), CodeUnitText::Units::Ucs4},
      {mixed.data(), mixed.size(), CodeUnitText::Units::Ucs2},
  };
  // A UTF-16 text with no UTF-8 form, which every path must refuse.
  const std::u16string lone_surrogate = u"ab\xDC00";
  for (const auto& [name, path] : kPaths) {
    SCOPED_TRACE(name);
    // The expected result comes from the same strings viewed as UTF-8.
    const Result<std::pair<TfidfVectorizer, CsrMatrix>> expected = path(unicode::utf8_views(utf8));
    const Result<std::pair<TfidfVectorizer, CsrMatrix>> got = path(views);
    ASSERT_TRUE(expected.ok() && got.ok());
    EXPECT_EQ(got->first, expected->first);
    EXPECT_TRUE(got->second == expected->second);
    // The bad text goes first in one run and last in the other, so a path cannot pass by checking
    // only one end of the batch.
    for (const std::size_t at : {std::size_t{0}, views.size() - 1}) {
      std::vector<CodeUnitText> refused = views;
      refused[at] = {lone_surrogate.data(), lone_surrogate.size(), CodeUnitText::Units::Ucs2};
      const Result<std::pair<TfidfVectorizer, CsrMatrix>> outcome = path(refused);
      ASSERT_FALSE(outcome.ok()) << "surrogate at " << at;
      // Every path refuses with the one shared message in unicode::kNoUtf8FormMessage.
      EXPECT_EQ(outcome.error().message, unicode::kNoUtf8FormMessage);
    }
  }
}

}  // namespace
}  // namespace pre_processor
