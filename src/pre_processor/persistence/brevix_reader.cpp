/*
 * Decodes a model from a stream of variable-length integers, little-endian floats and boolean
 * bytes. Three sections are read in order through one BrevixInput cursor: the parameters, then the
 * vocabulary, then the idf values. Each reader stops at its first failure, which BrevixInput
 * records, and read_brevix returns that recorded error. The failure details name the fault and,
 * for integers, the expected and found widths. A declared count bounds a reservation only by the
 * bytes left, so a huge count cannot force a large allocation before its elements are read.
 */
#include "pre_processor/persistence/brevix_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace pre_processor::persistence {
namespace {

// Markers of the variable-length integer encoding.
constexpr std::uint8_t kLargestInlineValue = 250;
// A first byte up to 250 is the value itself. Bytes 251 to 254 are followed by a 2-, 4-, 8- or
// 16-byte little-endian value, and 255 is refused as reserved.
constexpr std::uint8_t kMarker16 = 251;
constexpr std::uint8_t kMarker32 = 252;
constexpr std::uint8_t kMarker64 = 253;
constexpr std::uint8_t kMarker128 = 254;

constexpr std::size_t kFloatWidth = 4;
// The fewest bytes one element of each list can take.
constexpr std::size_t kMinNgramSizeBytes = 1;
// A key and a column each take at least one marker byte.
constexpr std::size_t kMinVocabularyEntryBytes = 2;
constexpr std::size_t kMinIdfValueBytes = kFloatWidth;

// What a variable-length integer is read as; its name appears in failure details.
enum class IntegerWidth { U64, Usize, U128 };

// The returned name appears in InvalidIntegerType details.
std::string_view width_name(IntegerWidth width) {
  switch (width) {
    case IntegerWidth::U64: return "U64";
    case IntegerWidth::Usize: return "Usize";
    case IntegerWidth::U128: return "U128";
  }
  return "";
}

// additional is how many more bytes the read needed than were left.
Error unexpected_end(std::size_t additional) {
  return {ErrorKind::Persistence, "UnexpectedEnd { additional: " + std::to_string(additional) + " }"};
}

Error invalid_integer_type(IntegerWidth expected, std::string_view found) {
  return {ErrorKind::Persistence, "InvalidIntegerType { expected: " + std::string(width_name(expected)) +
                                      ", found: " + std::string(found) + " }"};
}

Error invalid_boolean(std::uint8_t value) {
  return {ErrorKind::Persistence, "InvalidBooleanValue(" + std::to_string(value) + ")"};
}

// A cursor over the input that only moves forward and keeps the error of the read that failed.
class BrevixInput {
 public:
  explicit BrevixInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - position_; }
  const std::optional<Error>& failure() const { return failure_; }

  // Each reader returns false and records the failure when the item cannot be read.
  bool read_integer(IntegerWidth width, unsigned __int128& value) {
    if (remaining() == 0) return fail(unexpected_end(1));
    // The marker byte is consumed before any payload is checked.
    const std::uint8_t marker = bytes_[position_++];
    // For example, the byte 7 reads as 7.
    if (marker <= kLargestInlineValue) {
      value = marker;
      return true;
    }
    switch (marker) {
      // For example, 251 0x2C 0x01 reads as 0x012C, which is 300.
      case kMarker16: return read_little_endian(2, value);
      case kMarker32: return read_little_endian(4, value);
      case kMarker64: return read_little_endian(8, value);
      case kMarker128:
        // Only a U128 read accepts a 16-byte payload. A U64 or Usize read finds "U128" and is
        // refused.
        if (width != IntegerWidth::U128) return fail(invalid_integer_type(width, "U128"));
        return read_little_endian(16, value);
      default:
        // Marker 255.
        return fail(invalid_integer_type(width, "Reserved"));
    }
  }

  bool read_u64(IntegerWidth width, std::uint64_t& value) {
    unsigned __int128 wide = 0;
    if (!read_integer(width, wide)) return false;
    value = static_cast<std::uint64_t>(wide);  // at most 8 bytes were read
    return true;
  }

