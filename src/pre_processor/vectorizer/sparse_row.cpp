#include "pre_processor/vectorizer/sparse_row.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace pre_processor::vectorizer {
namespace {

// Rows up to this length take an insertion sort; longer ones a byte-wise
// radix sort (a pass per byte of the largest column), which beats comparison
// sorting on the few hundred random columns of a document's row.
constexpr std::size_t kRadixSortMinRow = 32;
constexpr unsigned kRadixBits = 8;
constexpr std::size_t kRadixBuckets = std::size_t{1} << kRadixBits;
constexpr std::uint64_t kRadixMask = kRadixBuckets - 1;
constexpr unsigned kColumnBits = 64;

void insertion_sort_by_column(Vec<ColumnValue>& row) {
  for (std::size_t i = 1; i < row.size(); ++i) {
    const ColumnValue pair = row[i];
    std::size_t j = i;
    for (; j > 0 && row[j - 1].first > pair.first; --j) row[j] = row[j - 1];
    row[j] = pair;
  }
}

void radix_sort_by_column(Vec<ColumnValue>& row, Vec<ColumnValue>& scratch) {
  std::uint64_t largest = 0;
  for (const ColumnValue& pair : row) largest = std::max(largest, pair.first);
  scratch.resize(row.size());
  ColumnValue* from = row.data();
  ColumnValue* to = scratch.data();
  for (unsigned shift = 0; shift < kColumnBits && (largest >> shift) != 0; shift += kRadixBits) {
    std::array<std::size_t, kRadixBuckets + 1> starts{};
    for (std::size_t i = 0; i < row.size(); ++i) ++starts[((from[i].first >> shift) & kRadixMask) + 1];
    for (std::size_t bucket = 0; bucket < kRadixBuckets; ++bucket) starts[bucket + 1] += starts[bucket];
    for (std::size_t i = 0; i < row.size(); ++i) to[starts[(from[i].first >> shift) & kRadixMask]++] = from[i];
    std::swap(from, to);
  }
  if (from != row.data()) row.swap(scratch);  // after an odd number of passes the sorted pairs are in scratch
}

}  // namespace

void canonicalize_row(Vec<ColumnValue>& row, Vec<ColumnValue>& scratch) {
  if (row.size() <= kRadixSortMinRow) {
    insertion_sort_by_column(row);
  } else {
    radix_sort_by_column(row, scratch);
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (out != 0 && row[out - 1].first == row[i].first) {
      row[out - 1].second += row[i].second;
    } else {
      row[out++] = row[i];
    }
  }
  row.resize(out);
}

}  // namespace pre_processor::vectorizer
