// Transcodes arbitrary bytes between UTF-8 and fixed-width code units: no input
// may crash a scan or write outside its output, utf8_contents must agree with
// is_valid_utf8, and every text must come back unchanged from a round trip,
// UTF-8 through the code units of its range and code units through UTF-8,
// and every way of writing decoded blocks must give the same units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pre_processor/unicode/utf8.h"

namespace {

using namespace pre_processor::unicode;

// The code points of UTF-8 in units, or nothing when it is ill-formed.
template <class Unit>
std::optional<std::vector<Unit>> units_from(std::string_view utf8) {
  std::vector<Unit> units(utf8_contents(utf8).code_points);
  if (!decode_utf8(utf8, std::span<Unit>(units))) return std::nullopt;
  return units;
}

// Every way of writing decoded blocks that the processor has gives the same
// units, or refuses the same bytes.
template <class Unit>
void same_by_every_block_writes(std::string_view utf8) {
  std::vector<Unit> one_at_a_time(utf8_contents(utf8).code_points);
  std::vector<Unit> shuffled(one_at_a_time.size());
  const bool decoded = decode_utf8(utf8, std::span<Unit>(one_at_a_time), BlockWrites::OneLaneAtATime);
  if (!has_block_writes(BlockWrites::ByShuffles)) return;
  if (decode_utf8(utf8, std::span<Unit>(shuffled), BlockWrites::ByShuffles) != decoded) std::abort();
  if (decoded && shuffled != one_at_a_time) std::abort();
}

// Encodes units; when they are encodable, the UTF-8 must hold them exactly.
template <class Unit>
void round_trip_units(const std::vector<Unit>& units) {
  const Utf8Size size = utf8_size(std::span<const Unit>(units));
  if (has_utf8_form(std::span<const Unit>(units)) != (size.unencodable == Utf8Size::kEncodable)) std::abort();
  if (size.unencodable != Utf8Size::kEncodable) {
    if (size.unencodable >= units.size()) std::abort();
    return;
  }
  // Exactly the bytes counted, so that a write past them is caught.
  std::vector<char> utf8(size.bytes);
  if (encode_utf8(std::span<const Unit>(units), utf8.data()) != utf8.data() + utf8.size()) std::abort();
  if (units_from<std::uint32_t>(std::string_view(utf8.data(), utf8.size())) !=
      std::vector<std::uint32_t>(units.begin(), units.end()))
    std::abort();
}

template <class Unit>
std::vector<Unit> units_of_bytes(const std::uint8_t* data, std::size_t size) {
  std::vector<Unit> units(size / sizeof(Unit));
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * sizeof(Unit));
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Ill-formed bytes are refused; well-formed ones decode, in the units of
  // their range, to code points that encode back to the same bytes.
  const std::optional<std::vector<std::uint32_t>> ucs4 = units_from<std::uint32_t>(bytes);
  if (ucs4.has_value() != is_valid_utf8(bytes)) std::abort();
  if (ucs4) {
    const Utf8Size size_again = utf8_size(std::span<const std::uint32_t>(*ucs4));
    if (size_again.unencodable != Utf8Size::kEncodable || size_again.bytes != bytes.size()) std::abort();
    std::string again(bytes.size(), '\0');
    if (encode_utf8(std::span<const std::uint32_t>(*ucs4), again.data()) != again.data() + again.size()) std::abort();
    if (again != bytes) std::abort();
    const CodePointRange range = utf8_contents(bytes).range;
    const std::vector<std::uint16_t> ucs2(ucs4->begin(), ucs4->end());
    if ((range <= CodePointRange::Bmp) != (units_from<std::uint16_t>(bytes) == ucs2)) std::abort();
    const std::vector<std::uint8_t> latin1(ucs4->begin(), ucs4->end());
    if ((range <= CodePointRange::Latin1) != (units_from<std::uint8_t>(bytes) == latin1)) std::abort();
  }
  same_by_every_block_writes<std::uint8_t>(bytes);
  same_by_every_block_writes<std::uint16_t>(bytes);
  same_by_every_block_writes<std::uint32_t>(bytes);
  round_trip_units(units_of_bytes<std::uint8_t>(data, size));
  round_trip_units(units_of_bytes<std::uint16_t>(data, size));
  round_trip_units(units_of_bytes<std::uint32_t>(data, size));
  return 0;
}
