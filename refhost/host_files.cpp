/*
 * Writes files through a temporary file made beside the target, buffered in large pieces and
 * renamed over the target only on a clean close, so a failed or unfinished write leaves the target
 * as it was. Each temporary is registered in a fixed table of slots from its creation until it is
 * renamed or removed, so RemovePendingHostFiles can delete it without allocating. Whole and
 * piecewise reading share one open routine that takes UTF-8 names on every platform. The name
 * helpers fold case, measure components and find a differently cased file already on disk.
 */
#include "refhost/host_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "loader/host/host_types.h"

#include <sys/stat.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace refhost {

namespace {

#if defined(_WIN32)
using SystemError = DWORD;
using NativeChar = wchar_t;
using NativeString = std::wstring;
bool IsNoSpaceError(SystemError code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }
#else
using SystemError = int;
using NativeChar = char;
using NativeString = std::string;
bool IsNoSpaceError(SystemError code) { return code == ENOSPC; }
#endif

}  // namespace

#if defined(_WIN32)
// The first call only measures the wide length. A length of zero or less means the bytes are not
// valid UTF-8, and then each byte becomes the wide character of the same code: a lone byte 0xE9
// becomes U+00E9. An empty name also takes this path and gives an empty string.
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

NativeString NativeName(const std::string& name) {
#if defined(_WIN32)
  return WideFileName(name);
#else
  return name;
#endif
}

std::FILE* OpenHostFile(const std::string& name) {
#if defined(_WIN32)
  return _wfopen(WideFileName(name).c_str(), L"rb");
#else
  return std::fopen(name.c_str(), "rb");
#endif
}

// Capitals move up by 0x20, and 0xD7 and 0x3A2 are excluded from their ranges. For example 'A'
// (0x41) becomes 0x61 and 0x410 becomes 0x430. The block 0x400–0x40F moves by 0x50 instead, so
// 0x400 becomes 0x450. Any other code is returned unchanged.
uint32_t LowerCase(uint32_t code) {
  const bool capital = (code >= 'A' && code <= 'Z') || (code >= 0xC0 && code <= 0xDE && code != 0xD7) ||
                       (code >= 0x391 && code <= 0x3AB && code != 0x3A2) || (code >= 0x410 && code <= 0x42F);
  if (capital) return code + 0x20;
  if (code >= 0x400 && code <= 0x40F) return code + 0x50;
  return code;
}

// The system's reason for a failure in words; a full disk in ours.
std::string FailureText(SystemError code) {
  // A full disk gives the shared kNoSpaceLeft text, so callers see the same words on every
  // platform.
  if (IsNoSpaceError(code)) return kNoSpaceLeft;
#if defined(_WIN32)
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0,
                     nullptr);
  std::string reason;
  if (length > 0 && text != nullptr) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    reason.resize(static_cast<size_t>(bytes > 0 ? bytes : 0));
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), reason.data(), bytes, nullptr, nullptr);
  }
  LocalFree(text);
  // System messages end in a line break and a full stop. Both are stripped so the reason can sit
  // inside a longer sentence.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.' ||
                             reason.back() == ' '))
    reason.pop_back();
  // The numeric fallback is used when FormatMessageW gave nothing or the conversion failed.
  if (reason.empty()) reason = "Windows error " + std::to_string(code);
#else
  std::string reason = std::strerror(code);
#endif
  // Ours continue a sentence.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' && (reason.size() < 2 || reason[1] < 'A' || reason[1] > 'Z'))
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

// Keeps the separator: "out/img.png" gives "out/". A name without a separator gives an empty
// string, so a name built on it lands in the current folder.
std::string FolderPart(const std::string& name) {
  const size_t separator = name.find_last_of(KAVRI_FOLDER_SEPARATORS);
  return separator == std::string::npos ? std::string() : name.substr(0, separator + 1);
}

// ---- Files being written, for RemovePendingHostFiles ----
// Fixed slots, so that a signal handler reads them without allocating; a
// name that does not fit is not registered.

