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

// The length of the UTF-8 sequence at text[i] of size bytes and its code
// point; 0 when the bytes there are not one (overlong forms, surrogates and
// code points beyond U+10FFFF are not).
size_t DecodeUtf8(const char* text, size_t size, size_t i, uint32_t& codePoint);

// Whether the bytes are UTF-8 throughout.
bool IsUtf8(const char* text, size_t size);

}  // namespace psd
