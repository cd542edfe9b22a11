// A word read from bytes at any address, in the machine's byte order.
#pragma once

#include <cstring>

namespace pre_processor {

// The sizeof(Word) bytes at `p` as a Word; `p` need not be aligned. Compiles
// to one load.
template <class Word>
Word load_word(const char* p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

}  // namespace pre_processor
