#include "pre_processor/unicode/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <tmmintrin.h>
// The shuffles are compiled for SSSE3 in functions of their own and taken
// only where the processor has it, so that the module still runs on every
// x86-64 processor.
#define PP_UTF8_SHUFFLES 1
#else
#define PP_UTF8_SHUFFLES 0
#endif

namespace pre_processor::unicode {
namespace {

// Texts are mostly ASCII, so every scan here moves over whole words of ASCII
// bytes before it looks at single characters.
constexpr std::size_t kWord = 8;

bool is_ascii_word(const void* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return (word & 0x8080808080808080ull) == 0;
}

bool is_ill_formed(const DecodedChar& c) { return c.code_point == kReplacementCharacter && c.length == 1; }

// A surrogate (U+D800 to U+DFFF) or a value above U+10FFFF; written without a
// branch, so that a loop over units vectorises.
bool has_no_utf8_form(char32_t c) { return (c - 0xD800 < 0x800) | (c > 0x10FFFF); }

char* put_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | c >> 6);
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | c >> 12);
    *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | c >> 18);
    *out++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The same test in the units' own width, which keeps a loop over UCS-2 units
// in 16-bit lanes when it vectorises.
template <class Unit>
Unit has_no_utf8_form_unit(Unit unit) {
  if constexpr (sizeof(Unit) == 1) {
    return 0;
  } else if constexpr (sizeof(Unit) == 2) {
    return static_cast<Unit>(static_cast<Unit>(unit - 0xD800) < 0x800);
  } else {
    return static_cast<Unit>(has_no_utf8_form(unit));
  }
}

// Units are counted per block with sums of their own width, which the
// compiler vectorises (with sums as wide as std::size_t it does not), in a
// pass without branches; a second pass, only for the rare units without a
// UTF-8 form, finds the first. A block adds at most 3 bytes per unit.
template <class Unit>
constexpr std::size_t kUnitsPerBlock = (std::size_t{static_cast<Unit>(-1)} + 1) / 4;

template <class Unit>
Utf8Size units_utf8_size(std::span<const Unit> units) {
  std::size_t bytes = units.size();
  bool unencodable = false;
  for (std::size_t begin = 0; begin < units.size(); begin += kUnitsPerBlock<Unit>) {
    const std::span<const Unit> block = units.subspan(begin, std::min(kUnitsPerBlock<Unit>, units.size() - begin));
    Unit extra_bytes = 0;
    Unit without_form = 0;
    for (const Unit unit : block) {
      extra_bytes += static_cast<Unit>(unit >= 0x80);
      if constexpr (sizeof(Unit) > 1) extra_bytes += static_cast<Unit>(unit >= 0x800);
      if constexpr (sizeof(Unit) > 2) extra_bytes += static_cast<Unit>(unit >= 0x10000);
      without_form |= has_no_utf8_form_unit(unit);
    }
    bytes += extra_bytes;
    unencodable |= without_form != 0;
  }
  if (!unencodable) return {bytes};
  const auto first = std::find_if(units.begin(), units.end(), [](Unit unit) { return has_no_utf8_form(unit); });
  return {0, static_cast<std::size_t>(first - units.begin())};
}

// The test alone, without the count: one comparison per unit, which the
// compiler vectorises, and none for Latin-1, which always has a form.
template <class Unit>
bool units_have_utf8_form(std::span<const Unit> units) {
  Unit without_form = 0;
  for (const Unit unit : units) without_form |= has_no_utf8_form_unit(unit);
  return without_form == 0;
}

template <class Unit>
char* encode_units(std::span<const Unit> units, char* out) {
  for (const Unit unit : units) out = put_utf8(unit, out);
  return out;
}

// The range of a well-formed UTF-8 text from its largest byte: lead bytes
// grow with the code points they start, and continuation bytes (0x80 to 0xBF)
// come only after a lead byte of at least 0xC2.
CodePointRange range_of_largest_byte(unsigned char largest) {
  if (largest < 0x80) return CodePointRange::Ascii;
  if (largest < 0xC4) return CodePointRange::Latin1;
  if (largest < 0xF0) return CodePointRange::Bmp;
  return CodePointRange::Astral;
}

