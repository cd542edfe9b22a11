#include "pre_processor/vectorizer/grouped_count_rows.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "pre_processor/common/counting_sort.h"
#include "pre_processor/common/thread_pool.h"
#include "pre_processor/vectorizer/column_index.h"
#include "pre_processor/vectorizer/sparse_row.h"

namespace pre_processor::vectorizer {
namespace {

// What a key of a task becomes once looked up: its column, or this mark for
// a key the vocabulary does not hold (columns are below 2^32).
constexpr NgramKey kNoColumn{~static_cast<unsigned __int128>(0)};

// The vocabulary's keys grouped by table shard, each with its column.
struct ColumnsByShard {
  KeysByShard keys;
  Vec<std::uint64_t> columns;

  std::span<const std::uint64_t> shard_columns(std::size_t shard) const {
    return std::span(columns).subspan(keys.shard_begin(shard), keys[shard].size());
  }
};

ColumnsByShard group_vocabulary(const DocumentFrequencyTable& table, const ColumnVocabulary& vocab) {
  ColumnsByShard grouped;
  grouped.columns.resize(vocab.size());
  const VocabularyEntry* const entries = vocab.begin();
  grouped.keys = group_by_shard(
      table, vocab.size(),
      [&](auto&& visit) {
        for (const VocabularyEntry& entry : vocab) visit(entry.key);
      },
      [&](std::size_t from, std::size_t to) { grouped.columns[to] = entries[from].column; });
  return grouped;
}

// Replaces each key of every task's group of `shard` by its column (or kNoColumn).
void look_up_shard(std::span<ShardGroupedCounts> tasks, const ColumnsByShard& vocabulary, std::size_t shard) {
  const ColumnIndex index = ColumnIndex::of_entries(vocabulary.keys[shard], vocabulary.shard_columns(shard));
  for (ShardGroupedCounts& task : tasks) {
    NgramKey* const keys = task.keys.keys.data();
    for (std::size_t i = task.keys.shard_begin(shard); i < task.keys.shard_end(shard); ++i) {
      const std::optional<std::uint64_t> column = index.column_of(keys[i]);
      keys[i] = column ? NgramKey{*column} : kNoColumn;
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

Result<CsrMatrix> rows_from_grouped_counts(Vec<ShardGroupedCounts>& tasks, const DocumentFrequencyTable& table,
                                           const ColumnVocabulary& vocab, std::size_t documents,
                                           std::size_t documents_per_task) {
  {
    const ColumnsByShard vocabulary = group_vocabulary(table, vocab);
    pool::for_each_index(table.shard_count(),
                         [&](std::size_t shard) { look_up_shard(tasks, vocabulary, shard); });
  }
  Vec<CsrRowBlock> blocks(tasks.size());
  pool::for_each_index(tasks.size(), [&](std::size_t task) {
    const std::size_t first = task * documents_per_task;
    blocks[task] = task_rows(tasks[task], first, std::min(documents, first + documents_per_task) - first);
    tasks[task] = ShardGroupedCounts{};
  });
  return CsrMatrix::from_row_blocks(vocab.size(), blocks);
}

}  // namespace pre_processor::vectorizer
