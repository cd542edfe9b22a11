// The count matrix of a one-pass fit's own documents, made from the grouped
// counts that the fit counted them with (keys_by_shard.h).
//
// Counting a batch against a vocabulary looks every key up in a table far
// larger than a core's cache, so each look-up waits for memory. A fit's
// documents are already grouped by document-frequency table shard, and
// counting them replaced each key by its number in its shard
// (count_number_and_filter()): each shard's numbers find their columns in an
// array of that shard's numbers alone, which stays in cache. Each task's rows
// are then gathered from its own groups. The matrix equals the one
// transform_from_tokenized() counts from the same documents.
#pragma once

#include <cstddef>

#include "pre_processor/common/error.h"
#include "pre_processor/common/memory.h"
#include "pre_processor/vectorizer/csr_matrix.h"
#include "pre_processor/vectorizer/document_counting.h"
#include "pre_processor/vectorizer/keys_by_shard.h"

namespace pre_processor::vectorizer {

// The rows of `documents` documents, task t holding documents
// [t * documents_per_task, (t + 1) * documents_per_task), counted against
// the kept keys of `kept`, column i for kept key i (count_number_and_filter()
// numbered these tasks' keys). Consumes the tasks: their numbers are
// overwritten, and each task's lists are freed once its rows are made.
Result<CsrMatrix> rows_from_grouped_counts(Vec<ShardGroupedCounts>& tasks, const NumberedKeptKeys& kept,
                                           std::size_t documents, std::size_t documents_per_task);

}  // namespace pre_processor::vectorizer
