#include "refhost/host_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "loader/host/host_types.h"

#include <sys/stat.h>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace refhost {

#if defined(_WIN32)
std::wstring WideFileName(const std::string& name) {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                                         nullptr, 0);
  if (length <= 0) {
    std::wstring latin1;
    for (const unsigned char byte : name) latin1 += static_cast<wchar_t>(byte);
    return latin1;
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()), wide.data(), length);
  return wide;
}
#endif

namespace {

std::FILE* OpenHostFile(const std::string& name, bool write) {
#if defined(_WIN32)
  return _wfopen(WideFileName(name).c_str(), write ? L"wb" : L"rb");
#else
  return std::fopen(name.c_str(), write ? "wb" : "rb");
#endif
}

uint32_t LowerCase(uint32_t code) {
  const bool capital = (code >= 'A' && code <= 'Z') || (code >= 0xC0 && code <= 0xDE && code != 0xD7) ||
                       (code >= 0x391 && code <= 0x3AB && code != 0x3A2) || (code >= 0x410 && code <= 0x42F);
  if (capital) return code + 0x20;
  if (code >= 0x400 && code <= 0x40F) return code + 0x50;
  return code;
}

}  // namespace

void AppendToHostFile(HostFileOutput& output, const void* bytes, size_t size) {
  if (output.failed) return;
  if (output.file == nullptr) {
    output.file = OpenHostFile(output.name, true);
    if (output.file == nullptr) {
      output.failed = true;
      output.error = std::string("cannot create the file: ") + std::strerror(errno);
      return;
    }
    // Encoders give their bytes a few dozen at a time: write them in large pieces.
    std::setvbuf(output.file, nullptr, _IOFBF, size_t{1} << 20);
  }
  if (std::fwrite(bytes, 1, size, output.file) != size) {
    output.failed = true;
    output.error = "cannot write the file";
  }
}

bool CloseHostFile(HostFileOutput& output) {
  if (output.file != nullptr) {
    if (std::fclose(output.file) != 0 && !output.failed) {
      output.failed = true;
      output.error = "cannot write the file";
    }
    output.file = nullptr;
  }
  return !output.failed;
}

bool WriteHostFile(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error) {
  HostFileOutput output;
  output.name = name;
  // An empty file is made all the same.
  AppendToHostFile(output, bytes.data(), bytes.size());
  const bool written = CloseHostFile(output);
  if (!written) error = output.error;
  return written;
}

bool ReadHostFile(const std::string& name, std::vector<uint8_t>& bytes, std::string& error) {
  std::FILE* file = OpenHostFile(name, false);
  if (file == nullptr) {
    error = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  bytes.clear();
  // Sized once where the file tells its size; read to its end all the same.
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0) bytes.reserve(static_cast<size_t>(size));
  }
  std::rewind(file);
  uint8_t buffer[1 << 16];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + count);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) error = "cannot read the file";
  return !failed;
}

bool OpenHostFileInput(const std::string& name, HostFileInput& input) {
  input.file = OpenHostFile(name, false);
  if (input.file == nullptr) {
    input.error = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
#if defined(_WIN32)
  struct _stat64 status;
  const bool known = _fstat64(_fileno(input.file), &status) == 0;
#else
  struct stat status;
  const bool known = fstat(fileno(input.file), &status) == 0;
#endif
  input.size = known && status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
  return true;
}

size_t ReadHostFileInput(HostFileInput& input, void* bytes, size_t size) {
  if (input.file == nullptr) return 0;
  const size_t count = std::fread(bytes, 1, size, input.file);
  if (count < size && std::ferror(input.file) != 0) input.error = "cannot read the file";
  return count;
}

void CloseHostFileInput(HostFileInput& input) {
  if (input.file != nullptr) std::fclose(input.file);
  input.file = nullptr;
}

std::string FoldedFileName(const std::string& name) {
  std::string folded;
  for (size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const bool continued = i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80;
    // Two-byte sequences hold every letter folded here; anything else is kept.
    if (lead >= 0xC2 && lead < 0xE0 && continued) {
      const uint32_t code = LowerCase((lead & 0x1Fu) << 6 | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu));
      folded += static_cast<char>(0xC0 | code >> 6);
      folded += static_cast<char>(0x80 | (code & 0x3F));
      i += 2;
    } else {
      folded += static_cast<char>(lead < 0x80 ? LowerCase(lead) : lead);
      ++i;
    }
  }
  return folded;
}

size_t LongestComponent(const std::string& name) {
  size_t longest = 0, start = 0;
  for (;;) {
    const size_t end = name.find_first_of(KAVRI_FOLDER_SEPARATORS, start);
    const size_t length = (end == std::string::npos ? name.size() : end) - start;
    if (length > longest) longest = length;
    if (end == std::string::npos) return longest;
    start = end + 1;
  }
}

std::string ExistingCase(const std::string& name) {
#if defined(_WIN32)
  return name;  // the file system folds case itself
#else
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::exists(name, error)) return name;
  const size_t separator = name.find_last_of(KAVRI_FOLDER_SEPARATORS);
  const std::string folder = separator == std::string::npos ? std::string() : name.substr(0, separator + 1);
  const std::string key = FoldedFileName(name.substr(folder.size()));
  for (fs::directory_iterator entry(folder.empty() ? "." : folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string leaf = entry->path().filename().string();
    if (FoldedFileName(leaf) == key) return folder + leaf;
  }
  return name;
#endif
}

}  // namespace refhost
