// Compressed-sparse-row matrix of 32-bit floats with unsigned 64-bit indices.
//
// Row r holds the entries indptr[r] .. indptr[r+1] - 1 of `indices` (their
// columns) and `data` (their values). Every matrix built through from_parts()
// satisfies: indptr has rows + 1 offsets, starts at 0, never decreases and ends
// at nnz; indices and data have nnz elements; within a row the columns ascend
// strictly and are below `cols`. Rows may be empty.
//
// A matrix is assembled from CsrRowBlocks: each holds consecutive rows, as one
// pool task builds them, and blocks given in row order join into the matrix.
// The lists are VecForOverwrites: a large matrix's are sized once, then filled
// and checked by the pool, a block or a range of rows per task, whose writes
// take the fresh pages' faults side by side. A block's lists are reserved by a
// bound on its rows, so their pages are touched only as they are written.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "pre_processor/common/error.h"
#include "pre_processor/common/memory.h"

namespace pre_processor {

// One entry of a row: its column and value.
using ColumnValue = std::pair<std::uint64_t, float>;

// Consecutive rows of a matrix, appended one at a time.
struct CsrRowBlock {
  VecForOverwrite<std::uint64_t> indices;
  VecForOverwrite<float> data;
  Vec<std::uint64_t> row_lengths;

  // Room for `entries` entries and `rows` rows.
  void reserve(std::uint64_t entries, std::uint64_t rows);
  // Appends a row given in its final form (ascending columns, one entry each).
  void append_row(std::span<const ColumnValue> row);
};

struct CsrMatrix {
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
  VecForOverwrite<std::uint64_t> indptr{0};
  VecForOverwrite<std::uint64_t> indices;
  VecForOverwrite<float> data;

  // Takes the three lists and checks the invariants above; refuses a set of
  // lists that breaks one, naming the first broken invariant.
  static Result<CsrMatrix> from_parts(std::uint64_t rows, std::uint64_t cols, VecForOverwrite<std::uint64_t> indptr,
                                      VecForOverwrite<std::uint64_t> indices, VecForOverwrite<float> data);

  // The matrix of the blocks' rows, the blocks taken in order (and emptied),
  // checked as from_parts() checks it.
  static Result<CsrMatrix> from_row_blocks(std::uint64_t cols, std::span<CsrRowBlock> blocks);

  // The first broken invariant (the first in row order), or success.
  Status check_invariants() const;

  std::uint64_t nnz() const { return indices.size(); }

  friend bool operator==(const CsrMatrix&, const CsrMatrix&) = default;

 private:
  // What row `row` breaks, or nullptr; indptr must hold rows + 1 offsets.
  const char* row_fault(std::uint64_t row) const;
};

}  // namespace pre_processor
