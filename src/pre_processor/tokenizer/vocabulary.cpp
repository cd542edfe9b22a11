/*
 * Parses a vocabulary file of lines "base64-token rank" into an arena of token bytes and a
 * rank-indexed table of TokenBytes. It then builds the lookup tables: ranks of single bytes, ranks
 * of byte pairs, and an open-addressed hash table of tags and slots. Duplicate ranks and duplicate
 * token bytes both make parsing fail. The merge structure is built lazily, once, on first request.
 */
#include "pre_processor/tokenizer/vocabulary.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>

namespace pre_processor::tokenizer {
namespace {

// Outside the 0..63 range of real digit values, so it cannot be mistaken for one.
constexpr std::uint8_t kNotBase64 = 0xFF;

constexpr std::array<std::uint8_t, 256> make_base64_values() {
  std::array<std::uint8_t, 256> values{};
  for (auto& v : values) v = kNotBase64;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return values;
}
constexpr auto kBase64Values = make_base64_values();

// Appends the bytes that padded base64 `text` encodes; false when malformed.
bool append_base64_decoded(std::string_view text, Vec<char>& out) {
  // For example, "QQ==" has padding 2, so group is 16<<18 | 16<<12 = 0x410000 and one byte, 0x41,
  // is appended; an '=' in an earlier group is not in the alphabet and fails.
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      std::uint8_t value;
      if (last && k >= 4 - padding) {
        value = 0;
      } else {
        value = kBase64Values[static_cast<unsigned char>(c)];
        if (value == kNotBase64) return false;
      }
      group = group << 6 | value;
    }
    const std::size_t bytes = last ? 3 - padding : 3;
    // Bytes are taken from the 24-bit group high to low; the char cast keeps only the low eight
    // bits of each shift.
    for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<char>(group >> (16 - 8 * k)));
  }
  return true;
}

Error malformed(std::size_t line_number, std::string_view why) {
  return Error{ErrorKind::InvalidArgument,
               "vocabulary line " + std::to_string(line_number) + ": " + std::string(why)};
}

}  // namespace

// Held through a pointer because once_flag and atomics cannot be moved, which is what lets the
// move operations below be defaulted.
struct Vocabulary::LazyMergeStructure {
  std::once_flag built;
  std::optional<MergeStructure> structure;
  std::atomic<bool> ready{false};
  std::atomic<std::size_t> merged_long_bytes{0};  // of pieces merged while not ready
};

Vocabulary::Vocabulary(Vocabulary&&) noexcept = default;
Vocabulary& Vocabulary::operator=(Vocabulary&&) noexcept = default;
Vocabulary::~Vocabulary() = default;

const MergeStructure& Vocabulary::merge_structure() const {
  // call_once runs the build once even when threads ask at the same time; ready is published only
  // after the structure exists.
  std::call_once(merge_structure_->built, [&] {
    merge_structure_->structure.emplace(*this);
    merge_structure_->ready.store(true, std::memory_order_release);
  });
  return *merge_structure_->structure;
}

bool Vocabulary::backtracking_pays(std::size_t bytes) const {
  // The relaxed counter only accumulates a sum. fetch_add returns the old total, so adding bytes
  // gives the new one; once it passes the budget, every later call returns true.
  if (merge_structure_->ready.load(std::memory_order_acquire) || bytes >= kBacktrackingAlwaysBytes) return true;
  return merge_structure_->merged_long_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes >
         kMergedLongBytesBudget;
}

