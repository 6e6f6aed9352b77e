#include "psd/unicode.h"

namespace psd {

uint32_t NextUtf16CodePoint(const uint16_t* units, size_t& index) {
  const uint32_t unit = units[index++];
  if (unit < 0xD800 || unit >= 0xE000) return unit;
  // The terminator is no low surrogate, so the look past a high one stays inside.
  if (unit < 0xDC00 && units[index] >= 0xDC00 && units[index] < 0xE000) {
    return 0x10000 + ((unit - 0xD800) << 10) + (units[index++] - 0xDC00);
  }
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
  out[0] = static_cast<char>(0xF0 | codePoint >> 18);
  out[1] = static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 4;
}

size_t DecodeUtf8(const char* text, size_t size, size_t i, uint32_t& codePoint) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  const size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length == 0 || i + length > size) return 0;
  uint32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  const uint32_t least = length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u;
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return 0;
  codePoint = code;
  return length;
}

bool IsUtf8(const char* text, size_t size) {
  uint32_t code;
  for (size_t i = 0; i < size;) {
    const size_t length = DecodeUtf8(text, size, i, code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace psd