#if defined(__SSE2__)
// Text decodes sixteen bytes at a time where they hold only ASCII and
// two-byte characters (Cyrillic, Greek, Arabic, Hebrew, accented Latin), as
// almost all text in those scripts does between its rarer characters: one
// character at a time, the branch on each one's length mispredicts at nearly
// every change between a word and a space. A block is checked, and every
// character's value computed, in vector lanes; only writing them out, one per
// byte that is not a continuation byte, goes byte by byte.
constexpr std::size_t kBlockBytes = 16;
constexpr std::size_t kMaxOneAtATimeBytes = 256;

enum class BlockOutcome : std::uint8_t {
  Decoded,          // `bytes` bytes decoded into `units` units
  Refused,          // ill-formed, or more characters than the room left
  NotASimpleBlock,  // a character of three or four bytes, C0 or C1, or one too wide for the units
};
struct DecodedBlock {
  BlockOutcome outcome;
  std::size_t bytes = 0;
  std::size_t units = 0;
  bool three_byte_characters = false;
};

// Writes the sixteen bytes of an ASCII block as units.
template <class Unit>
void put_ascii_block(__m128i block, Unit* out) {
  const __m128i zero = _mm_setzero_si128();
  if constexpr (sizeof(Unit) == 1) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
  } else {
    const __m128i low = _mm_unpacklo_epi8(block, zero);
    const __m128i high = _mm_unpackhi_epi8(block, zero);
    if constexpr (sizeof(Unit) == 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), high);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(low, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(low, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(high, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(high, zero));
    }
  }
}

// The value of the character that would start at each of eight bytes, as
// 16-bit lanes, from the byte and the one or two after it: the byte itself
// below 0x80, else a two-byte character's, or from E0 on a three-byte one's
// when `kThreeBytes`.
template <bool kThreeBytes>
[[gnu::always_inline]] inline __m128i character_values(__m128i bytes, __m128i next, __m128i after_next) {
  const __m128i low_six = _mm_set1_epi16(0x3F);
  const __m128i next_bits = _mm_and_si128(next, low_six);
  const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(bytes, _mm_set1_epi16(0x1F)), 6), next_bits);
  const __m128i leads = _mm_cmpgt_epi16(bytes, _mm_set1_epi16(0x7F));
  const __m128i values = _mm_or_si128(_mm_and_si128(leads, two), _mm_andnot_si128(leads, bytes));
  if constexpr (!kThreeBytes) {
    return values;
  } else {
    // A lead byte's top four bits leave the 16-bit lane when it moves up twelve.
    const __m128i three = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(bytes, 12), _mm_slli_epi16(next_bits, 6)),
                                       _mm_and_si128(after_next, low_six));
    const __m128i three_leads = _mm_cmpgt_epi16(bytes, _mm_set1_epi16(0xDF));
    return _mm_or_si128(_mm_and_si128(three_leads, three), _mm_andnot_si128(three_leads, values));
  }
}

// The positions of the bytes from `first` to `last`, given the block's bytes
// with their top bit flipped, so that signed compares order them as unsigned.
[[gnu::always_inline]] inline unsigned bytes_between(__m128i flipped, int first, int last) {
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(flipped, _mm_set1_epi8(static_cast<char>(first - 0x81))),
                                      _mm_cmplt_epi8(flipped, _mm_set1_epi8(static_cast<char>(last - 0x7F))))));
}

