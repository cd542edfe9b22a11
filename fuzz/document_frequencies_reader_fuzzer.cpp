// Arbitrary bytes into the reader of stored document-frequency states: it must
// refuse them with one of its fixed messages, or return a state that writes
// back to exactly the bytes it was read from, merges in its stored form as it
// merges in memory, and finalizes the same from either form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "model_checks.h"
#include "pre_processor/persistence/document_frequencies_format.h"

namespace {

bool is_reader_message(std::string_view message) {
  namespace error = pre_processor::persistence::document_frequencies_error;
  constexpr std::string_view kMessages[] = {
      error::kBadMagic,  error::kUnsupportedVersion, error::kTruncated,        error::kNotShortestNumber,
      error::kCountBeyondInput, error::kKeysNotAscending, error::kZeroCount, error::kCountAboveTotal,
      error::kTrailingBytes,
  };
  return std::find(std::begin(kMessages), std::end(kMessages), message) != std::end(kMessages);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pre_processor;
  const std::span<const std::uint8_t> input(data, size);
  const auto read = persistence::read_document_frequencies(input);
  if (!read.ok()) {
    fuzzing::require(read.error().kind == ErrorKind::InvalidArgument && is_reader_message(read.error().message));
    return 0;
  }
  const Vec<std::uint8_t> written = persistence::write_document_frequencies(*read);
  fuzzing::require(std::equal(written.begin(), written.end(), input.begin(), input.end()));
  const auto entries = read->entries_in_key_order();
  fuzzing::require(entries.size() == read->raw_vocab_size());

  // Merged with itself: in stored form (unless the document total overflows) and in memory.
  const std::span<const std::uint8_t> twice[] = {input, input};
  const auto stored_merge = persistence::merge_stored_document_frequencies(twice);
  DocumentFrequencies doubled = DocumentFrequencies::from_entries(read->total_docs(), entries);
  const auto merged = doubled.merge(*read);
  fuzzing::require(stored_merge.ok() == merged.ok());
  if (merged.ok()) fuzzing::require(*stored_merge == persistence::write_document_frequencies(doubled));

  if (read->total_docs() > 0) {
    const auto model = read->finalize(1.0f, 1.0f, false);
    const auto from_entries = DocumentFrequencies::finalize_sorted(read->total_docs(), entries, 1.0f, 1.0f, false);
    fuzzing::require(model.ok() && from_entries.ok() && model->num_features() == entries.size());
    fuzzing::require(*model == *from_entries);
  }
  return 0;
}
