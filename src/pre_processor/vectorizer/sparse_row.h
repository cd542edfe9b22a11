// One document's row of a count matrix while it is built.
//
// The column look-ups emit (column, value) pairs in the order of the
// document's windows or cached counts; canonicalize_row() turns them into the
// row's final form: ascending columns, one pair per column, the values of a
// column summed. The sort is stable, so each column's values are summed in
// emission order and the same emissions always give the same row bit for bit.
#pragma once

#include "pre_processor/common/memory.h"
#include "pre_processor/vectorizer/csr_matrix.h"

namespace pre_processor::vectorizer {

// Sorts `row` by column, keeping pairs of equal columns in their order, and
// sums each run of equal columns into one pair. `scratch` is working room,
// kept by the caller from one row to the next.
void canonicalize_row(Vec<ColumnValue>& row, Vec<ColumnValue>& scratch);

}  // namespace pre_processor::vectorizer
