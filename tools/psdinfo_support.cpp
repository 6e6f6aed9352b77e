#include "tools/psdinfo_support.h"

#include <cstdlib>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "psd/file_cursor.h"

namespace kavri_tools {

namespace {

#if defined(_WIN32)
int Fileno(FILE* f) { return _fileno(f); }
int Dup(int fd) { return _dup(fd); }
int Dup2(int from, int to) { return _dup2(from, to); }
void Close(int fd) { _close(fd); }
int64_t Tell(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }
#else
int Fileno(FILE* f) { return fileno(f); }
int Dup(int fd) { return dup(fd); }
int Dup2(int from, int to) { return dup2(from, to); }
void Close(int fd) { close(fd); }
int64_t Tell(int fd) { return lseek(fd, 0, SEEK_CUR); }
#endif

void AppendUtf8(std::string& out, uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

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

std::string Utf16ToUtf8(const uint16_t* units) {
  std::string out;
  for (size_t i = 0; units[i] != 0; ++i) {
    uint32_t point = units[i];
    if (point >= 0xD800 && point < 0xDC00 && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      point = 0x10000 + ((point - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (point >= 0xD800 && point < 0xE000) {
      point = 0xFFFD;
    }
    AppendUtf8(out, point);
  }
  return out;
}

std::string NameText(const char* bytes, size_t length) {
  std::string text(bytes, length);
  if (IsValidUtf8(text)) return text;
  std::string widened;
  for (char c : text) AppendUtf8(widened, static_cast<uint8_t>(c));
  return widened;
}

std::string Printable(std::string text) {
  for (char& c : text) {
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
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

std::wstring WidePath(const std::string& path) {
  const size_t length = std::mbstowcs(nullptr, path.c_str(), 0);
  if (length == static_cast<size_t>(-1)) return std::wstring();
  std::wstring wide(length + 1, L'\0');
  std::mbstowcs(&wide[0], path.c_str(), length + 1);
  wide.resize(length);
  return wide;
}


StdoutCapture::StdoutCapture() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return;
  std::random_device random;
  path_ = folder / ("psdinfo-" + std::to_string(random()) + std::to_string(random()) + ".txt");
  scratch_ = std::fopen(path_.string().c_str(), "w+b");
  if (scratch_ == nullptr) return;
  std::fflush(stdout);
  saved_ = Dup(Fileno(stdout));
  if (saved_ < 0 || Dup2(Fileno(scratch_), Fileno(stdout)) < 0) {
    std::fclose(scratch_);
    scratch_ = nullptr;
    std::filesystem::remove(path_, error);
  }
}

StdoutCapture::~StdoutCapture() { Finish(); }

uint64_t StdoutCapture::Mark() {
  if (scratch_ == nullptr) return 0;
  std::fflush(stdout);
  const int64_t at = Tell(Fileno(stdout));
  return at > 0 ? static_cast<uint64_t>(at) : 0;
}

std::string StdoutCapture::Finish() {
  std::string text;
  if (scratch_ == nullptr) return text;
  std::fflush(stdout);
  Dup2(saved_, Fileno(stdout));
  Close(saved_);
  std::rewind(scratch_);
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, scratch_)) > 0) text.append(buffer, count);
  std::fclose(scratch_);
  scratch_ = nullptr;
  std::error_code error;
  std::filesystem::remove(path_, error);
  return text;
}

}  // namespace kavri_tools
