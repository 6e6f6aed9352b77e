/*
 * Tells whether bytes are well-formed UTF-8, and turns names that are not into UTF-8 by reading
 * each of their bytes as Windows-1252.
 */
#include "refhost/text.h"

#include <cstdint>

namespace refhost {

namespace {

// Windows-1252's characters for 0x80-0x9F; 0 where the code page has none.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Writes at most three bytes, which is enough because callers pass values below 0x10000. For
// example, 0x20AC becomes E2 82 AC.
void AppendUtf8(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// Returns 0 for a stray continuation byte, a lead byte of C0, C1 or F5 and above, a sequence cut
// off by the end, or a bad continuation. For example, E0 80 80 is an overlong form: low is A0, so
// 0x80 fails. at must be below text.size().
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[at + k]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length;
  // The second byte's range excludes overlong forms, surrogates and code
  // points past U+10FFFF; later continuations are plain.
  uint8_t low = 0x80, high = 0xBF;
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
  if (text.size() - at < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if ((byte(k) & 0xC0) != 0x80) return 0;
  return length;
}

// An empty view counts as UTF-8.
bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// Valid UTF-8 comes back unchanged. Otherwise every byte is re-encoded, including bytes that
// formed valid sequences. Unmapped bytes keep their own code point, so 0xE9 becomes C3 A9.
std::string ReadableName(std::string_view bytes) {
  if (IsUtf8(bytes)) return std::string(bytes);
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    const uint16_t mapped = byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : 0;
    AppendUtf8(mapped != 0 ? mapped : byte, text);
  }
  return text;
}

}  // namespace refhost
