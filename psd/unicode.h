// UTF-16 and UTF-8 code points: a document's unicode layer names are UTF-16,
// and the plug-in and the tools file and show names as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

namespace psd {

// The code point that begins at units[index] of zero-terminated UTF-16 units,
// moving index past it (one unit, or two for a surrogate pair). An unpaired
// surrogate reads as U+FFFD.
uint32_t NextUtf16CodePoint(const uint16_t* units, size_t& index);

// The UTF-8 form of a code point up to U+10FFFF into out, which has room for
// four bytes; returns how many it wrote.
uint32_t EncodeUtf8(uint32_t codePoint, char* out);

}  // namespace psd
