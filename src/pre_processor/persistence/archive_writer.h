// Writes a vectorizer as its binary archive (layout in archive_format.h).
#pragma once

#include <cstdint>

#include "pre_processor/common/error.h"
#include "pre_processor/common/memory.h"
#include "pre_processor/vectorizer/tfidf_vectorizer.h"

namespace pre_processor::persistence {

// The archive bytes. Which slot each key takes follows the iteration order of
// the model's vocabulary map, so equal models can give different bytes that
// read back to equal models.
//
// Refused (kind Persistence, message archive::kFailureDetail) when the model
// cannot be stored faithfully: a size, column index or count beyond 32 bits, or
// an archive too large for 32-bit relative pointers.
Result<Vec<std::uint8_t>> write_archive(const TfidfVectorizer& model);

// An archive for handing a model to another copy of the core in the same
// process, never for storage: slot i of its table holds column i's key, not
// the slot a look-up would probe. read_archive() takes the used slots in slot
// order and builds its own index, so the model it reads inserts its keys in
// column order, as a fit does, and writes the same archive as the fit. A
// reader that probes the stored table would not find the keys. Refused as
// write_archive() refuses.
Result<Vec<std::uint8_t>> write_handoff_archive(const TfidfVectorizer& model);

}  // namespace pre_processor::persistence