constexpr size_t kPendingSlots = 16;
// The capacity counts the terminating null, so a name fits only when it is shorter than 2048
// characters.
constexpr size_t kPendingNameCapacity = 2048;
struct PendingSlot {
  volatile std::sig_atomic_t used = 0;
  NativeChar name[kPendingNameCapacity];
};
// A slot's name is meaningful only while used is nonzero. Registering writes the name first and
// then sets used.
PendingSlot gPending[kPendingSlots];

void RemoveNative(const NativeChar* name) noexcept {
#if defined(_WIN32)
  DeleteFileW(name);
#else
  unlink(name);
#endif
}

}  // namespace

void RegisterPendingHostFile(const std::string& name) {
  const NativeString native = NativeName(name);
  // `>=` leaves room for the terminator, which is copied with the name.
  if (native.size() >= kPendingNameCapacity) return;
  // When all 16 slots are in use, the name is silently left unregistered.
  for (PendingSlot& slot : gPending) {
    if (slot.used) continue;
    std::copy(native.c_str(), native.c_str() + native.size() + 1, slot.name);
    slot.used = 1;
    return;
  }
}

// Only the first matching slot is cleared, so a name registered twice needs two calls.
void UnregisterPendingHostFile(const std::string& name) {
  const NativeString native = NativeName(name);
  for (PendingSlot& slot : gPending) {
    if (slot.used && native == slot.name) {
      slot.used = 0;
      return;
    }
  }
}

// Calls only the native delete and touches only fixed slots, with no allocation or string
// building. Each slot is freed after its file is removed.
void RemovePendingHostFiles() noexcept {
  for (PendingSlot& slot : gPending) {
    if (!slot.used) continue;
    RemoveNative(slot.name);
    slot.used = 0;
  }
}

// ---- Writing whole files ----

struct HostFileOutput::Open {
  // Empty when no temporary was made; Abandon then removes nothing.
  std::string temporary;
#if defined(_WIN32)
  HANDLE handle = INVALID_HANDLE_VALUE;
#else
  int descriptor = -1;
#endif
  // Encoders give their bytes a few dozen at a time: they go to the file in
  // large pieces (or one by one where no buffer could be had).
  std::unique_ptr<char[]> buffer;
  // The count of bytes waiting in buffer. Flush sets it to zero before writing.
  size_t used = 0;
};

