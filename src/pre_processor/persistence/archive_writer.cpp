/*
 * Lays out a TfidfVectorizer as the binary archive that archive_reader.cpp reads. The n-gram sizes
 * start at offset 0. A table follows if the vocabulary is non-empty, with its buckets running
 * downward from its control bytes. Then come the idf values, and last the root record, whose
 * fields reach each region through 32-bit offsets relative to themselves. write_archive and
 * write_handoff_archive share write_archive_with and differ only in which slot each key takes.
 * Sizes, counts, columns and pointers are checked to fit 32 bits before any byte is written, and
 * every refusal is the same Persistence error.
 */
#include "pre_processor/persistence/archive_writer.h"

#include <limits>
#include <optional>

#include "pre_processor/persistence/archive_format.h"

namespace pre_processor::persistence {
namespace {

using namespace archive;

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

Error archive_failure() { return {ErrorKind::Persistence, std::string(kFailureDetail)}; }

// Rounds up to the next multiple. For example, 13 with alignment 8 becomes 16, while 16 stays 16.
std::uint64_t align_up(std::uint64_t position, std::uint64_t alignment) {
  return (position + alignment - 1) / alignment * alignment;
}

// The pointer stored at `field` that designates `target`, if it fits 32 bits.
std::optional<std::int32_t> relative_pointer(std::uint64_t field, std::uint64_t target) {
  // The difference is taken as signed, since a region can lie before the field. For example, a
  // field at 100 designating 0 stores -100.
  const auto offset = static_cast<std::int64_t>(target) - static_cast<std::int64_t>(field);
  if (offset < std::numeric_limits<std::int32_t>::min() || offset > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(offset);
}

// The vocabulary as keys and columns in the map's own iteration order.
struct VocabularyInMapOrder {
  // keys[i] and columns[i] describe the same entry.
  Vec<NgramKey> keys;
  Vec<std::uint64_t> columns;
};

// A single pass over the map keeps each key paired with its column, in the order that placement
// and writing both index by.
VocabularyInMapOrder vocabulary_in_map_order(const ColumnVocabulary& vocabulary) {
  VocabularyInMapOrder out;
  out.keys.reserve(vocabulary.size());
  out.columns.reserve(vocabulary.size());
  for (const auto& [key, column] : vocabulary) {
    out.keys.push_back(key);
    out.columns.push_back(column);
  }
  return out;
}

bool fits_u32(std::uint64_t value) { return value <= kU32Max; }

// An empty list passes.
bool all_fit_u32(std::span<const std::uint64_t> values) {
  for (const std::uint64_t value : values) {
    if (!fits_u32(value)) return false;
  }
  return true;
}

// How the keys take their slots.
enum class SlotOrder {
  Probed,    // where a look-up finds them (place_keys)
  ByColumn,  // the key of column i in slot i
};

// Slot i for the i-th of `keys`, listed in column order.
TablePlacement placement_by_column(std::span<const NgramKey> keys, std::span<const std::uint64_t> columns) {
  // The caller has already checked that the columns are exactly 0 to n - 1, so each key's slot is
  // its column.
  TablePlacement placement;
  placement.geometry = table_geometry(table_capacity(keys.size()));
  const std::uint64_t cap = placement.geometry.capacity;
  // The number of leading slots whose control byte is repeated after the capacity's real slots.
  const std::uint64_t mirror_limit = placement.geometry.control_count - cap;
  placement.control.assign(placement.geometry.control_count, kUnusedControl);
  // slot_of_key is indexed like keys, which the writer uses to find each key's bucket.
  placement.slot_of_key.assign(keys.size(), 0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint64_t slot = columns[i];
    const std::uint8_t control = control_byte_of(key_hash(keys[i]));
    placement.slot_of_key[i] = slot;
    placement.control[slot] = control;
    // For example, with capacity 64 and 80 control bytes, slots 0 to 15 are also written at
    // positions 64 to 79.
    if (slot < mirror_limit) placement.control[cap + slot] = control;
  }
  return placement;
}

// Whether the columns are exactly 0 .. n - 1 (the model of a fit).
bool columns_are_numbered(std::span<const std::uint64_t> columns) {
  // Each column must be below n and seen only once, which makes the list a permutation. For
  // example, {2, 0, 1} passes, {0, 2} fails because 2 >= 2, and {0, 0} fails as a duplicate. An
  // empty list passes.
  Vec<std::uint8_t> seen(columns.size(), 0);
  for (const std::uint64_t column : columns) {
    if (column >= columns.size() || seen[column] != 0) return false;
    seen[column] = 1;
  }
  return true;
}

Result<Vec<std::uint8_t>> write_archive_with(const TfidfVectorizer& model, SlotOrder order);

}  // namespace

Result<Vec<std::uint8_t>> write_archive(const TfidfVectorizer& model) {
  return write_archive_with(model, SlotOrder::Probed);
}

Result<Vec<std::uint8_t>> write_handoff_archive(const TfidfVectorizer& model) {
  return write_archive_with(model, SlotOrder::ByColumn);
}

namespace {

Result<Vec<std::uint8_t>> write_archive_with(const TfidfVectorizer& model, SlotOrder order) {
  const VectorizerParams& params = model.count_vectorizer.params;
  const ColumnVocabulary& vocabulary = model.count_vectorizer.vocab;
  // Checked before any layout, so the narrowing casts into the root record below cannot lose bits.
  if (!fits_u32(params.ngram_range.size()) || !all_fit_u32(params.ngram_range) || !fits_u32(vocabulary.size()) ||
      !fits_u32(model.idf.size())) {
    return archive_failure();
  }

  // Region positions.
  const bool has_table = !vocabulary.empty();
  // With no vocabulary, the default geometry is used and no table region is laid out.
  const TableGeometry geometry = has_table ? table_geometry(table_capacity(vocabulary.size())) : TableGeometry{};
  const std::uint64_t ngram_position = 0;
  const std::uint64_t ngram_end = ngram_position + 4 * params.ngram_range.size();
  std::uint64_t table_end = ngram_end;
  std::uint64_t control_position = 0;
  if (has_table) {
    // The bucket region starts at the aligned end of the n-gram sizes, and the control bytes
    // follow it. This matches the reader's check that control_position minus the bucket bytes is
    // aligned and does not come before the n-gram sizes.
    control_position = align_up(ngram_end, kTableAlignment) + geometry.bucket_bytes();
    table_end = control_position + geometry.control_count;
  }
  // The idf values start aligned after the table, or after the n-gram sizes when there is no
  // table.
  const std::uint64_t idf_position = align_up(table_end, kValueAlignment);
  const std::uint64_t root_position = idf_position + 4 * model.idf.size();
  const std::uint64_t total = root_position + kRootRecordSize;

  // Each pointer is taken relative to its own field's position within the root, as the reader
  // resolves it.
  const auto ngram_pointer = relative_pointer(root_position + root_offset::kNgramRangePointer, ngram_position);
  const auto idf_pointer = relative_pointer(root_position + root_offset::kIdfPointer, idf_position);
  const auto table_pointer =
      has_table ? relative_pointer(root_position + root_offset::kTablePointer, control_position)
                : std::optional<std::int32_t>(kEmptyTablePointer);
  if (!ngram_pointer || !idf_pointer || !table_pointer || !fits_u32(geometry.capacity)) return archive_failure();

  const VocabularyInMapOrder entries = vocabulary_in_map_order(vocabulary);
  // Column indices are checked in map order, because each one becomes a 32-bit bucket field.
  if (!all_fit_u32(entries.columns)) return archive_failure();
  TablePlacement placement;
  // place_keys decides the probed slots and can refuse.
  if (has_table && order == SlotOrder::Probed && !place_keys(entries.keys, placement)) return archive_failure();
  if (has_table && order == SlotOrder::ByColumn) {
    // Handoff placement needs the columns to be exactly 0 to n - 1, as a fit produces.
    if (!columns_are_numbered(entries.columns)) return archive_failure();
    placement = placement_by_column(entries.keys, entries.columns);
  }

  RootRecord root;
  root.ngram_range_pointer = *ngram_pointer;
  root.ngram_range_count = static_cast<std::uint32_t>(params.ngram_range.size());
  root.min_df = params.min_df;
  root.max_df = params.max_df;
  root.sublinear_tf = params.sublinear_tf ? 1 : 0;
  root.table_pointer = *table_pointer;
  root.vocabulary_length = static_cast<std::uint32_t>(entries.keys.size());
  root.vocabulary_capacity = static_cast<std::uint32_t>(geometry.capacity);
  root.idf_pointer = *idf_pointer;
  root.idf_count = static_cast<std::uint32_t>(model.idf.size());

  // Padding and unused buckets are the zeros the buffer starts with.
  Vec<std::uint8_t> out(total, 0);
  std::uint8_t* const base = out.data();
  for (std::size_t i = 0; i < params.ngram_range.size(); ++i) {
    store_u32(base + ngram_position + 4 * i, static_cast<std::uint32_t>(params.ngram_range[i]));
  }
  if (has_table) {
    for (std::size_t i = 0; i < entries.keys.size(); ++i) {
      // Slot s's bucket begins s + 1 buckets below the control bytes, the same arithmetic the
      // reader uses.
      std::uint8_t* bucket = base + control_position - kBucketSize * (placement.slot_of_key[i] + 1);
      store_key(bucket, entries.keys[i]);
      store_u32(bucket + kBucketColumnOffset, static_cast<std::uint32_t>(entries.columns[i]));
    }
    // The control bytes, including the mirrored tail, fill the table region from control_position
    // on.
    std::copy(placement.control.begin(), placement.control.end(), base + control_position);
  }
  for (std::size_t i = 0; i < model.idf.size(); ++i) store_f32(base + idf_position + 4 * i, model.idf[i]);
  // The root record is written last, in the final kRootRecordSize bytes of the buffer.
  encode_root_record(root, std::span<std::uint8_t, kRootRecordSize>(base + root_position, kRootRecordSize));
  return out;
}

}  // namespace

}  // namespace pre_processor::persistence
