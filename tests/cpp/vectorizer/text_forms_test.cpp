/*
 * Checks the debug text of VectorizerParams, where float bounds print with a decimal and an empty
 * n-gram range prints as []. Also checks the shape text "(rows, cols)".
 */
#include "pre_processor/vectorizer/text_forms.h"

#include <gtest/gtest.h>

namespace pre_processor {
namespace {

TEST(TextFormsTest, LogForms) {
  VectorizerParams params = *VectorizerParams::create(0.1f, 1.0f, false);
  EXPECT_EQ(text_forms::params_debug_form(params),
            "VectorizerParams { ngram_range: [2, 3, 4], min_df: 0.1, max_df: 1.0, sublinear_tf: false }");
  params.ngram_range.clear();
  EXPECT_EQ(text_forms::params_debug_form(params),
            "VectorizerParams { ngram_range: [], min_df: 0.1, max_df: 1.0, sublinear_tf: false }");
  EXPECT_EQ(text_forms::shape_debug_form(3, 0), "(3, 0)");
}

}  // namespace
}  // namespace pre_processor
