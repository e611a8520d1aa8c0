// The collection buffer of the second HEX reader the fuzz target uses. The
// default buffer holds the longest run the 16-bit record offsets allow, so its
// run-too-long refusal is never reached; a small buffer is reached by a few
// full records, within the input sizes the fuzzer tries.
#pragma once

#include <cstddef>

inline constexpr size_t kFuzzHexSmallCollectionBytes = 512;
