// Text the commands work with: the wide paths the reader opens, and names as
// they are shown.
#pragma once

#include <cstdint>
#include <string>

namespace kavri_tools {

// The wide form of a narrow path in the current locale (as the plug-in makes
// it), which psd::NativeFile opens; empty when the path does not convert.
std::wstring WidePath(const std::string& path);

// UTF-8 of zero-terminated UTF-16 units (a layer's unicode name); unpaired
// surrogates become U+FFFD. Empty for null.
std::string Utf16ToUtf8(const uint16_t* units);

// A layer name as text: its bytes when they are UTF-8, else each byte as its
// Windows-1252 character, as the host's exports show it (a legacy code page's
// bytes shown, never lost).
std::string NameText(const char* bytes, size_t length);

// Text as a report line shows it: UTF-8 (NameText), with control characters
// as '?'.
std::string Printable(const std::string& text);

}  // namespace kavri_tools
