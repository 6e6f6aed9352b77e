// Pieces psdinfo's reports share: text forms of record values, and keeping
// the reader's diagnostic lines apart from the report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "psd/file.h"
#include "psd/layer_records.h"

namespace kavri_tools {

// "raw", "RLE", "ZIP", "ZIP with prediction"; "?" for any other code.
const char* CompressionName(int code);

// UTF-8 of zero-terminated UTF-16 code units; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const uint16_t* units);

// A layer name as text: its bytes when they are UTF-8, else each byte as the
// character of that code.
std::string NameText(const char* bytes, size_t length);

// Names in the readable report: control characters shown as '?'.
std::string Printable(std::string text);

// A channel's compression code; -1 when it lies outside the file (a truncated file).
int ReadCompressionCode(psd::File& file, uint64_t fileSize, const psd::ChannelRecord& channel);

// The path argument as the wide path the reader opens.
std::wstring WidePath(const std::string& path);

// Sends standard output, where the reader prints its lines, to a scratch file
// while active; Finish returns what was written there and restores standard
// output. Without a scratch file the lines stay on standard output.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // How much has been captured so far: the place where the next line will begin.
  uint64_t Mark();
  std::string Finish();

 private:
  std::filesystem::path path_;
  FILE* scratch_ = nullptr;
  int saved_ = -1;
};

// The reader's lines in captured text (each begins with a newline).
std::vector<std::string> SplitDiagnostics(const std::string& text);

}  // namespace kavri_tools
