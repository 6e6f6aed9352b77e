/* How the names plug-in and host exchange are read as text. A name crosses
   the boundary as the bytes a document stored: UTF-8 where they are, else a
   legacy code page's, which both sides show as Windows-1252. Plain C, shared
   by the plug-in, every host and the tools. */
#ifndef KAVRI_EXCHANGED_NAMES_H
#define KAVRI_EXCHANGED_NAMES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The length (1 to 4) of the well-formed UTF-8 sequence that begins at
   text[at] of size bytes, with its code point in *code; 0 where none begins:
   a stray continuation byte, a lead byte without its continuations, an
   overlong form, a surrogate or a code point above U+10FFFF. */
static inline size_t KavriDecodeUtf8(const char* text, size_t size, size_t at, uint32_t* code) {
  const uint8_t lead = (uint8_t)text[at];
  size_t length, k;
  uint8_t low = 0x80, high = 0xBF; /* the second byte's range */
  uint32_t value;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (size - at < length) return 0;
  if ((uint8_t)text[at + 1] < low || (uint8_t)text[at + 1] > high) return 0;
  value = lead & (0x7Fu >> length);
  for (k = 1; k < length; ++k) {
    if (((uint8_t)text[at + k] & 0xC0) != 0x80) return 0;
    value = value << 6 | ((uint8_t)text[at + k] & 0x3Fu);
  }
  *code = value;
  return length;
}

/* Whether the size bytes of text are UTF-8 throughout. */
static inline int KavriIsUtf8(const char* text, size_t size) {
  size_t at = 0;
  uint32_t code;
  while (at < size) {
    const size_t length = KavriDecodeUtf8(text, size, at, &code);
    if (length == 0) return 0;
    at += length;
  }
  return 1;
}

/* The character a byte of a name that is not UTF-8 shows as: its
   Windows-1252 character, or its Latin-1 code for the five bytes that code
   page leaves undefined. */
static inline uint32_t KavriWindows1252CodePoint(uint8_t byte) {
  static const uint16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  const uint32_t mapped = byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : 0;
  return mapped != 0 ? mapped : byte;
}

#ifdef __cplusplus
}
#endif

#endif
