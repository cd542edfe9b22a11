/*
 * Turns the bytes of a binary vectorizer archive back into a TfidfVectorizer. read_archive first
 * runs ArchiveValidator over the whole buffer. The validator finds the root record in the last
 * kRootRecordSize bytes and resolves its self-relative pointers into positions. It checks the
 * alignment and bounds of each region, their order, and the table's control bytes, and records
 * what it finds in an ArchiveLayout. Only after every check passes does rebuild read the n-gram
 * sizes, the used table slots and the idf values at those positions. Any failed check gives the
 * same Persistence error.
 */
#include "pre_processor/persistence/archive_reader.h"

#include "pre_processor/common/prefetch.h"
#include "pre_processor/persistence/archive_format.h"

namespace pre_processor::persistence {
namespace {

using namespace archive;

// Every rejection returns this one error, which does not say which check failed.
Error archive_failure() { return {ErrorKind::Persistence, std::string(kFailureDetail)}; }

// Slots ahead of the one being read whose buckets are prefetched.
constexpr std::uint64_t kBucketPrefetchSlots = 32;

// Positions are signed: a pointer may designate a place before the buffer.
using Position = std::int64_t;

// An exact negative multiple also passes, since its remainder is zero. Callers compare positions
// against a lower bound separately.
bool is_multiple(Position position, Position alignment) { return position % alignment == 0; }

// Where every region lies, once validated.
struct ArchiveLayout {
  RootRecord root;
  Position ngram_position = 0;
  // Set when either the vocabulary length or its capacity is nonzero. Otherwise geometry and
  // control_position keep their defaults and are never read.
  bool has_table = false;
  TableGeometry geometry;
  Position control_position = 0;
  Position idf_position = 0;
};

class ArchiveValidator {
 public:
  explicit ArchiveValidator(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Returns false at the first failed check, leaving any layout fields filled so far as they are.
  bool validate(ArchiveLayout& layout) {
    if (bytes_.size() < kRootRecordSize) return false;
    root_position_ = static_cast<Position>(bytes_.size() - kRootRecordSize);
    // The root record ends the buffer, so this also constrains the total size of the archive.
    if (!is_multiple(root_position_, kValueAlignment)) return false;
    layout.root = decode_root_record(
        std::span<const std::uint8_t, kRootRecordSize>(bytes_.data() + root_position_, kRootRecordSize));
    const RootRecord& root = layout.root;

    layout.ngram_position = designated(root_offset::kNgramRangePointer, root.ngram_range_pointer);
    // Counts are 32-bit, so four bytes per n-gram size cannot overflow a 64-bit position. For
    // example, 3 sizes end 12 bytes past their start, and they must end before the root.
    const Position ngram_end = layout.ngram_position + 4 * Position{root.ngram_range_count};
    if (!is_multiple(layout.ngram_position, kValueAlignment) || layout.ngram_position < 0 ||
        ngram_end > root_position_) {
      return false;
    }

    // The flag is stored as a byte and only 0 or 1 is accepted.
    if (root.sublinear_tf > 1) return false;

    Position previous_end = ngram_end;
    layout.has_table = root.vocabulary_length != 0 || root.vocabulary_capacity != 0;
    if (layout.has_table) {
      // Length must be strictly below capacity, so at least one slot stays unused. This also
      // refuses a zero capacity with a nonzero length.
      if (root.vocabulary_length >= root.vocabulary_capacity) return false;
      layout.geometry = table_geometry(root.vocabulary_capacity);
      layout.control_position = designated(root_offset::kTablePointer, root.table_pointer);
      // The buckets lie directly below the control bytes. Their start must be aligned and must not
      // reach back into the n-gram sizes.
      const Position buckets_position =
          layout.control_position - static_cast<Position>(layout.geometry.bucket_bytes());
      const Position control_end = layout.control_position + static_cast<Position>(layout.geometry.control_count);
      if (!is_multiple(buckets_position, kTableAlignment) || control_end > root_position_ ||
          buckets_position < ngram_end) {
        return false;
      }
      if (!control_bytes_consistent(layout)) return false;
      // The idf values must then start after the control bytes rather than after the n-gram sizes.
      previous_end = control_end;
    }

    layout.idf_position = designated(root_offset::kIdfPointer, root.idf_pointer);
    const Position idf_end = layout.idf_position + 4 * Position{root.idf_count};
    // The idf values must lie between the previous region and the root.
    return is_multiple(layout.idf_position, kValueAlignment) && idf_end <= root_position_ &&
           layout.idf_position >= previous_end;
  }

 private:
  // A pointer is relative to the position of the root field that holds it, so it may be negative.
  // For example, a root at 64, a field offset of 4 and a pointer of -68 designate position 0.
  Position designated(std::size_t field_offset, std::int32_t pointer) const {
    return root_position_ + static_cast<Position>(field_offset) + pointer;
  }

  // Only control bytes of the two kinds; exactly `length` used slots; the
  // bytes after the slots repeat the used slots they mirror and are unused
  // otherwise.
  bool control_bytes_consistent(const ArchiveLayout& layout) const {
    const std::uint8_t* control = bytes_.data() + layout.control_position;
    const std::uint64_t cap = layout.geometry.capacity;
    std::uint64_t used = 0;
    // First pass: count the used slots among the capacity's real slots and refuse any byte of a
    // third kind.
    for (std::uint64_t slot = 0; slot < cap; ++slot) {
      if (is_used_control(control[slot])) {
        ++used;
      } else if (control[slot] != kUnusedControl) {
        return false;
      }
    }
    if (used != layout.root.vocabulary_length) return false;
    // The control_count - cap bytes after the slots must copy slot k's byte when slot k is used,
    // and be unused otherwise.
    for (std::uint64_t position = cap; position < layout.geometry.control_count; ++position) {
      const std::uint64_t mirrored = position - cap;
      const bool mirrors_used_slot = mirrored < cap && is_used_control(control[mirrored]);
      const std::uint8_t expected = mirrors_used_slot ? control[mirrored] : kUnusedControl;
      if (control[position] != expected) return false;
    }
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  Position root_position_ = 0;
};

// Reads with no bounds checks of its own, relying on the positions and counts that validate
// accepted.
TfidfVectorizer rebuild(std::span<const std::uint8_t> bytes, const ArchiveLayout& layout) {
  const std::uint8_t* const base = bytes.data();
  TfidfVectorizer model;
  VectorizerParams& params = model.count_vectorizer.params;
  params.ngram_range.resize(layout.root.ngram_range_count);
  for (std::size_t i = 0; i < params.ngram_range.size(); ++i) {
    params.ngram_range[i] = load_u32(base + layout.ngram_position + 4 * static_cast<Position>(i));
  }
  params.min_df = layout.root.min_df;
  params.max_df = layout.root.max_df;
  // Validation already limited the stored byte to 0 or 1.
  params.sublinear_tf = layout.root.sublinear_tf == 1;

  if (layout.has_table) {
    // Validation made sure that exactly vocabulary_length slots are used.
    const std::size_t length = layout.root.vocabulary_length;
    VocabularyEntries entries;
    entries.reserve(length);
    const std::uint8_t* control = base + layout.control_position;
    const std::uint64_t capacity = layout.geometry.capacity;
    // The loop stops as soon as the known number of used slots has been collected, without
    // scanning the rest.
    for (std::uint64_t slot = 0; slot < capacity && entries.size() < length; ++slot) {
      // The buckets run downwards from the control bytes, which the hardware
      // prefetcher follows poorly: ask for them a few slots ahead.
      if (slot + kBucketPrefetchSlots < capacity) {
        // The guard keeps the prefetched address inside the table's bucket region.
        pre_processor::prefetch(control - kBucketSize * (slot + kBucketPrefetchSlots + 1));
      }
      if (!is_used_control(control[slot])) continue;
      // Slot s's bucket begins s + 1 buckets below the control bytes, so slot 0's bucket sits just
      // before them.
      const std::uint8_t* bucket = control - kBucketSize * (slot + 1);
      entries.push_back({load_key(bucket), load_u32(bucket + kBucketColumnOffset)});
    }
    // Entries arrive in slot order, and from_entries builds the model's own index from them.
    model.count_vectorizer.vocab = ColumnVocabulary::from_entries(std::move(entries));
  }

  model.idf.reserve(layout.root.idf_count);
  for (std::size_t i = 0; i < layout.root.idf_count; ++i) {
    // Each idf value is a 4-byte float read at its position.
    model.idf.push_back(load_f32(base + layout.idf_position + 4 * static_cast<Position>(i)));
  }
  return model;
}

}  // namespace

Result<TfidfVectorizer> read_archive(std::span<const std::uint8_t> bytes) {
  ArchiveLayout layout;
  // Validation must run first, because rebuild trusts every position that the layout holds.
  if (!ArchiveValidator(bytes).validate(layout)) return archive_failure();
  return rebuild(bytes, layout);
}

}  // namespace pre_processor::persistence
