// Text forms of the vectorizer types used as log field values. (What Python
// shows for the module's classes is the binding layer's: bindings/repr_texts.h.)
//
// Floats follow float_format: debug().
#pragma once

#include <cstdint>
#include <string>

#include "pre_processor/vectorizer/params.h"

namespace pre_processor::text_forms {

// VectorizerParams { ngram_range: [2, 3, 4], min_df: 1.0, max_df: 0.9, sublinear_tf: true }
std::string params_debug_form(const VectorizerParams& params);

// (rows, cols)
std::string shape_debug_form(std::uint64_t rows, std::uint64_t cols);

}  // namespace pre_processor::text_forms
