// Arbitrary bytes into the reader of stored document-frequency states: it must
// refuse them with one of its fixed messages, or return a state that writes
// back to exactly the bytes it was read from and finalizes.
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
  if (read->total_docs() > 0) {
    const auto model = read->finalize(1.0f, 1.0f, false);
    fuzzing::require(model.ok() && model->num_features() == entries.size());
  }
  return 0;
}
