// The repr() and str() texts of the module's NativeVectorizerParams and
// NativeTfidfVectorizer: what Python shows for them, kept apart from the core,
// which knows nothing of Python's forms. Plain text functions, without the
// interpreter, so that the C++ tests check them too.
//
// Floats follow float_format: plain() in the params repr(), debug() in the
// str() forms.
#pragma once

#include <cstdint>
#include <string>

#include "pre_processor/vectorizer/params.h"
#include "pre_processor/vectorizer/tfidf_vectorizer.h"

namespace bindings::repr_texts {

// NativeVectorizerParams(ngram_range=(2, 4), min_df=1, max_df=0.9, sublinear_tf=true)
std::string native_params_repr(pre_processor::NgramRangeBounds ngram_range, float min_df, float max_df,
                               bool sublinear_tf);

// NativeVectorizerParams { ngram_range: (2, 4), min_df: 1.0, max_df: 0.9, sublinear_tf: true }
std::string native_params_str(pre_processor::NgramRangeBounds ngram_range, float min_df, float max_df,
                              bool sublinear_tf);

// NativeTfidfVectorizer(vocabulary_size=V)
std::string native_vectorizer_repr(std::uint64_t num_features);

// The indented multi-line structure of a NativeTfidfVectorizer holding `model`:
// records as "Name {" with one "field: value," line per field four spaces
// deeper and "}" at the record's indentation; lists and maps alike with "[ ]"
// and "{ }" ("[]" and "{}" when empty); each vocabulary key as "NgramKey(",
// its 128-bit value in decimal and ",", then ")". Vocabulary entries follow the
// map's iteration order.
std::string native_vectorizer_str(const pre_processor::TfidfVectorizer& model);

// The decimal digits of a 128-bit value.
std::string u128_decimal(unsigned __int128 value);

}  // namespace bindings::repr_texts
