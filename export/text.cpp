/*
 * Checks name bytes for UTF-8 using the loader's decoder, and turns names that fail the check into
 * UTF-8 by mapping each byte through Windows-1252.
 */
#include "export/text.h"

#include <cstdint>

#include "loader/host/exchanged_names.h"

namespace kavri_export {

namespace {

// Writes at most three bytes, so it covers only code points below U+10000; for example 0x20AC
// becomes E2 82 AC.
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

size_t Utf8SequenceLength(std::string_view text, size_t at) {
  uint32_t code;
  // Only the length the decoder returns is kept; the decoded code point is discarded.
  return KavriDecodeUtf8(text.data(), text.size(), at, &code);
}

bool IsUtf8(std::string_view text) { return KavriIsUtf8(text.data(), text.size()) != 0; }

std::string ReadableName(std::string_view bytes) {
  if (IsUtf8(bytes)) return std::string(bytes);
  std::string text;
  // Each byte maps on its own, so a name of n bytes becomes n characters.
  for (const char c : bytes) AppendUtf8(KavriWindows1252CodePoint(static_cast<uint8_t>(c)), text);
  return text;
}

}  // namespace kavri_export
