// Files as the host's file system sees them: names in UTF-8 on every
// platform, files written whole or not at all, and what a strict host makes
// of names (case folded as on the case-insensitive file systems of the
// Windows deliverables, components of at most 255 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace refhost {

// The longest file-name component file systems commonly accept, in bytes.
constexpr size_t kMaxNameComponent = 255;

// The reason a write gives when the disk is full, whatever the platform
// calls it.
constexpr const char* kNoSpaceLeft = "no space left on the device";

// Files by the names the plug-in passes, taken as UTF-8 (on Windows through
// the wide-character file API, bytes that are not UTF-8 as Latin-1).
bool WriteHostFile(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error);
bool ReadHostFile(const std::string& name, std::vector<uint8_t>& bytes, std::string& error);

// A file written piece by piece as an encoder gives its bytes. The pieces go
// to a temporary file beside it, made with the first piece and renamed to the
// name only when every piece was written: a write that fails (a full disk)
// or never closes leaves whatever had the name as it was, and no cut file.
// An encoder that gives no piece leaves the name untouched.
struct HostFileOutput {
  std::string name;
  bool failed = false;
  std::string error;  // why, in the system's words (kNoSpaceLeft for a full disk)

  HostFileOutput();
  ~HostFileOutput();  // removes a temporary file never closed
  HostFileOutput(const HostFileOutput&) = delete;
  HostFileOutput& operator=(const HostFileOutput&) = delete;

  struct Open;  // the temporary file while it is written
  std::unique_ptr<Open> open;
};
void AppendToHostFile(HostFileOutput& output, const void* bytes, size_t size);
// Whether every piece was written and the file is in place; error says why not.
bool CloseHostFile(HostFileOutput& output);

// A name in the folder of `name` (its part up to the last separator; the
// current folder without one) that no file has yet, for a file written
// there and renamed into place.
std::string TemporaryNameBeside(const std::string& name);
// Renames from over to, replacing a file to has; error: the system's reason.
bool ReplaceHostFile(const std::string& from, const std::string& to, std::string& error);
void RemoveHostFile(const std::string& name);

// Whether a file can be made in the folder of `name` (as TemporaryNameBeside
// reads it): one is made there and removed. error: the system's reason.
bool CanWriteBeside(const std::string& name, std::string& error);

// Temporary files being written, and those a caller registers, are removed
// by RemovePendingHostFiles: safe to call from a signal handler, so that an
// interrupted run leaves none behind.
void RegisterPendingHostFile(const std::string& name);
void UnregisterPendingHostFile(const std::string& name);
void RemovePendingHostFiles() noexcept;

// The name as the file API takes it (UTF-8; on Windows bytes that are not
// UTF-8 as Latin-1).
std::filesystem::path HostPath(const std::string& name);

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