// Whether a three-byte character of the block has an overlong form (E0 then
// less than A0) or is a surrogate (ED then A0 or more).
[[gnu::always_inline]] inline bool has_overlong_or_surrogate(__m128i block, __m128i next) {
  const __m128i next_flipped = _mm_xor_si128(next, _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i overlong = _mm_and_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(0xE0))),
                                         _mm_cmplt_epi8(next_flipped, _mm_set1_epi8(0xA0 - 0x80)));
  const __m128i surrogate = _mm_and_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(0xED))),
                                          _mm_cmpgt_epi8(next_flipped, _mm_set1_epi8(0x9F - 0x80)));
  return _mm_movemask_epi8(_mm_or_si128(overlong, surrogate)) != 0;
}

// Writes the units of a decoded block one lane at a time: of the values of
// the characters that would start at each byte (low_values for the first
// eight, high_values for the last), those of the bytes that do start one (the
// bits of `starts`), in order; returns how many it wrote. Every value is
// written, the next one over it unless it starts a character: no branch, at
// the cost of one unit past the last, and the count of units comes with it
// (a popcount instruction is not in every x86-64 processor, and the library
// call costs more). `out` has room for kBlockBytes + 1 units.
struct WriteOneLaneAtATime {
  template <class Unit>
  std::size_t operator()(__m128i low_values, __m128i high_values, unsigned starts, Unit* out) const {
    alignas(16) std::uint16_t values[kBlockBytes];
    _mm_store_si128(reinterpret_cast<__m128i*>(values), low_values);
    _mm_store_si128(reinterpret_cast<__m128i*>(values + 8), high_values);
    std::size_t units = 0;
#pragma GCC unroll 16
    for (unsigned i = 0; i < kBlockBytes; ++i) {
      out[units] = static_cast<Unit>(values[i]);
      units += (starts >> i) & 1u;
    }
    return units;
  }
};

#if PP_UTF8_SHUFFLES
// A shuffle index with its top bit set writes 0: decoding and encoding both
// pad their shuffles with it.
constexpr std::uint8_t kZeroByte = 0x80;

// For each set of starting lanes among eight, the byte shuffle that moves
// their 16-bit values to the front, in order, and zeroes the rest; and how
// many they are.
struct ShuffleTable {
  alignas(16) std::array<std::array<std::uint8_t, 16>, 256> moves{};
  std::array<std::uint8_t, 256> counts{};
};

constexpr ShuffleTable make_shuffle_table() {
  ShuffleTable table;
  for (unsigned lanes = 0; lanes < 256; ++lanes) {
    unsigned taken = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if (((lanes >> lane) & 1u) == 0) continue;
      table.moves[lanes][2 * taken] = static_cast<std::uint8_t>(2 * lane);
      table.moves[lanes][2 * taken + 1] = static_cast<std::uint8_t>(2 * lane + 1);
      ++taken;
    }
    for (unsigned byte = 2 * taken; byte < 16; ++byte) table.moves[lanes][byte] = kZeroByte;
    table.counts[lanes] = static_cast<std::uint8_t>(taken);
  }
  return table;
}

constexpr ShuffleTable kShuffles = make_shuffle_table();

// The same as WriteOneLaneAtATime with two byte shuffles per block, each
// moving the values of eight lanes to their places at once. Units of 32 bits
// are written one lane at a time still.
struct WriteByShuffles {
  template <class Unit>
  [[gnu::target("ssse3")]] std::size_t operator()(__m128i low_values, __m128i high_values, unsigned starts,
                                                  Unit* out) const {
    const unsigned low_starts = starts & 0xFFu;
    const unsigned high_starts = starts >> 8;
    const auto moves = [](unsigned lanes) {
      return _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffles.moves[lanes].data()));
    };
    const std::size_t low_units = kShuffles.counts[low_starts];
    if constexpr (sizeof(Unit) == 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(low_values, moves(low_starts)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + low_units),
                       _mm_shuffle_epi8(high_values, moves(high_starts)));
    } else if constexpr (sizeof(Unit) == 1) {
      // The values, below 0x100, narrowed to bytes after their move.
      const __m128i zero = _mm_setzero_si128();
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                       _mm_packus_epi16(_mm_shuffle_epi8(low_values, moves(low_starts)), zero));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + low_units),
                       _mm_packus_epi16(_mm_shuffle_epi8(high_values, moves(high_starts)), zero));
    } else {
      return WriteOneLaneAtATime{}(low_values, high_values, starts, out);
    }
    return low_units + kShuffles.counts[high_starts];
  }
};
#endif

