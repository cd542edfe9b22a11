// Readers for the tokenizer fixtures written by tools/gen_tokenizer_fixtures.py.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pre_processor/tokenizer/tokenizer.h"
#include "../support/test_data.h"

namespace pre_processor::testing {

// Reads whitespace-separated decimal ids, stopping at the first token that is not a number; an
// empty field gives an empty sequence. Each value is narrowed to TokenId.
inline TokenSequence parse_ids(std::string_view text) {
  TokenSequence ids;
  std::istringstream in{std::string(text)};
  std::uint64_t id;
  while (in >> id) ids.push_back(static_cast<TokenId>(id));
  return ids;
}

// One text and the ids the fixture expects for it.
struct EncodingCase {
  std::string text;
  TokenSequence ids;
};

// tokenizer/tricky-texts.tsv: JSON text, tab, ids.
inline std::vector<EncodingCase> tricky_cases() {
  std::vector<EncodingCase> cases;
  for (const std::string& line : read_lines(PP_TEST_DATA_DIR "/tokenizer/tricky-texts.tsv")) {
    // Splitting at the last tab keeps any tab in the first field with the text; the ids field
    // holds none.
    const std::size_t tab = line.rfind('\t');
    cases.push_back({parse_json_string(std::string_view(line).substr(0, tab)),
                     parse_ids(std::string_view(line).substr(tab + 1))});
  }
  return cases;
}

// corpus-sample.jsonl with the ids of tokenizer/corpus-sample-ids.txt.
inline std::vector<EncodingCase> corpus_sample_cases() {
  const auto texts = read_lines(PP_TEST_DATA_DIR "/corpus-sample.jsonl");
  const auto ids = read_lines(PP_TEST_DATA_DIR "/tokenizer/corpus-sample-ids.txt");
  // Line i of the texts pairs with line i of the ids, so different line counts throw instead of
  // pairing the wrong lines.
  if (texts.size() != ids.size()) throw std::runtime_error("corpus sample and its ids differ in length");
  std::vector<EncodingCase> cases;
  for (std::size_t i = 0; i < texts.size(); ++i)
    cases.push_back({parse_json_string(texts[i]), parse_ids(ids[i])});
  return cases;
}

}  // namespace pre_processor::testing
