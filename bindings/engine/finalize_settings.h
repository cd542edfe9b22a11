// What finalizing a document-frequency state takes and gives, shared by the
// class and the functions on stored states.
#pragma once

#include <Python.h>

#include <cstdint>
#include <span>

#include "pre_processor/common/error.h"
#include "pre_processor/common/memory.h"
#include "pre_processor/vectorizer/tfidf_vectorizer.h"

namespace bindings::engine {

struct FinalizeSettings {
  float min_df = 1.0f;
  float max_df = 1.0f;
  bool sublinear_tf = false;

  // From the converted arguments min_df, max_df and sublinear_tf; the
  // fractions are held as the core holds them, in single precision.
  static FinalizeSettings of(double min_df, double max_df, bool sublinear_tf) {
    return {static_cast<float>(min_df), static_cast<float>(max_df), sublinear_tf};
  }
};

// The handoff archive of a finalized model (see write_handoff_archive).
pre_processor::Result<pre_processor::Vec<std::uint8_t>> handoff_archive(
    const pre_processor::Result<pre_processor::TfidfVectorizer>& model);

PyObject* to_python_bytes(std::span<const std::uint8_t> bytes);

}  // namespace bindings::engine