// Decodes the block at `p`, which has kBlockBytes + 1 readable bytes and
// starts a character, into at most `room` units from `out` on, written by
// `write` when the room is ample. With kThreeBytes (for units of 16 bits or
// more), three-byte characters are taken too, at the cost of a longer check.
template <bool kThreeBytes, class Unit, class Write>
[[gnu::always_inline]] inline DecodedBlock decode_block(const unsigned char* p, Unit* out, std::size_t room,
                                                        Write write) {
  static_assert(!kThreeBytes || sizeof(Unit) > 1, "Latin-1 units hold no three-byte character");
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto not_ascii = static_cast<unsigned>(_mm_movemask_epi8(block));
  if (not_ascii == 0) {
    if (room < kBlockBytes) return {BlockOutcome::Refused};
    put_ascii_block(block, out);
    return {BlockOutcome::Decoded, kBlockBytes, kBlockBytes};
  }
  // Lead bytes of the characters that the units hold: two-byte ones up to
  // U+00FF or all of them, and three-byte ones (all below U+10000).
  const __m128i flipped = _mm_xor_si128(block, _mm_set1_epi8(static_cast<char>(0x80)));
  const unsigned two_byte_leads = bytes_between(flipped, 0xC2, sizeof(Unit) == 1 ? 0xC3 : 0xDF);
  const unsigned three_byte_leads = kThreeBytes ? bytes_between(flipped, 0xE0, 0xEF) : 0;
  const unsigned leads = two_byte_leads | three_byte_leads;
  const auto continuations = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(block, _mm_set1_epi8(static_cast<char>(0xC0))),
                                       _mm_set1_epi8(static_cast<char>(0x80)))));
  if ((not_ascii & ~(leads | continuations)) != 0) return {BlockOutcome::NotASimpleBlock};
  // Every continuation byte follows a lead byte, and a lead byte is followed
  // by as many as its character has, as far as the block goes; a character
  // that does not end in the block is left to the next one.
  constexpr unsigned kAllBytes = (1u << kBlockBytes) - 1;
  if (continuations != (((leads << 1) | (three_byte_leads << 2)) & kAllBytes)) return {BlockOutcome::Refused};
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  std::size_t bytes = (two_byte_leads & 0x8000u) != 0 ? kBlockBytes - 1 : kBlockBytes;
  if constexpr (kThreeBytes) {
    if (has_overlong_or_surrogate(block, next)) return {BlockOutcome::Refused};
    const unsigned unfinished = (two_byte_leads & 0x8000u) | (three_byte_leads & 0xC000u);
    if (unfinished != 0) bytes = static_cast<std::size_t>(std::countr_zero(unfinished));
  }
  const unsigned starts = ~continuations & ((1u << bytes) - 1);
  const __m128i zero = _mm_setzero_si128();
  // The byte after next for the characters that end in the block: the last
  // lane, zero, is never one of theirs.
  const __m128i after_next = _mm_srli_si128(next, 1);
  const __m128i low_values = character_values<kThreeBytes>(
      _mm_unpacklo_epi8(block, zero), _mm_unpacklo_epi8(next, zero), _mm_unpacklo_epi8(after_next, zero));
  const __m128i high_values = character_values<kThreeBytes>(
      _mm_unpackhi_epi8(block, zero), _mm_unpackhi_epi8(next, zero), _mm_unpackhi_epi8(after_next, zero));
  const bool three_byte_characters = three_byte_leads != 0;
  if (room > kBlockBytes)
    return {BlockOutcome::Decoded, bytes, write(low_values, high_values, starts, out), three_byte_characters};
  std::size_t units = 0;
  for (unsigned left = starts; left != 0; left &= left - 1) ++units;
  if (units > room) return {BlockOutcome::Refused};
  alignas(16) std::uint16_t values[kBlockBytes];
  _mm_store_si128(reinterpret_cast<__m128i*>(values), low_values);
  _mm_store_si128(reinterpret_cast<__m128i*>(values + 8), high_values);
  for (unsigned left = starts; left != 0; left &= left - 1)
    *out++ = static_cast<Unit>(values[std::countr_zero(left)]);
  return {BlockOutcome::Decoded, bytes, units, three_byte_characters};
}

