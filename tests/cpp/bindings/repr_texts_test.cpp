/*
 * Pins the exact text forms the bindings print for vectorizer parameters, for fitted models and
 * for 128-bit integers.
 */
#include "bindings/repr_texts.h"

#include <gtest/gtest.h>

namespace bindings {
namespace {

using pre_processor::NgramKey;
using pre_processor::TfidfVectorizer;
using pre_processor::VectorizerParams;

// The repr form prints floats as plain decimals without a forced fraction (1, 0.00001). The str
// form always shows a decimal point (1.0) and switches to an exponent for small values (1e-5).
TEST(ReprTextsTest, ParamsForms) {
  EXPECT_EQ(repr_texts::native_params_repr({2, 4}, 1.0f, 0.9f, true),
            "NativeVectorizerParams(ngram_range=(2, 4), min_df=1, max_df=0.9, sublinear_tf=true)");
  EXPECT_EQ(repr_texts::native_params_str({2, 4}, 1.0f, 0.9f, true),
            "NativeVectorizerParams { ngram_range: (2, 4), min_df: 1.0, max_df: 0.9, sublinear_tf: true }");
  EXPECT_EQ(repr_texts::native_params_repr({1, 3}, 1e-5f, 2.5f, false),
            "NativeVectorizerParams(ngram_range=(1, 3), min_df=0.00001, max_df=2.5, sublinear_tf=false)");
  EXPECT_EQ(repr_texts::native_params_str({1, 3}, 1e-5f, 2.5f, false),
            "NativeVectorizerParams { ngram_range: (1, 3), min_df: 1e-5, max_df: 2.5, sublinear_tf: false }");
  EXPECT_EQ(repr_texts::native_vectorizer_repr(1234), "NativeTfidfVectorizer(vocabulary_size=1234)");
}

TEST(ReprTextsTest, VectorizerStructure) {
  // The idf value equals idf_weight(2, 1) = ln(3/2) + 1, one column that occurs in one of two
  // documents.
  TfidfVectorizer model{{*VectorizerParams::create(1.0f, 0.9f, true), {}}, {1.4054651f}};
  // Lanes {1, 2, 0, 0} print as 8589934593, which is 2 × 2^32 + 1: the first lane fills the low 32
  // bits and the second the next 32.
  model.count_vectorizer.vocab.emplace(NgramKey::from_lanes({1, 2, 0, 0}), 0);
  EXPECT_EQ(repr_texts::native_vectorizer_str(model),
            "NativeTfidfVectorizer {\n"
            "    inner: TfidfVectorizer {\n"
            "        count_vectorizer: CountVectorizer {\n"
            "            params: VectorizerParams {\n"
            "                ngram_range: [\n"
            "                    2,\n"
            "                    3,\n"
            "                    4,\n"
            "                ],\n"
            "                min_df: 1.0,\n"
            "                max_df: 0.9,\n"
            "                sublinear_tf: true,\n"
            "            },\n"
            "            vocab: {\n"
            "                NgramKey(\n"
            "                    8589934593,\n"
            "                ): 0,\n"
            "            },\n"
            "        },\n"
            "        idf: [\n"
            "            1.4054651,\n"
            "        ],\n"
            "    },\n"
            "}");

  // Empty collections print on one line as [] and {}, with no inner indentation.
  TfidfVectorizer empty{{VectorizerParams{{}, 1e-5f, 2.0f, false}, {}}, {}};
  EXPECT_EQ(repr_texts::native_vectorizer_str(empty),
            "NativeTfidfVectorizer {\n"
            "    inner: TfidfVectorizer {\n"
            "        count_vectorizer: CountVectorizer {\n"
            "            params: VectorizerParams {\n"
            "                ngram_range: [],\n"
            "                min_df: 1e-5,\n"
            "                max_df: 2.0,\n"
            "                sublinear_tf: false,\n"
            "            },\n"
            "            vocab: {},\n"
            "        },\n"
            "        idf: [],\n"
            "    },\n"
            "}");
}

TEST(ReprTextsTest, U128Decimal) {
  EXPECT_EQ(repr_texts::u128_decimal(0), "0");
  // All 128 bits set, the largest value, 2^128 − 1.
  EXPECT_EQ(repr_texts::u128_decimal(~static_cast<unsigned __int128>(0)),
            "340282366920938463463374607431768211455");
}

}  // namespace
}  // namespace bindings
