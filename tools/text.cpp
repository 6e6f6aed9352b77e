/*
 * Converts paths and layer-name bytes into the text the commands use: wide paths by the current
 * locale, names through the psd unicode helpers, and report-safe lines built on NameText.
 */
#include "tools/text.h"

#include <cstdlib>

#include "loader/host/exchanged_names.h"
#include "psd/unicode.h"

namespace kavri_tools {

std::wstring WidePath(const std::string& path) {
  // The first call only measures, and -1 marks a path the locale cannot convert; the buffer gets
  // one extra slot for the terminator, which is then trimmed.
  const size_t length = std::mbstowcs(nullptr, path.c_str(), 0);
  if (length == static_cast<size_t>(-1)) return std::wstring();
  std::wstring wide(length + 1, L'\0');
  std::mbstowcs(&wide[0], path.c_str(), length + 1);
  wide.resize(length);
  return wide;
}

std::string Utf16ToUtf8(const uint16_t* units) {
  std::string out;
  char bytes[4];
  for (size_t i = 0; units != nullptr && units[i] != 0;) {
    // NextUtf16CodePoint advances i itself, past one or two units.
    out.append(bytes, psd::EncodeUtf8(psd::NextUtf16CodePoint(units, i), bytes));
  }
  return out;
}

std::string NameText(const char* bytes, size_t length) {
  // Valid UTF-8 passes through unchanged; otherwise each byte becomes one code point.
  if (KavriIsUtf8(bytes, length)) return std::string(bytes, length);
  std::string shown;
  char utf8[4];
  for (size_t i = 0; i < length; ++i)
    shown.append(utf8, psd::EncodeUtf8(KavriWindows1252CodePoint(static_cast<uint8_t>(bytes[i])), utf8));
  return shown;
}

std::string Printable(const std::string& shown) {
  std::string text = NameText(shown.data(), shown.size());
  for (char& c : text) {
    // UTF-8 lead and continuation bytes are 0x80 or above and stay untouched, so "a\tb" becomes
    // "a?b".
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

}  // namespace kavri_tools
