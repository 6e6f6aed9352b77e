#include "tools/psdinfo_support.h"

#include "psd/file_cursor.h"
#include "psd/unicode.h"

namespace kavri_tools {

namespace {

bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t extra;
    if (lead < 0x80) {
      extra = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string NameText(const char* bytes, size_t length) {
  std::string text(bytes, length);
  if (IsValidUtf8(text)) return text;
  std::string widened;
  char utf8[4];
  for (char c : text) widened.append(utf8, psd::EncodeUtf8(static_cast<uint8_t>(c), utf8));
  return widened;
}

const char* CompressionName(int code) {
  switch (code) {
    case 0: return "raw";
    case 1: return "RLE";
    case 2: return "ZIP";
    case 3: return "ZIP with prediction";
    default: return "?";
  }
}

int ReadCompressionCode(psd::File& file, uint64_t fileSize, const psd::ChannelRecord& channel) {
  if (channel.dataOffset == 0 || channel.dataLength < 2 || channel.dataOffset + 2 > fileSize) return -1;
  uint8_t code[2] = {};
  if (!psd::ReadAt(&file, code, 2, channel.dataOffset)) return -1;
  return psd::LoadU16BE(code);
}

std::vector<std::string> SplitDiagnostics(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!current.empty()) lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

}  // namespace kavri_tools
