// Every counting path tokenizes with the encoding it is given.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../tokenizer/small_encodings.h"
#include "pre_processor/vectorizer/count_vectorizer.h"
#include "pre_processor/vectorizer/document_frequencies.h"
#include "pre_processor/vectorizer/tfidf_vectorizer.h"
#include "pre_processor/vectorizer/tfidf_vectorizer_builder.h"

namespace pre_processor {
namespace {

using tokenizer::Encoding;

// The second text repeats "ab" after a space, so n-grams span the space.
const Vec<String> kTexts = {"abcd", "abcd ab"};

// Bounds of 1.0 for min_df and max_df, the same ones the state and builder finalize with below.
VectorizerParams every_key() { return VectorizerParams::create(1.0f, 1.0f, false).value(); }

// Sorted, so the checks do not depend on the order decoded_vocabulary yields its entries.
std::vector<std::string> texts_of_columns(const CountVectorizer& vectorizer, const Encoding& encoding) {
  std::vector<std::string> texts;
  for (const auto& [text, column] : vectorizer.decoded_vocabulary(encoding)) texts.emplace_back(text);
  std::sort(texts.begin(), texts.end());
  return texts;
}

using FitWith = std::function<TfidfVectorizer(const Encoding&)>;

TEST(EncodingOfCounting, EveryFitCountsTheIdsOfTheEncodingItIsGiven) {
  // Four fitting paths, each taking the encoding as an argument and returning a TfidfVectorizer.
  const std::pair<const char*, FitWith> fits[] = {
      {"fit", [](const Encoding& e) { return TfidfVectorizer::fit(kTexts, every_key(), e).value(); }},
      {"fit_transform", [](const Encoding& e) { return TfidfVectorizer::fit_transform(kTexts, every_key(), e)->model; }},
      {"builder",
       [](const Encoding& e) {
         TfidfVectorizerBuilder builder(every_key());
         EXPECT_TRUE(builder.partial_fit(kTexts, e).ok());
         return builder.finalize().value();
       }},
      {"mergeable state",
       [](const Encoding& e) {
         DocumentFrequencies state;
         EXPECT_TRUE(state.add_texts(kTexts, e).ok());
         return state.finalize(1.0f, 1.0f, false).value();
       }},
  };
  // "letters" makes [ab cd] and [ab cd " " ab]; "shifted" makes [ab c d] and [ab c d " " ab].
  const std::pair<const Encoding& (*)(), std::vector<std::string>> expected[] = {
      {&tokenizer::testing::letters, {" ab", "abcd", "abcd ", "abcd ab", "cd ", "cd ab"}},
      {&tokenizer::testing::shifted, {" ab", "abc", "abcd", "abcd ", "cd", "cd ", "cd ab", "d ", "d ab"}},
  };
  for (const auto& [name, fit] : fits)
    for (const auto& [encoding, columns] : expected) {
      // The same encoding is used to fit and to decode the columns, so the decoded texts show
      // which ids were counted.
      const TfidfVectorizer model = fit(encoding());
      EXPECT_EQ(texts_of_columns(model.count_vectorizer, encoding()), columns) << name;
      // Transforming with the same encoding finds every column of the fit in its text.
      const Result<CsrMatrix> row = transform(model, std::span<const String>(kTexts).subspan(1), encoding());
      ASSERT_TRUE(row.ok()) << name;
      // One stored entry per column means that every n-gram of the fit occurs in that text, for
      // example all 9 under "shifted".
      EXPECT_EQ(row->indices.size(), columns.size()) << name;
    }
}

}  // namespace
}  // namespace pre_processor