namespace {

// 262144 bytes; a piece that would overflow the buffer is written straight to the file.
constexpr size_t kWriteBuffer = size_t{1} << 18;

// Makes a new file of that name, failing where one exists.
bool CreateNew(const std::string& name, HostFileOutput::Open& open, SystemError& code) {
#if defined(_WIN32)
  // CREATE_NEW, like O_EXCL below, fails when the name exists, so another process's file is never
  // opened or truncated.
  open.handle = CreateFileW(WideFileName(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (open.handle != INVALID_HANDLE_VALUE) return true;
  code = GetLastError();
#else
  open.descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (open.descriptor >= 0) return true;
  code = errno;
#endif
  return false;
}

bool AlreadyExists(SystemError code) {
#if defined(_WIN32)
  return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
#else
  return code == EEXIST;
#endif
}

// Makes a temporary file beside name; its name goes into open.temporary.
bool CreateTemporary(const std::string& name, HostFileOutput::Open& open, SystemError& code) {
  // Another process's file may have the name chosen: take the next.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The counter in TemporaryNameBeside gives a fresh name on each attempt. The name is
    // registered before the file exists, so an interrupt just after creation still finds it.
    open.temporary = TemporaryNameBeside(name);
    RegisterPendingHostFile(open.temporary);
    if (CreateNew(open.temporary, open, code)) return true;
    UnregisterPendingHostFile(open.temporary);
    // Only a name clash is retried. Any other error, or 100 clashes, ends the loop with that error
    // in code.
    if (!AlreadyExists(code)) break;
  }
  open.temporary.clear();
  return false;
}

bool WriteAll(HostFileOutput::Open& open, const char* bytes, size_t size, SystemError& code) {
  while (size > 0) {
#if defined(_WIN32)
    // WriteFile takes a DWORD length, so larger writes go in pieces of at most 1 GiB.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(size, DWORD{1} << 30));
    DWORD written = 0;
    if (!WriteFile(open.handle, bytes, piece, &written, nullptr)) {
      code = GetLastError();
      return false;
    }
    // A successful write of zero bytes is taken as a full disk, which also keeps the loop from
    // spinning.
    if (written == 0) {
      code = ERROR_DISK_FULL;
      return false;
    }
#else
    const ssize_t written = ::write(open.descriptor, bytes, size);
    if (written < 0) {
      // An interrupted write is retried with the same bytes.
      if (errno == EINTR) continue;
      code = errno;
      return false;
    }
    if (written == 0) {
      code = ENOSPC;
      return false;
    }
#endif
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool Flush(HostFileOutput::Open& open, SystemError& code) {
  const size_t used = open.used;
  // used is zeroed first. On failure the caller abandons the file, so the lost bytes are never
  // needed again.
  open.used = 0;
  return WriteAll(open, open.buffer.get(), used, code);
}

// Closes the temporary file; whether it closed without error.
bool CloseNative(HostFileOutput::Open& open, SystemError& code) {
#if defined(_WIN32)
  if (open.handle == INVALID_HANDLE_VALUE) return true;
  const bool closed = CloseHandle(open.handle) != 0;
  if (!closed) code = GetLastError();
  open.handle = INVALID_HANDLE_VALUE;
#else
  if (open.descriptor < 0) return true;
  // The data may meet the full disk only now.
  const bool closed = ::close(open.descriptor) == 0 || errno == EINTR;
  if (!closed) code = errno;
  open.descriptor = -1;
#endif
  return closed;
}

void Fail(HostFileOutput& output, SystemError code) {
  output.failed = true;
  output.error = FailureText(code);
}

// Closes and removes the temporary file, if one was made.
void Abandon(HostFileOutput& output) {
  // Nothing is done when no temporary is open. Close errors are ignored because the file is
  // removed anyway.
  if (!output.open) return;
  SystemError ignored = 0;
  CloseNative(*output.open, ignored);
  if (!output.open->temporary.empty()) {
    RemoveHostFile(output.open->temporary);
    UnregisterPendingHostFile(output.open->temporary);
  }
  output.open.reset();
}

}  // namespace

HostFileOutput::HostFileOutput() = default;

// An output that was never closed loses its temporary file, and the target keeps its old contents.
HostFileOutput::~HostFileOutput() { Abandon(*this); }

void AppendToHostFile(HostFileOutput& output, const void* bytes, size_t size) {
  // After the first failure every later piece is dropped, so error keeps the first reason.
  if (output.failed) return;
  SystemError code = 0;
  // The first call makes the temporary file, even for zero bytes. That is how WriteHostFile
  // creates empty files.
  if (!output.open) {
    output.open = std::make_unique<HostFileOutput::Open>();
    if (!CreateTemporary(output.name, *output.open, code)) {
      output.open.reset();
      Fail(output, code);
      return;
    }
    // A null buffer leaves every later piece to be written straight to the file.
    output.open->buffer.reset(new (std::nothrow) char[kWriteBuffer]);
  }
  HostFileOutput::Open& open = *output.open;
  const auto* piece = static_cast<const char*>(bytes);
  // Example: with 262000 bytes waiting, a 200-byte piece would reach 262200, past 262144. The
  // 262000 bytes are flushed and the 200 are written directly, not buffered.
  if (open.buffer && open.used + size <= kWriteBuffer) {
    std::memcpy(open.buffer.get() + open.used, piece, size);
    open.used += size;
    return;
  }
  if ((open.used > 0 && !Flush(open, code)) || !WriteAll(open, piece, size, code)) {
    Fail(output, code);
    Abandon(output);
  }
}

bool CloseHostFile(HostFileOutput& output) {
  // Without a temporary there is nothing to rename. The target is untouched, and the result is
  // true unless an earlier step failed.
  if (!output.open) return !output.failed;
  HostFileOutput::Open& open = *output.open;
  SystemError code = 0;
  if (!output.failed && ((open.used > 0 && !Flush(open, code)) || !CloseNative(open, code))) Fail(output, code);
  // failed may also have been set by the caller, for example when an encoder rejected the image.
  if (output.failed) {
    Abandon(output);
    return false;
  }
  std::string error;
  // On a rename failure the temporary is still present, so Abandon removes it.
  if (!ReplaceHostFile(open.temporary, output.name, error)) {
    output.failed = true;
    output.error = error;
    Abandon(output);
    return false;
  }
  // Unregistered only after the rename: the temporary's name now belongs to the target and must
  // not be deleted.
  UnregisterPendingHostFile(open.temporary);
  output.open.reset();
  return true;
}

std::string TemporaryNameBeside(const std::string& name) {
  static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
  const unsigned long process = GetCurrentProcessId();
#else
  const unsigned long process = static_cast<unsigned long>(getpid());
#endif
  // Short, whatever the name's length, so that it fits where the name does.
  return FolderPart(name) + ".kavri-" + std::to_string(process) + "-" + std::to_string(counter++) + ".tmp";
}

bool ReplaceHostFile(const std::string& from, const std::string& to, std::string& error) {
#if defined(_WIN32)
  if (MoveFileExW(WideFileName(from).c_str(), WideFileName(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  error = FailureText(GetLastError());
#else
  // std::rename is used on POSIX systems, where it replaces an existing target.
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error = FailureText(errno);
#endif
  return false;
}

void RemoveHostFile(const std::string& name) { RemoveNative(NativeName(name).c_str()); }

bool CanWriteBeside(const std::string& name, std::string& error) {
  HostFileOutput::Open open;
  SystemError code = 0;
  if (!CreateTemporary(name, open, code)) {
    error = FailureText(code);
    return false;
  }
  // The close result is ignored: the probe only needed the file to be creatable.
  CloseNative(open, code);
  RemoveHostFile(open.temporary);
  UnregisterPendingHostFile(open.temporary);
  return true;
}

std::filesystem::path HostPath(const std::string& name) {
#if defined(_WIN32)
  return std::filesystem::path(WideFileName(name));
#else
  return std::filesystem::path(name);
#endif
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
  std::FILE* file = OpenHostFile(name);
  if (file == nullptr) {
    // errno is taken from the failed fopen.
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
  // fread returning zero can mean the end of the file or an error; ferror tells them apart.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) error = "cannot read the file";
  return !failed;
}

bool OpenHostFileInput(const std::string& name, HostFileInput& input) {
  input.file = OpenHostFile(name);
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
  // Zero stands for an unknown size: fstat failed or reported nothing positive.
  input.size = known && status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
  return true;
}

size_t ReadHostFileInput(HostFileInput& input, void* bytes, size_t size) {
  if (input.file == nullptr) return 0;
  const size_t count = std::fread(bytes, 1, size, input.file);
  // A short count at the end of the file leaves error untouched.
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
    // The second byte must be a continuation byte (10xxxxxx) for the pair to be decoded.
    const bool continued = i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80;
    // Two-byte sequences hold every letter folded here; anything else is kept.
    if (lead >= 0xC2 && lead < 0xE0 && continued) {
      const uint32_t code = LowerCase((lead & 0x1Fu) << 6 | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu));
      // LowerCase never returns a code of 0x800 or more from this range, so the folded letter
      // still fits in two bytes.
      folded += static_cast<char>(0xC0 | code >> 6);
      folded += static_cast<char>(0x80 | (code & 0x3F));
      i += 2;
    } else {
      // Only ASCII bytes are lowered. Other bytes, including leads of longer sequences and stray
      // continuations, are copied as they are.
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
    // Example: "a/bcd/" has components of 1, 3 and 0 bytes, so the result is 3. An empty name
    // gives 0.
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
  // A name that already exists is kept as it is. An error from exists counts as missing, and the
  // folder is then searched.
  if (fs::exists(name, error)) return name;
  const size_t separator = name.find_last_of(KAVRI_FOLDER_SEPARATORS);
  const std::string folder = separator == std::string::npos ? std::string() : name.substr(0, separator + 1);
  const std::string key = FoldedFileName(name.substr(folder.size()));
  // Only the last component is compared, and the folder part is kept as written. A directory error
  // stops the scan, and the first match in iteration order wins.
  for (fs::directory_iterator entry(folder.empty() ? "." : folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string leaf = entry->path().filename().string();
    if (FoldedFileName(leaf) == key) return folder + leaf;
  }
  return name;
#endif
}

}  // namespace refhost
