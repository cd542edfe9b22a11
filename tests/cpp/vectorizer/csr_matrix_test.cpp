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
    const Result<CsrMatrix> matrix =
        CsrMatrix::from_parts(c.rows, c.cols, Vec<std::uint64_t>(c.indptr.begin(), c.indptr.end()),
                              Vec<std::uint64_t>(c.indices.begin(), c.indices.end()),
                              Vec<float>(c.data.begin(), c.data.end()));
    if (c.error == nullptr) {
      EXPECT_TRUE(matrix.ok()) << c.name << ": " << (matrix.ok() ? "" : matrix.error().message);
    } else {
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
  const CsrMatrix expected = *CsrMatrix::from_parts(4, 6, {0, 2, 3, 3, 5}, {0, 5, 3, 1, 2}, {1, 2, 0.5, 4, 8});
  // Split as pool tasks split them: one block, several, with empty blocks between.
  const std::vector<std::vector<std::size_t>> splits{{4}, {1, 3}, {0, 2, 0, 2}, {1, 1, 1, 1}};
  for (const auto& split : splits) {
    std::vector<CsrRowBlock> blocks;
    std::size_t row = 0;
    for (std::size_t count : split) {
      CsrRowBlock& block = blocks.emplace_back();
      for (std::size_t end = row + count; row < end; ++row) block.append_row(rows[row]);
    }
    const Result<CsrMatrix> joined = CsrMatrix::from_row_blocks(6, blocks);
    ASSERT_TRUE(joined) << split.size() << " blocks";
    EXPECT_EQ(*joined, expected) << split.size() << " blocks";
  }
  const Result<CsrMatrix> none = CsrMatrix::from_row_blocks(6, std::span<CsrRowBlock>());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, *CsrMatrix::from_parts(0, 6, {0}, {}, {}));
}

}  // namespace
}  // namespace pre_processor
