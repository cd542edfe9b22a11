/*
 * Serializes a TfidfVectorizer as the compact JSON document that the reader accepts, appending
 * everything to one String. write_json_document writes the fixed keys directly. append_list writes
 * each array with commas between its elements, and numbers go through append_unsigned or
 * append_json_float. Vocabulary entries come from entries_by_column, so they appear in column
 * order rather than in the vocabulary's storage order.
 */
#include "pre_processor/persistence/json_writer.h"

#include <charconv>

#include "pre_processor/persistence/json_numbers.h"
#include "pre_processor/persistence/vocabulary_entries.h"

namespace pre_processor::persistence {
namespace {

// Only the first reservation; the string grows as needed for larger models.
constexpr std::size_t kInitialCapacity = 128;

void append_unsigned(String& out, std::uint64_t value) {
  // 24 bytes exceed the 20 digits of the largest 64-bit value, so to_chars always has room and
  // written.ptr marks the end of the digits.
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<std::size_t>(written.ptr - digits));
}

template <class T, class AppendOne>
void append_list(String& out, std::span<const T> values, AppendOne append_one) {
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Every element except the first is preceded by a comma, so an empty span writes [].
    if (i != 0) out.push_back(',');
    append_one(out, values[i]);
  }
  out.push_back(']');
}

void append_params(String& out, const VectorizerParams& params) {
  out.append("{\"ngram_range\":");
  append_list(out, std::span<const std::uint64_t>(params.ngram_range), append_unsigned);
  out.append(",\"min_df\":");
  append_json_float(out, params.min_df);
  out.append(",\"max_df\":");
  append_json_float(out, params.max_df);
  out.append(",\"sublinear_tf\":");
  out.append(params.sublinear_tf ? "true" : "false");
  out.push_back('}');
}

// Writes the lanes array, a comma and the column, without outer brackets; the caller adds them,
// giving [[9,7,0,0],0].
void append_entry(String& out, const VocabularyEntry& entry) {
  const auto lanes = entry.key.lanes();
  append_list(out, std::span<const std::uint32_t>(lanes),
              [](String& o, std::uint32_t lane) { append_unsigned(o, lane); });
  out.push_back(',');
  append_unsigned(out, entry.column);
}

}  // namespace

String write_json_document(const TfidfVectorizer& model) {
  String out;
  out.reserve(kInitialCapacity);
  out.append("{\"count_vectorizer\":{\"params\":");
  append_params(out, model.count_vectorizer.params);
  out.append(",\"vocab\":");
  // A copy sorted by column, so writing the same model always yields the same entry order.
  const Vec<VocabularyEntry> entries = entries_by_column(model.count_vectorizer.vocab);
  append_list(out, std::span<const VocabularyEntry>(entries), [](String& o, const VocabularyEntry& entry) {
    o.push_back('[');
    append_entry(o, entry);
    o.push_back(']');
  });
  out.append("},\"idf\":");
  append_list(out, std::span<const float>(model.idf), append_json_float);
  out.push_back('}');
  return out;
}

}  // namespace pre_processor::persistence