// decode_block() with the check for three-byte characters when asked for and
// the units hold them.
template <class Unit, class Write>
[[gnu::always_inline]] inline DecodedBlock decode_block_checking(bool three_bytes, const unsigned char* p, Unit* out,
                                                                 std::size_t room, Write write) {
  if constexpr (sizeof(Unit) > 1) {
    if (three_bytes) return decode_block<true>(p, out, room, write);
  }
  return decode_block<false>(p, out, room, write);
}
#else
// Without vector lanes, every character is decoded on its own.
struct WriteOneLaneAtATime {};
#endif

// Inlined into each way of writing blocks, so that the one compiled for
// SSSE3 holds the whole loop.
template <class Unit, class Write>
[[gnu::always_inline]] inline bool decode_units(std::string_view bytes, std::span<Unit> out,
                                                [[maybe_unused]] Write write) {
  constexpr char32_t kLargestUnit = static_cast<Unit>(-1);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t pos = 0;
  std::size_t written = 0;
#if defined(__SSE2__)
  // Past a block that decode_block() did not take, characters go one at a
  // time for a stretch that doubles while blocks keep failing, so that text
  // of longer characters (CJK, emoji) pays little for the attempts.
  std::size_t one_at_a_time_until = 0;
  std::size_t one_at_a_time_bytes = kBlockBytes;
  bool three_byte_blocks = false;
#endif
  while (pos < bytes.size()) {
#if defined(__SSE2__)
    if (pos >= one_at_a_time_until && bytes.size() - pos > kBlockBytes) {
      Unit* const block_out = out.data() + written;
      const std::size_t room = out.size() - written;
      DecodedBlock block = decode_block_checking(three_byte_blocks, data + pos, block_out, room, write);
      if constexpr (sizeof(Unit) > 1) {
        // The longer check goes on while blocks need it, and is tried
        // when one without it fails, so that text with few three-byte
        // characters (a dash in Cyrillic) pays little for them, and CJK
        // text does not try each block twice.
        if (block.outcome == BlockOutcome::NotASimpleBlock && !three_byte_blocks) {
          block = decode_block_checking(true, data + pos, block_out, room, write);
          three_byte_blocks = block.outcome == BlockOutcome::Decoded;
        } else if (three_byte_blocks) {
          three_byte_blocks = block.outcome != BlockOutcome::Decoded || block.three_byte_characters;
        }
      }
      if (block.outcome == BlockOutcome::Decoded) {
        pos += block.bytes;
        written += block.units;
        one_at_a_time_bytes = kBlockBytes;
        continue;
      }
      if (block.outcome == BlockOutcome::Refused) return false;
      one_at_a_time_until = pos + one_at_a_time_bytes;
      one_at_a_time_bytes = std::min(2 * one_at_a_time_bytes, kMaxOneAtATimeBytes);
    }
#endif
    // A word of ASCII is looked for only where an ASCII byte starts, so that
    // text without ASCII pays nothing for it.
    if (data[pos] < 0x80 && pos + kWord <= bytes.size() && written + kWord <= out.size() &&
        is_ascii_word(data + pos)) {
      std::copy(data + pos, data + pos + kWord, out.data() + written);
      pos += kWord;
      written += kWord;
      continue;
    }
    const DecodedChar c = decode_utf8(bytes, pos);
    if (written == out.size() || is_ill_formed(c) || c.code_point > kLargestUnit) return false;
    out[written++] = static_cast<Unit>(c.code_point);
    pos += c.length;
  }
  return written == out.size();
}