Result<Vocabulary> Vocabulary::parse(std::string_view file) {
  Vocabulary vocabulary;
  // Allocated before any early return, so every Vocabulary that parse returns has its lazy holder.
  vocabulary.merge_structure_ = std::make_unique<LazyMergeStructure>();
  // Token offsets and lengths are 32-bit.
  if (file.size() / 4 * 3 >= UINT32_MAX)
    return Error{ErrorKind::InvalidArgument, "vocabulary: file too large"};
  // Base64 takes four characters for three bytes, so the arena never grows
  // past this and the keys below stay valid.
  vocabulary.arena_.reserve(file.size() / 4 * 3 + 3);
  // Entries are collected first because the table size depends on the highest rank, known only at
  // the end of the file.
  struct Entry {
    TokenId rank;
    std::uint32_t offset;
    std::uint32_t length;
  };
  Vec<Entry> entries;
  TokenId highest_rank = 0;

  std::size_t line_number = 0;
  // Every line must end in '\n'; an empty file yields no entries and an empty table.
  while (!file.empty()) {
    ++line_number;
    const std::size_t end = file.find('\n');
    if (end == std::string_view::npos) return malformed(line_number, "no final newline");
    const std::string_view line = file.substr(0, end);
    file.remove_prefix(end + 1);

    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return malformed(line_number, "no rank");
    const std::size_t offset = vocabulary.arena_.size();
    // A zero length would read as an unused rank in tokens_, so a token must decode to at least
    // one byte.
    if (!append_base64_decoded(line.substr(0, blank), vocabulary.arena_) ||
        vocabulary.arena_.size() == offset)
      return malformed(line_number, "bad base64 token");

    const std::string_view rank_text = line.substr(blank + 1);
    TokenId rank = 0;
    const auto [rest, code] =
        std::from_chars(rank_text.data(), rank_text.data() + rank_text.size(), rank);
    // The rank must be the whole rest of the line, so a trailing "\r" or an overflow fails, and
    // kNoRank is reserved as the absent marker.
    if (code != std::errc() || rest != rank_text.data() + rank_text.size() || rank == kNoRank)
      return malformed(line_number, "bad rank");

    const auto length = static_cast<std::uint32_t>(vocabulary.arena_.size() - offset);
    entries.push_back({rank, static_cast<std::uint32_t>(offset), length});
    highest_rank = std::max(highest_rank, rank);
  }

  // Ranks that never appear stay zero-length; for example, ranks 0 and 5 give six entries with 1
  // to 4 empty.
  vocabulary.tokens_.assign(entries.empty() ? 0 : std::size_t{highest_rank} + 1, TokenBytes{});
  for (const Entry& entry : entries) {
    TokenBytes& token = vocabulary.tokens_[entry.rank];
    if (token.length != 0)
      return Error{ErrorKind::InvalidArgument,
                   "vocabulary: rank " + std::to_string(entry.rank) + " appears twice"};
    token.length = entry.length;
    // Longer tokens keep their 32-bit arena offset in the inline bytes instead.
    if (entry.length <= kInlineBytes) {
      std::memcpy(token.inline_bytes, vocabulary.arena_.data() + entry.offset, entry.length);
    } else {
      std::memcpy(token.inline_bytes, &entry.offset, sizeof entry.offset);
    }
    vocabulary.longest_token_ = std::max<std::size_t>(vocabulary.longest_token_, entry.length);
  }
  // This zero padding lets a fixed-size block copy of the last token stay inside the arena.
  vocabulary.arena_.resize(vocabulary.arena_.size() + kCopyBlockBytes, '\0');
  vocabulary.token_count_ = entries.size();
  vocabulary.build_rank_slots();
  // build_rank_slots keeps the first of equal byte strings, so a later duplicate looks up to the
  // earlier rank and mismatches.
  for (const Entry& entry : entries) {
    const std::string_view bytes(vocabulary.arena_.data() + entry.offset, entry.length);
    if (vocabulary.find_rank(bytes) != entry.rank)
      return Error{ErrorKind::InvalidArgument,
                   "vocabulary: the token of rank " + std::to_string(entry.rank) + " appears twice"};
  }
  return vocabulary;
}

bool Vocabulary::append_token_bytes(std::span<const TokenId> ids, String& out) const {
  std::size_t total = 0;
  // All ids are validated and their lengths summed before out is touched, so a failure leaves it
  // unchanged.
  for (const TokenId id : ids) {
    if (id >= tokens_.size() || tokens_[id].length == 0) return false;
    total += tokens_[id].length;
  }
  const std::size_t start = out.size();
  // The slack of kCopyBlockBytes lets the last block copy overrun; the final resize trims it away.
  out.resize(start + total + kCopyBlockBytes);
  char* end = out.data() + start;
  for (const TokenId id : ids) {
    const TokenBytes& token = tokens_[id];
    // Copies of a size known at compile time are two moves, not a call to
    // memcpy; what a block copies past a token, the next one overwrites.
    if (token.length <= kInlineBytes) {
      std::memcpy(end, &token, kCopyBlockBytes);
    } else if (token.length <= kCopyBlockBytes) {
      std::memcpy(end, token_data(token), kCopyBlockBytes);
    } else {
      std::memcpy(end, token_data(token), token.length);
    }
    end += token.length;
  }
  out.resize(start + total);
  return true;
}

void Vocabulary::build_rank_slots() {
  // Indexed by byte value and by the two-byte word loaded from a token, with kNoRank marking no
  // token.
  byte_ranks_.assign(256, kNoRank);
  pair_ranks_.assign(65536, kNoRank);
  // At most seven eighths full.
  std::size_t capacity = 2 * kGroupSize;
  while (capacity * 7 < token_count_ * 8) capacity *= 2;
  // The extra kGroupSize tags mirror the first ones, kept in step below, so a run of kGroupSize
  // tags from any slot sees the wrapped-around tags.
  tags_.assign(capacity + kGroupSize, 0);
  slots_.assign(capacity, Slot{});
  slot_mask_ = capacity - 1;
  // hash >> slot_shift_ keeps the top bits as the starting index, which is below capacity.
  slot_shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
  for (TokenId id = 0; id < tokens_.size(); ++id) {
    const TokenBytes& token = tokens_[id];
    if (token.length == 0) continue;
    const std::string_view bytes(token_data(token), token.length);
    // An equal token placed before stays; parse() then finds the duplicate.
    if (find_rank(bytes) != kNoRank) continue;
    if (token.length == 1) byte_ranks_[static_cast<unsigned char>(bytes[0])] = id;
    if (token.length == 2) pair_ranks_[load_word<std::uint16_t>(bytes.data())] = id;
    const RankKey key = rank_key(bytes);
    std::size_t i = key.hash >> slot_shift_;
    while (tags_[i] != 0) i = (i + 1) & slot_mask_;
    tags_[i] = tag_of(key.hash);
    if (i < kGroupSize) tags_[capacity + i] = tags_[i];
    Slot& slot = slots_[i];
    // The bytes from kHeadBytes up to kSlotKeyBytes go into tail; longer tokens store no tail
    // here.
    slot = Slot{key.head, {}, token.length, id};
    if (token.length > kHeadBytes && token.length <= kSlotKeyBytes)
      std::memcpy(slot.tail, bytes.data() + kHeadBytes, token.length - kHeadBytes);
  }
}

}  // namespace pre_processor::tokenizer
