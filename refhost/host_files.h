// Files as the host's file system sees them: names in UTF-8 on every
// platform, and what a strict host makes of them (case folded as on the
// case-insensitive file systems of the Windows deliverables, components of at
// most 255 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace refhost {

// The longest file-name component file systems commonly accept, in bytes.
constexpr size_t kMaxNameComponent = 255;

// Files by the names the plug-in passes, taken as UTF-8 (on Windows through
// the wide-character file API, bytes that are not UTF-8 as Latin-1).
bool WriteHostFile(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error);
bool ReadHostFile(const std::string& name, std::vector<uint8_t>& bytes, std::string& error);

// A file written piece by piece as an encoder gives its bytes. The file is
// made with the first piece, so an encoder that gives none leaves whatever
// has the name untouched.
struct HostFileOutput {
  std::string name;
  std::FILE* file = nullptr;
  bool failed = false;
  std::string error;
};
void AppendToHostFile(HostFileOutput& output, const void* bytes, size_t size);
// Whether every piece was written and the file closed; error says why not.
bool CloseHostFile(HostFileOutput& output);

// A file read piece by piece, for decoders that take their bytes as they
// come instead of holding the whole file.
struct HostFileInput {
  std::FILE* file = nullptr;
  uint64_t size = 0;  // as the file system told it when the file was opened; 0 when it did not
  std::string error;
};
// False when the file cannot be opened; input.error says why.
bool OpenHostFileInput(const std::string& name, HostFileInput& input);
// Up to `size` bytes; fewer only at the end of the file or on an error, which
// input.error then names.
size_t ReadHostFileInput(HostFileInput& input, void* bytes, size_t size);
void CloseHostFileInput(HostFileInput& input);

// The name as a case-insensitive file system compares it: Latin (with its
// Latin-1 letters), Greek and Cyrillic capitals in lower case. Written apart
// from the plug-in's own file-name keys on purpose: the host stands for the
// file system, and a shared misreading would hide a lost file.
std::string FoldedFileName(const std::string& name);

// The byte length of the name's longest folder or file component.
size_t LongestComponent(const std::string& name);

// The name of the file already in the name's folder that a case-insensitive
// file system would take for it; the name itself when there is none.
std::string ExistingCase(const std::string& name);

#if defined(_WIN32)
// The name as the wide-character file API takes it: UTF-8, or where the bytes
// are not UTF-8, each byte as the Latin-1 character of that code.
std::wstring WideFileName(const std::string& name);
#endif

}  // namespace refhost