template <class Unit>
bool decode_one_lane_at_a_time(std::string_view bytes, std::span<Unit> out) {
  return decode_units(bytes, out, WriteOneLaneAtATime{});
}

#if PP_UTF8_SHUFFLES
template <class Unit>
[[gnu::target("ssse3"), gnu::flatten]] bool decode_by_shuffles(std::string_view bytes, std::span<Unit> out) {
  return decode_units(bytes, out, WriteByShuffles{});
}

bool processor_has_shuffles() {
  static const bool has_ssse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has_ssse3;
}
#endif

#if PP_UTF8_SHUFFLES
// Code units encode eight at a time where all of them are below U+0800
// (ASCII, Latin-1, Cyrillic, Greek, Arabic, Hebrew, and the spaces and
// punctuation between their words) or all from U+0800 on (CJK): one unit at
// a time, the branch on each one's length mispredicts at nearly every change
// between a word and a space, as in decoding. A block that mixes the two
// goes one unit at a time.
constexpr std::size_t kEncodeBlockUnits = 8;

// For each set of two-byte lanes among eight, the byte shuffle that writes
// the lanes' UTF-8 bytes in order (each lane holds its first byte low and,
// when it has two, its second high), and how many bytes they are.
struct EncodeShuffleTable {
  alignas(16) std::array<std::array<std::uint8_t, 16>, 256> moves{};
  std::array<std::uint8_t, 256> lengths{};
};

constexpr EncodeShuffleTable make_encode_shuffle_table() {
  EncodeShuffleTable table;
  for (unsigned lanes = 0; lanes < 256; ++lanes) {
    unsigned length = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      table.moves[lanes][length++] = static_cast<std::uint8_t>(2 * lane);
      if (((lanes >> lane) & 1u) != 0) table.moves[lanes][length++] = static_cast<std::uint8_t>(2 * lane + 1);
    }
    for (unsigned byte = length; byte < 16; ++byte) table.moves[lanes][byte] = kZeroByte;
    table.lengths[lanes] = static_cast<std::uint8_t>(length);
  }
  return table;
}

constexpr EncodeShuffleTable kEncodeShuffles = make_encode_shuffle_table();

// The shuffles that lay eight three-byte characters out as their 24 bytes:
// the first two bytes of lane i are bytes 2i and 2i + 1 of one vector, the
// third is byte i of another. Index 0 makes bytes 0 to 15, index 1 bytes 16
// to 23.
struct ThreeByteShuffles {
  alignas(16) std::array<std::uint8_t, 16> first_two[2]{};
  alignas(16) std::array<std::uint8_t, 16> third[2]{};
};

constexpr ThreeByteShuffles make_three_byte_shuffles() {
  ThreeByteShuffles shuffles;
  for (unsigned byte = 0; byte < 32; ++byte) {
    const unsigned lane = byte / 3;
    const unsigned of_lane = byte % 3;
    const bool written = byte < 24;
    shuffles.first_two[byte / 16][byte % 16] =
        written && of_lane < 2 ? static_cast<std::uint8_t>(2 * lane + of_lane) : kZeroByte;
    shuffles.third[byte / 16][byte % 16] = written && of_lane == 2 ? static_cast<std::uint8_t>(lane) : kZeroByte;
  }
  return shuffles;
}

constexpr ThreeByteShuffles kThreeByteShuffles = make_three_byte_shuffles();

// Eight code units as 16-bit lanes.
[[gnu::always_inline]] inline __m128i load_block(const std::uint8_t* units) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(units)), _mm_setzero_si128());
}
[[gnu::always_inline]] inline __m128i load_block(const std::uint16_t* units) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
}

