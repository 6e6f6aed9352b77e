/*
 * Converts between UTF-16 and UTF-8 one code point at a time. NextUtf16CodePoint walks
 * zero-terminated UTF-16 units, and EncodeUtf8 writes each code point it yields as one to four
 * bytes.
 */
#include "psd/unicode.h"

namespace psd {

uint32_t NextUtf16CodePoint(const uint16_t* units, size_t& index) {
  const uint32_t unit = units[index++];
  if (unit < 0xD800 || unit >= 0xE000) return unit;
  // The terminator is no low surrogate, so the look past a high one stays inside.
  if (unit < 0xDC00 && units[index] >= 0xDC00 && units[index] < 0xE000) {
    // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((unit - 0xD800) << 10) + (units[index++] - 0xDC00);
  }
  // A lone low surrogate, or a high one with no low after it, advances by only one unit.
  return 0xFFFD;
}

uint32_t EncodeUtf8(uint32_t codePoint, char* out) {
  if (codePoint < 0x80) {
    out[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<char>(0xC0 | codePoint >> 6);
    out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    out[0] = static_cast<char>(0xE0 | codePoint >> 12);
    out[1] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  // Anything at 0x10000 or above takes four bytes; the range is not checked.
  out[0] = static_cast<char>(0xF0 | codePoint >> 18);
  out[1] = static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 4;
}

}  // namespace psd
