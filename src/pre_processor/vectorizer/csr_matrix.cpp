/*
 * Joins per-task row blocks into one CSR matrix and checks the invariants from csr_matrix.h before
 * any matrix is returned. from_row_blocks turns each block's row lengths into absolute indptr
 * offsets and copies the blocks into shared lists, on the pool when the matrix is large. It then
 * hands the lists to from_parts, which runs check_invariants. Checking scans rows in order, or in
 * fixed row ranges on the pool, and reports the fault of the earliest row either way.
 */
#include "pre_processor/vectorizer/csr_matrix.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "pre_processor/common/thread_pool.h"

namespace pre_processor {
namespace {

// A matrix of this many entries or more is joined from its blocks and checked
// on the pool, kCheckedRowsPerTask rows per task; a smaller one, such as one
// document's row, on the calling thread.
constexpr std::uint64_t kPoolMatrixEntries = std::uint64_t{1} << 18;
constexpr std::uint64_t kCheckedRowsPerTask = 4096;

Status broken(std::string_view what) {
  return Error{ErrorKind::InvalidState, "Invalid CSR matrix: " + std::string(what)};
}

}  // namespace

void CsrRowBlock::reserve(std::uint64_t entries, std::uint64_t rows) {
  indices.reserve(entries);
  data.reserve(entries);
  row_lengths.reserve(rows);
}

// Columns are neither sorted nor checked here; a row out of order is caught only when the blocks
// are joined through from_parts.
void CsrRowBlock::append_row(std::span<const ColumnValue> row) {
  for (const auto& [column, value] : row) {
    indices.push_back(column);
    data.push_back(value);
  }
  row_lengths.push_back(row.size());
}

Result<CsrMatrix> CsrMatrix::from_row_blocks(std::uint64_t cols, std::span<CsrRowBlock> blocks) {
  if (blocks.size() == 1) {  // its lists are the matrix's: no copy
    CsrRowBlock& only = blocks.front();
    VecForOverwrite<std::uint64_t> indptr(only.row_lengths.size() + 1);
    indptr[0] = 0;
    // Prefix sums of the row lengths give the offsets; for example, lengths {2, 0, 3} give indptr
    // {0, 2, 2, 5}.
    std::partial_sum(only.row_lengths.begin(), only.row_lengths.end(), indptr.begin() + 1);
    return from_parts(only.row_lengths.size(), cols, std::move(indptr), std::move(only.indices), std::move(only.data));
  }
  // Where each block's rows and entries start in the matrix.
  Vec<std::uint64_t> first_row(blocks.size() + 1, 0);
  Vec<std::uint64_t> first_entry(blocks.size() + 1, 0);
  // For example, blocks of 2 and 3 rows holding 4 and 6 entries give first_row {0, 2, 5} and
  // first_entry {0, 4, 10}.
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    first_row[b + 1] = first_row[b] + blocks[b].row_lengths.size();
    first_entry[b + 1] = first_entry[b] + blocks[b].indices.size();
  }
  const std::uint64_t rows = first_row.back();
  VecForOverwrite<std::uint64_t> indptr(rows + 1);
  VecForOverwrite<std::uint64_t> indices(first_entry.back());
  VecForOverwrite<float> data(first_entry.back());
  indptr[0] = 0;
  // Each call writes only its own block's slices of indices, data and indptr[first_row[b] + 1 ..
  // first_row[b + 1]], so blocks can be placed concurrently; indptr[0] is set before any of them.
  const auto place = [&](std::size_t b) {
    CsrRowBlock& block = blocks[b];
    std::copy(block.indices.begin(), block.indices.end(), indices.begin() + static_cast<std::ptrdiff_t>(first_entry[b]));
    std::copy(block.data.begin(), block.data.end(), data.begin() + static_cast<std::ptrdiff_t>(first_entry[b]));
    std::uint64_t end = first_entry[b];
    for (std::size_t row = 0; row < block.row_lengths.size(); ++row) {
      end += block.row_lengths[row];
      indptr[first_row[b] + row + 1] = end;
    }
    // Releases the block's lists as soon as they are copied, which leaves the caller's blocks
    // empty.
    block = CsrRowBlock{};
  };
  if (first_entry.back() < kPoolMatrixEntries) {
    for (std::size_t b = 0; b < blocks.size(); ++b) place(b);
  } else {
    pool::for_each_index(blocks.size(), place);
  }
  return from_parts(rows, cols, std::move(indptr), std::move(indices), std::move(data));
}

Status CsrMatrix::check_invariants() const {
  // These whole-list checks must pass first, because row_fault reads indptr[row + 1] and indexes
  // `indices` without further bounds; the empty test also keeps size() - 1 from wrapping.
  if (indptr.empty() || indptr.size() - 1 != rows) return broken("indptr does not hold rows + 1 offsets");
  if (indices.size() != data.size()) return broken("indices and data differ in length");
  if (indptr.front() != 0) return broken("indptr does not start at 0");
  if (indptr.back() != indices.size()) return broken("indptr does not end at the number of entries");
  // What the first broken row of [first, last) breaks, or nullptr.
  const auto first_fault = [&](std::uint64_t first, std::uint64_t last) -> const char* {
    for (std::uint64_t row = first; row < last; ++row) {
      if (const char* fault = row_fault(row)) return fault;
    }
    return nullptr;
  };
  if (indices.size() < kPoolMatrixEntries) {
    const char* fault = first_fault(0, rows);
    return fault == nullptr ? ok_status() : broken(fault);
  }
  // Each range of rows records its first fault; the earliest range's is the matrix's.
  Vec<const char*> faults((rows + kCheckedRowsPerTask - 1) / kCheckedRowsPerTask, nullptr);
  pool::for_each_chunk(rows, kCheckedRowsPerTask, [&](std::uint64_t first, std::uint64_t last) {
    faults[first / kCheckedRowsPerTask] = first_fault(first, last);
  });
  // Reading the slots in order returns the same fault the serial path would report.
  for (const char* fault : faults) {
    if (fault != nullptr) return broken(fault);
  }
  return ok_status();
}

const char* CsrMatrix::row_fault(std::uint64_t row) const {
  const std::uint64_t begin = indptr[row];
  const std::uint64_t end = indptr[row + 1];
  // An end past the entries is reported under this same message, and it also stops the loop below
  // from reading beyond `indices`.
  if (end < begin || end > indices.size()) return "indptr decreases";
  for (std::uint64_t i = begin; i < end; ++i) {
    if (indices[i] >= cols) return "column index out of range";
    // Strict ascent also rejects a column that appears twice in a row.
    if (i > begin && indices[i] <= indices[i - 1]) return "columns of a row are not strictly ascending";
  }
  return nullptr;
}

Result<CsrMatrix> CsrMatrix::from_parts(std::uint64_t rows, std::uint64_t cols, VecForOverwrite<std::uint64_t> indptr,
                                        VecForOverwrite<std::uint64_t> indices, VecForOverwrite<float> data) {
  CsrMatrix matrix{rows, cols, std::move(indptr), std::move(indices), std::move(data)};
  if (Status status = matrix.check_invariants(); !status) return status.error();
  return matrix;
}

}  // namespace pre_processor