[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i shuffle_with(__m128i values,
                                                                          const std::array<std::uint8_t, 16>& moves) {
  return _mm_shuffle_epi8(values, _mm_load_si128(reinterpret_cast<const __m128i*>(moves.data())));
}

// Bytes 0 to 15 (half 0) or 16 to 23 (half 1) of eight three-byte forms.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i three_byte_forms(__m128i first_two, __m128i third,
                                                                              int half) {
  return _mm_or_si128(shuffle_with(first_two, kThreeByteShuffles.first_two[half]),
                      shuffle_with(third, kThreeByteShuffles.third[half]));
}

// Writes the UTF-8 form of the eight units in `units` (none a surrogate) to
// `out` and returns its length, when they are all below U+0800 or all from
// U+0800 on; else returns 0. Stores 16 bytes from `out` whatever the length
// (at least 8) of the form below U+0800.
[[gnu::target("ssse3"), gnu::always_inline]] inline std::size_t encode_block(__m128i units, char* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low_six = _mm_set1_epi16(0x3F);
  const __m128i continuation = _mm_set1_epi16(0x80);
  const auto below_800 = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(0x7FF)), zero)));
  if (below_800 == 0xFFFFu) {
    const __m128i two_bytes = _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7F));  // signed is right below U+0800
    const auto lanes = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(two_bytes, zero)));
    const __m128i lead = _mm_or_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(0xC0));
    const __m128i second = _mm_slli_epi16(_mm_or_si128(_mm_and_si128(units, low_six), continuation), 8);
    const __m128i values = _mm_or_si128(_mm_and_si128(two_bytes, _mm_or_si128(lead, second)),
                                        _mm_andnot_si128(two_bytes, units));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), shuffle_with(values, kEncodeShuffles.moves[lanes]));
    return kEncodeShuffles.lengths[lanes];
  }
  if (below_800 != 0) return 0;
  const __m128i lead = _mm_or_si128(_mm_srli_epi16(units, 12), _mm_set1_epi16(0xE0));
  const __m128i second = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(units, 6), low_six), continuation);
  const __m128i first_two = _mm_or_si128(lead, _mm_slli_epi16(second, 8));
  const __m128i third = _mm_packus_epi16(_mm_or_si128(_mm_and_si128(units, low_six), continuation), zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), three_byte_forms(first_two, third, 0));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), three_byte_forms(first_two, third, 1));
  return 3 * kEncodeBlockUnits;
}

// Every unit has at least one byte, so a block followed by eight more units
// has room for the 16 bytes that encode_block() stores.
template <class Unit>
[[gnu::target("ssse3"), gnu::flatten]] char* encode_by_blocks(std::span<const Unit> units, char* out) {
  std::size_t i = 0;
  for (; i + 2 * kEncodeBlockUnits <= units.size(); i += kEncodeBlockUnits) {
    if (const std::size_t written = encode_block(load_block(units.data() + i), out); written != 0) {
      out += written;
      continue;
    }
    for (std::size_t unit = i; unit < i + kEncodeBlockUnits; ++unit) out = put_utf8(units[unit], out);
  }
  for (; i < units.size(); ++i) out = put_utf8(units[i], out);
  return out;
}
#endif

template <class Unit>
bool decode_units_with(std::string_view bytes, std::span<Unit> out, [[maybe_unused]] BlockWrites writes) {
#if PP_UTF8_SHUFFLES
  if (writes == BlockWrites::ByShuffles && processor_has_shuffles()) return decode_by_shuffles(bytes, out);
#endif
  return decode_one_lane_at_a_time(bytes, out);
}

BlockWrites best_block_writes() {
  return has_block_writes(BlockWrites::ByShuffles) ? BlockWrites::ByShuffles : BlockWrites::OneLaneAtATime;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  const std::size_t size = bytes.size();
  while (pos < size) {
    if (pos + kWord <= size && is_ascii_word(bytes.data() + pos)) {
      pos += kWord;
      continue;
    }
    const DecodedChar c = decode_utf8(bytes, pos);
    // A decoded U+FFFD of one byte marks an ill-formed sequence; the
    // character itself is three bytes long.
    if (is_ill_formed(c)) return false;
    pos += c.length;
  }
  return true;
}

