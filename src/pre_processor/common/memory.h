// The container names of the core library.
//
// Vec and String are the standard containers with the standard allocator: a
// private mimalloc, measured on every benchmark (benchmarks/README.md), won
// none of them clearly, so the host's allocator serves the core as it serves
// the interpreter. Running out of memory throws std::bad_alloc, which ends only
// the call that ran out (the binding layer raises MemoryError).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pre_processor {

template <class T>
using Vec = std::vector<T>;

using String = std::string;

inline String to_string(std::string_view text) { return String(text); }

}  // namespace pre_processor
