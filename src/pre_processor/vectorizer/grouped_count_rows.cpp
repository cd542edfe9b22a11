#include "pre_processor/vectorizer/grouped_count_rows.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "pre_processor/common/counting_sort.h"
#include "pre_processor/common/thread_pool.h"
#include "pre_processor/vectorizer/sparse_row.h"

namespace pre_processor::vectorizer {
namespace {

// What a key number of a task becomes once looked up: its column, or this
// mark for a key the vocabulary does not hold (columns are below 2^32).
constexpr NgramKey kNoColumn{~static_cast<unsigned __int128>(0)};
constexpr std::uint32_t kNoColumnOfNumber = UINT32_MAX;

// The kept keys are grouped by shard in pieces of at least this many keys,
// one pool task each, at most kMaxColumnPieces of them.
constexpr std::size_t kGroupedColumnsPerPiece = std::size_t{1} << 16;
constexpr std::size_t kMaxColumnPieces = 16;

// A kept key's number in its shard and its column.
struct NumberColumn {
  std::uint32_t number;
  std::uint32_t column;
};

// The kept keys' numbers and columns grouped by shard.
struct ColumnsByShard {
  PoolFilledVec<NumberColumn> entries;
  Vec<std::size_t> starts;

  std::span<const NumberColumn> operator[](std::size_t shard) const {
    return std::span(entries).subspan(starts[shard], starts[shard + 1] - starts[shard]);
  }
};

ColumnsByShard group_columns(std::span<const KeyNumber> numbers, std::size_t shards) {
  const std::size_t pieces = std::clamp<std::size_t>(numbers.size() / kGroupedColumnsPerPiece, 1, kMaxColumnPieces);
  const auto first_column = [&](std::size_t piece) { return piece * numbers.size() / pieces; };
  CountingSort sort(pieces, shards);
  pool::for_each_index(pieces, [&](std::size_t piece) {
    std::size_t* const per_shard = sort.counters(piece);
    for (std::size_t column = first_column(piece); column < first_column(piece + 1); ++column) {
      ++per_shard[numbers[column].shard];
    }
  });
  sort.finish();
  ColumnsByShard grouped;
  grouped.entries.resize(numbers.size());
  pool::for_each_index(pieces, [&](std::size_t piece) {
    std::size_t* const next = sort.counters(piece);
    for (std::size_t column = first_column(piece); column < first_column(piece + 1); ++column) {
      grouped.entries[next[numbers[column].shard]++] = {numbers[column].number, static_cast<std::uint32_t>(column)};
    }
  });
  grouped.starts = sort.take_starts();
  return grouped;
}

// Replaces each key number of every task's group of `shard` (below `numbers`)
// by its column, or kNoColumn.
void look_up_shard(std::span<ShardGroupedCounts> tasks, std::span<const NumberColumn> kept, std::size_t numbers,
                   std::size_t shard) {
  Vec<std::uint32_t> column_of(numbers, kNoColumnOfNumber);
  for (const NumberColumn& entry : kept) column_of[entry.number] = entry.column;
  for (ShardGroupedCounts& task : tasks) {
    for (NgramKey& key : task.keys[shard]) {
      const std::uint32_t column = column_of[static_cast<std::size_t>(key.value)];
      key = column == kNoColumnOfNumber ? kNoColumn : NgramKey{column};
    }
  }
}

// The rows of a task's `count` documents from `first` on, once its keys are
// columns: its (column, count) pairs gathered by document with a counting
// sort, then each row put in column order.
CsrRowBlock task_rows(const ShardGroupedCounts& task, std::size_t first, std::size_t count) {
  const std::span<const NgramKey> keys(task.keys.keys);
  CountingSort sort(1, count);
  std::size_t* const per_document = sort.counters(0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != kNoColumn) ++per_document[task.documents[i] - first];
  }
  sort.finish();
  const Vec<std::size_t>& starts = sort.starts();
  Vec<ColumnValue> pairs(starts[count]);
  std::size_t* const next = sort.counters(0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == kNoColumn) continue;
    pairs[next[task.documents[i] - first]++] = {static_cast<std::uint64_t>(keys[i].value),
                                                static_cast<float>(task.counts[i])};
  }
  CsrRowBlock block;
  block.reserve(pairs.size(), count);
  Vec<ColumnValue> row;
  Vec<ColumnValue> scratch;
  for (std::size_t document = 0; document < count; ++document) {
    row.assign(pairs.begin() + static_cast<std::ptrdiff_t>(starts[document]),
               pairs.begin() + static_cast<std::ptrdiff_t>(starts[document + 1]));
    canonicalize_row(row, scratch);
    block.append_row(row);
  }
  return block;
}

}  // namespace

Result<CsrMatrix> rows_from_grouped_counts(Vec<ShardGroupedCounts>& tasks, const NumberedKeptKeys& kept,
                                           std::size_t documents, std::size_t documents_per_task) {
  const std::size_t shards = kept.keys_per_shard.size();
  {
    const ColumnsByShard columns = group_columns(kept.numbers, shards);
    pool::for_each_index(shards, [&](std::size_t shard) {
      look_up_shard(tasks, columns[shard], kept.keys_per_shard[shard], shard);
    });
  }
  Vec<CsrRowBlock> blocks(tasks.size());
  pool::for_each_index(tasks.size(), [&](std::size_t task) {
    const std::size_t first = task * documents_per_task;
    blocks[task] = task_rows(tasks[task], first, std::min(documents, first + documents_per_task) - first);
    tasks[task] = ShardGroupedCounts{};
  });
  return CsrMatrix::from_row_blocks(kept.numbers.size(), blocks);
}

}  // namespace pre_processor::vectorizer