Utf8Size utf8_size(std::span<const std::uint8_t> latin1) { return units_utf8_size(latin1); }
Utf8Size utf8_size(std::span<const std::uint16_t> ucs2) { return units_utf8_size(ucs2); }
Utf8Size utf8_size(std::span<const std::uint32_t> ucs4) { return units_utf8_size(ucs4); }

bool has_utf8_form(std::span<const std::uint8_t> latin1) { return units_have_utf8_form(latin1); }
bool has_utf8_form(std::span<const std::uint16_t> ucs2) { return units_have_utf8_form(ucs2); }
bool has_utf8_form(std::span<const std::uint32_t> ucs4) { return units_have_utf8_form(ucs4); }

char* encode_utf8(std::span<const std::uint8_t> latin1, char* out) {
#if PP_UTF8_SHUFFLES
  if (processor_has_shuffles()) return encode_by_blocks(latin1, out);
#endif
  std::size_t i = 0;
  while (i < latin1.size()) {
    if (i + kWord <= latin1.size() && is_ascii_word(latin1.data() + i)) {
      std::memcpy(out, latin1.data() + i, kWord);
      out += kWord;
      i += kWord;
      continue;
    }
    out = put_utf8(latin1[i++], out);
  }
  return out;
}

char* encode_utf8(std::span<const std::uint16_t> ucs2, char* out) {
#if PP_UTF8_SHUFFLES
  if (processor_has_shuffles()) return encode_by_blocks(ucs2, out);
#endif
  return encode_units(ucs2, out);
}
char* encode_utf8(std::span<const std::uint32_t> ucs4, char* out) { return encode_units(ucs4, out); }

Utf8Contents utf8_contents(std::string_view bytes) {
  // Counted per block with 8-bit sums, for the vectoriser (see units_utf8_size).
  constexpr std::size_t kBytesPerBlock = 255;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t continuations = 0;
  unsigned char largest = 0;
  for (std::size_t begin = 0; begin < bytes.size(); begin += kBytesPerBlock) {
    const std::size_t end = std::min(bytes.size(), begin + kBytesPerBlock);
    unsigned char block_continuations = 0;
    unsigned char block_largest = 0;
    for (std::size_t i = begin; i < end; ++i) {
      block_continuations += static_cast<unsigned char>((data[i] & 0xC0) == 0x80);
      block_largest = std::max(block_largest, data[i]);
    }
    continuations += block_continuations;
    largest = std::max(largest, block_largest);
  }
  return {bytes.size() - continuations, range_of_largest_byte(largest)};
}

bool has_block_writes(BlockWrites writes) {
#if PP_UTF8_SHUFFLES
  if (writes == BlockWrites::ByShuffles) return processor_has_shuffles();
#endif
  return writes == BlockWrites::OneLaneAtATime;
}

bool decode_utf8(std::string_view bytes, std::span<std::uint8_t> out) {
  return decode_units_with(bytes, out, best_block_writes());
}
bool decode_utf8(std::string_view bytes, std::span<std::uint16_t> out) {
  return decode_units_with(bytes, out, best_block_writes());
}
bool decode_utf8(std::string_view bytes, std::span<std::uint32_t> out) {
  return decode_units_with(bytes, out, BlockWrites::OneLaneAtATime);
}

bool decode_utf8(std::string_view bytes, std::span<std::uint8_t> out, BlockWrites writes) {
  return decode_units_with(bytes, out, writes);
}
bool decode_utf8(std::string_view bytes, std::span<std::uint16_t> out, BlockWrites writes) {
  return decode_units_with(bytes, out, writes);
}
bool decode_utf8(std::string_view bytes, std::span<std::uint32_t> out, BlockWrites writes) {
  return decode_units_with(bytes, out, writes);
}

}  // namespace pre_processor::unicode
