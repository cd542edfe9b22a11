/*
 * Builds the log texts of vectorizer params and matrix shapes by string concatenation. The n-gram
 * sizes are joined with ", " inside brackets, and floats go through float_format::debug.
 */
#include "pre_processor/vectorizer/text_forms.h"

#include <cstddef>

#include "pre_processor/common/float_format.h"

namespace pre_processor::text_forms {
namespace {

std::string bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string params_debug_form(const VectorizerParams& params) {
  std::string sizes = "[";
  // An empty ngram_range gives "[]".
  for (std::size_t i = 0; i < params.ngram_range.size(); ++i) {
    if (i != 0) sizes += ", ";
    sizes += std::to_string(params.ngram_range[i]);
  }
  sizes += ']';
  return "VectorizerParams { ngram_range: " + sizes + ", min_df: " + float_format::debug(params.min_df) +
         ", max_df: " + float_format::debug(params.max_df) + ", sublinear_tf: " + bool_text(params.sublinear_tf) +
         " }";
}

std::string shape_debug_form(std::uint64_t rows, std::uint64_t cols) {
  // A matrix of 3 rows and 5 columns gives "(3, 5)".
  return "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
}

}  // namespace pre_processor::text_forms
