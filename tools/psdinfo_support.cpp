#include "tools/psdinfo_support.h"

#include "psd/file_cursor.h"

namespace kavri_tools {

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
