/*
 * Tests CsrMatrix's two ways of building a matrix. from_parts checks rows, cols, indptr, indices
 * and data, and reports a broken rule as "Invalid CSR matrix: " followed by a reason.
 * from_row_blocks joins CsrRowBlocks, each filled row by row with append_row, into one matrix; the
 * result is compared with the matrix from_parts builds from the same rows. Small tables of cases
 * and splits drive both paths, and a large matrix checks that joining and checking behave at scale
 * as they do on small inputs.
 */
#include "pre_processor/vectorizer/csr_matrix.h"

#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pre_processor {
namespace {

TEST(CsrMatrixTest, FromPartsChecksTheInvariants) {
  struct Case {
    const char* name;
    std::uint64_t rows;
    std::uint64_t cols;
    std::vector<std::uint64_t> indptr;
    std::vector<std::uint64_t> indices;
    std::vector<float> data;
    const char* error;  // null when valid
  };
  // In the first case, indptr {0, 2, 2, 3} gives row 0 entries 0..1 (columns 0 and 3), row 1 no
  // entries and row 2 entry 2 (column 1); the last offset, 3, is the entry count. "indptr empty"
  // fails even with 0 rows, because one offset is still needed. "beyond nnz then back" expects the
  // decrease to be named, not the offset 5 that passes the single entry.
  const Case cases[] = {
      {"valid with an empty row", 3, 4, {0, 2, 2, 3}, {0, 3, 1}, {1, 2, 3}, nullptr},
      {"no rows", 0, 4, {0}, {}, {}, nullptr},
      {"no columns", 2, 0, {0, 0, 0}, {}, {}, nullptr},
      {"indptr too short", 2, 4, {0, 1}, {0}, {1}, "indptr does not hold rows + 1 offsets"},
      {"indptr empty", 0, 4, {}, {}, {}, "indptr does not hold rows + 1 offsets"},
      {"lengths differ", 1, 4, {0, 1}, {0}, {}, "indices and data differ in length"},
      {"offset not 0 first", 1, 4, {1, 1}, {0}, {1}, "indptr does not start at 0"},
      {"end not nnz", 1, 4, {0, 1}, {0, 1}, {1, 1}, "indptr does not end at the number of entries"},
      {"decreasing", 2, 4, {0, 2, 1}, {0}, {1}, "indptr decreases"},
      {"beyond nnz then back", 2, 4, {0, 5, 1}, {0}, {1}, "indptr decreases"},
      {"column too large", 1, 4, {0, 1}, {4}, {1}, "column index out of range"},
      {"repeated column", 1, 4, {0, 2}, {1, 1}, {1, 1}, "columns of a row are not strictly ascending"},
      {"descending columns", 1, 4, {0, 2}, {2, 1}, {1, 1}, "columns of a row are not strictly ascending"},
  };
  for (const Case& c : cases) {
    // Each case's vectors are passed as VecForOverwrite built from their iterator ranges.
    const Result<CsrMatrix> matrix =
        CsrMatrix::from_parts(c.rows, c.cols, VecForOverwrite<std::uint64_t>(c.indptr.begin(), c.indptr.end()),
                              VecForOverwrite<std::uint64_t>(c.indices.begin(), c.indices.end()),
                              VecForOverwrite<float>(c.data.begin(), c.data.end()));
    if (c.error == nullptr) {
      // error() is read only when ok() is false, so a passing valid case prints an empty message.
      EXPECT_TRUE(matrix.ok()) << c.name << ": " << (matrix.ok() ? "" : matrix.error().message);
    } else {
      // ASSERT ends the test before error() is read from a result that holds a matrix.
      ASSERT_FALSE(matrix.ok()) << c.name;
      EXPECT_EQ(matrix.error().message, std::string("Invalid CSR matrix: ") + c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace pre_processor

namespace pre_processor {
namespace {

TEST(CsrMatrixTest, RowBlocksJoinInOrderAsOneMatrix) {
  // Rows 0..3 of a 6-column matrix, row 2 empty.
  const std::vector<std::vector<ColumnValue>> rows{{{0, 1.0f}, {5, 2.0f}}, {{3, 0.5f}}, {}, {{1, 4.0f}, {2, 8.0f}}};
  // Reference for the rows above: indptr {0, 2, 3, 3, 5} gives rows of 2, 1, 0 and 2 entries.
  const CsrMatrix expected = *CsrMatrix::from_parts(4, 6, {0, 2, 3, 3, 5}, {0, 5, 3, 1, 2}, {1, 2, 0.5, 4, 8});
  // Split as pool tasks split them: one block, several, with empty blocks between.
  const std::vector<std::vector<std::size_t>> splits{{4}, {1, 3}, {0, 2, 0, 2}, {1, 1, 1, 1}};
  for (const auto& split : splits) {
    std::vector<CsrRowBlock> blocks;
    std::size_t row = 0;
    for (std::size_t count : split) {
      CsrRowBlock& block = blocks.emplace_back();
      // row is not reset per block, so each block picks up where the previous one stopped.
      for (std::size_t end = row + count; row < end; ++row) block.append_row(rows[row]);
    }
    const Result<CsrMatrix> joined = CsrMatrix::from_row_blocks(6, blocks);
    ASSERT_TRUE(joined) << split.size() << " blocks";
    EXPECT_EQ(*joined, expected) << split.size() << " blocks";
  }
  // No blocks at all gives a 0-row matrix whose indptr is just {0}.
  const Result<CsrMatrix> none = CsrMatrix::from_row_blocks(6, std::span<CsrRowBlock>());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, *CsrMatrix::from_parts(0, 6, {0}, {}, {}));
}

// A matrix of hundreds of thousands of entries is joined and checked by the
// pool, a block or a range of rows per task: the result and the error named
// must be those of the whole matrix in row order.
TEST(CsrMatrixTest, LargeMatricesAreJoinedAndCheckedAsSmallOnes) {
  constexpr std::uint64_t kRows = 40'000;
  constexpr std::uint64_t kCols = 1'000;
  // For example, row 5 gives 35 % 31 = 4 entries.
  const auto row_length = [](std::uint64_t row) { return (row * 7) % 31; };  // 0 to 30 entries
  // 40 blocks of 1000 consecutive rows each; row r goes to block r / 1000.
  std::vector<CsrRowBlock> blocks(kRows / 1000);
  VecForOverwrite<std::uint64_t> indptr{0};
  VecForOverwrite<std::uint64_t> indices;
  VecForOverwrite<float> data;
  std::vector<ColumnValue> row;
  for (std::uint64_t r = 0; r < kRows; ++r) {
    row.clear();
    // Columns in a row step up by 31, so they are strictly ascending; the largest is 30 * 31 + 30
    // = 960, below kCols.
    for (std::uint64_t i = 0; i < row_length(r); ++i) row.emplace_back(i * 31 + r % 31, static_cast<float>(r + i));
    blocks[r / 1000].append_row(row);
    for (const auto& [column, value] : row) {
      indices.push_back(column);
      data.push_back(value);
    }
    // The reference indptr records the running entry count after each row.
    indptr.push_back(indices.size());
  }
  // 2^19 is 524288 entries, so the matrix really is large.
  ASSERT_GT(indices.size(), std::uint64_t{1} << 19);
  const Result<CsrMatrix> joined = CsrMatrix::from_row_blocks(kCols, blocks);
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, *CsrMatrix::from_parts(kRows, kCols, indptr, indices, data));

  // Two broken rows far apart: the earlier one is named, wherever the split falls.
  VecForOverwrite<std::uint64_t> late_out_of_range = indices;
  // The first entry of row kRows - 2 is set to kCols, one past the last valid column.
  late_out_of_range[indptr[kRows - 2]] = kCols;
  EXPECT_EQ(CsrMatrix::from_parts(kRows, kCols, indptr, late_out_of_range, data).error().message,
            "Invalid CSR matrix: column index out of range");
  VecForOverwrite<std::uint64_t> both = late_out_of_range;
  // Swapping the first two entries of row 9001 makes that row descend; it comes before the
  // out-of-range row, so its error is the one expected.
  std::swap(both[indptr[9'001]], both[indptr[9'001] + 1]);
  EXPECT_EQ(CsrMatrix::from_parts(kRows, kCols, indptr, both, data).error().message,
            "Invalid CSR matrix: columns of a row are not strictly ascending");
}

}  // namespace
}  // namespace pre_processor
