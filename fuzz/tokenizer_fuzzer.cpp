// Encodes arbitrary bytes: no input may crash the split or the merges, the
// pieces must tile the input and end where the general scanner ends them, the
// ids must be those of encoding each piece on its own by merging (the
// encoder reads its keys as words from the text, up to the text's end), and
// UTF-8 input must decode back unchanged and give the same ids from its code
// units.
// The whole input, taken as one piece and repeated to a long piece, must
// also give the same tokens from the backtracking encoder as from merging.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pre_processor/tokenizer/backtracking_encoder.h"
#include "pre_processor/tokenizer/byte_pair_encoder.h"
#include "pre_processor/tokenizer/encoding.h"
#include "pre_processor/tokenizer/pretokenizer.h"
#include "pre_processor/tokenizer/tokenizer.h"
#include "pre_processor/unicode/code_unit_text.h"
#include "pre_processor/unicode/utf8.h"

// Long enough for runs of step-backs.
constexpr std::size_t kLongPiece = 256;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pre_processor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const tokenizer::Vocabulary& vocabulary = tokenizer::Encoding::o200k_base().vocabulary();
  std::size_t covered = 0;
  TokenSequence piece_by_piece;
  tokenizer::for_each_piece(text, [&](std::string_view piece) {
    if (piece.empty() || piece.data() != text.data() + covered) std::abort();
    if (tokenizer::piece_end_by_scanner(text, covered) != covered + piece.size()) std::abort();
    covered += piece.size();
    tokenizer::encode_piece_by_merging(vocabulary, piece, piece_by_piece);
  });
  if (covered != size) std::abort();

  const TokenSequence ids = tokenizer::encode(text);
  if (ids != piece_by_piece) std::abort();
  const String decoded = tokenizer::decode_token_ids(ids);
  if (unicode::is_valid_utf8(text)) {
    if (std::string_view(decoded) != text) std::abort();
    // The same text in code units, as a batch reads it in place.
    std::vector<std::uint32_t> ucs4(unicode::utf8_contents(text).code_points);
    if (!unicode::decode_utf8(text, std::span<std::uint32_t>(ucs4))) std::abort();
    const unicode::CodeUnitText units{ucs4.data(), ucs4.size(), unicode::CodeUnitText::Units::Ucs4};
    const Result<Vec<TokenSequence>> from_units = tokenizer::tokenize(std::span<const unicode::CodeUnitText>(&units, 1));
    if (!from_units.ok() || from_units->front() != ids) std::abort();
  }

  if (size != 0) {
    std::string piece;
    while (piece.size() <= kLongPiece) piece.append(text);
    TokenSequence encoded, merged;
    if (!tokenizer::encode_by_backtracking(vocabulary, piece, encoded)) std::abort();
    tokenizer::encode_piece_by_merging(vocabulary, piece, merged);
    if (encoded != merged) std::abort();
  }
  return 0;
}