  bool read_float(float& value) {
    // The four bytes form the float's bit pattern least significant first, whatever the host byte
    // order. For example, 00 00 80 3F reads as 1.0f.
    if (remaining() < kFloatWidth) return fail(unexpected_end(kFloatWidth - remaining()));
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < kFloatWidth; ++i) bits |= std::uint32_t{bytes_[position_ + i]} << (8 * i);
    position_ += kFloatWidth;
    std::memcpy(&value, &bits, sizeof value);
    return true;
  }

  bool read_bool(bool& value) {
    if (remaining() == 0) return fail(unexpected_end(1));
    const std::uint8_t byte = bytes_[position_++];
    // Any byte other than 0 or 1 is refused, so 2 gives InvalidBooleanValue(2).
    if (byte > 1) return fail(invalid_boolean(byte));
    value = byte == 1;
    return true;
  }

  // How many elements of a declared count to reserve room for: no more than
  // the remaining input could hold at `min_bytes` per element.
  std::size_t bounded_reservation(std::uint64_t declared, std::size_t min_bytes) const {
    // For example, one million declared idf values with 40 bytes left reserve only 10 slots. The
    // loop still runs over the declared count and fails at the end of the input.
    return static_cast<std::size_t>(std::min<std::uint64_t>(declared, remaining() / min_bytes));
  }

 private:
  bool read_little_endian(std::size_t width, unsigned __int128& value) {
    // On failure the position is left where it was.
    if (remaining() < width) return fail(unexpected_end(width - remaining()));
    value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= static_cast<unsigned __int128>(bytes_[position_ + i]) << (8 * i);
    position_ += width;
    return true;
  }

  // Returns false so that each reader can return the call directly.
  bool fail(Error error) {
    failure_ = std::move(error);
    return false;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::optional<Error> failure_;
};

// Reads the n-gram count, each size, min_df, max_df and sublinear_tf, in that order.
bool read_params(BrevixInput& in, VectorizerParams& params) {
  std::uint64_t count = 0;
  if (!in.read_u64(IntegerWidth::U64, count)) return false;
  params.ngram_range.clear();
  params.ngram_range.reserve(in.bounded_reservation(count, kMinNgramSizeBytes));
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t size = 0;
    if (!in.read_u64(IntegerWidth::Usize, size)) return false;
    params.ngram_range.push_back(size);
  }
  // Short-circuiting stops at the first failed field, so later fields are not read.
  return in.read_float(params.min_df) && in.read_float(params.max_df) && in.read_bool(params.sublinear_tf);
}

bool read_vocabulary(BrevixInput& in, ColumnVocabulary& vocabulary) {
  std::uint64_t count = 0;
  if (!in.read_u64(IntegerWidth::U64, count)) return false;
  vocabulary.reserve(in.bounded_reservation(count, kMinVocabularyEntryBytes));
  for (std::uint64_t i = 0; i < count; ++i) {
    unsigned __int128 key = 0;
    std::uint64_t column = 0;
    if (!in.read_integer(IntegerWidth::U128, key) || !in.read_u64(IntegerWidth::Usize, column)) return false;
    // A key that appears twice keeps the column read last.
    vocabulary.insert_or_assign(NgramKey{key}, column);
  }
  return true;
}

bool read_idf(BrevixInput& in, Vec<float>& idf) {
  std::uint64_t count = 0;
  if (!in.read_u64(IntegerWidth::U64, count)) return false;
  idf.reserve(in.bounded_reservation(count, kMinIdfValueBytes));
  for (std::uint64_t i = 0; i < count; ++i) {
    float value = 0.0f;
    if (!in.read_float(value)) return false;
    idf.push_back(value);
  }
  return true;
}

}  // namespace

Result<TfidfVectorizer> read_brevix(std::span<const std::uint8_t> bytes) {
  BrevixInput in(bytes);
  TfidfVectorizer model;
  if (!read_params(in, model.count_vectorizer.params) || !read_vocabulary(in, model.count_vectorizer.vocab) ||
      !read_idf(in, model.idf)) {
    // Every false return from the readers passes through fail, so a failure has been recorded
    // here.
    return *in.failure();
  }
  return model;
}

}  // namespace pre_processor::persistence
