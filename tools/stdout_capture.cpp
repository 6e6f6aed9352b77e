/*
 * Sends the process's standard output descriptor itself, not only the stdio buffer, into a scratch
 * file or the null device. The constructor opens the target, keeps a duplicate of the old
 * descriptor and points stdout's descriptor at the target. Mark reads the shared file offset, and
 * Finish restores the descriptor, then reads the scratch file back and deletes it. Each step
 * flushes stdout first, so buffered text lands on the side it was written for.
 */
#include "tools/stdout_capture.h"

#include <random>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kavri_tools {

namespace {

#if defined(_WIN32)
constexpr const char* kNullDevice = "NUL";
int Fileno(FILE* f) { return _fileno(f); }
int Dup(int fd) { return _dup(fd); }
int Dup2(int from, int to) { return _dup2(from, to); }
void Close(int fd) { _close(fd); }
int64_t Tell(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }
#else
constexpr const char* kNullDevice = "/dev/null";
int Fileno(FILE* f) { return fileno(f); }
int Dup(int fd) { return dup(fd); }
int Dup2(int from, int to) { return dup2(from, to); }
void Close(int fd) { close(fd); }
int64_t Tell(int fd) { return lseek(fd, 0, SEEK_CUR); }
#endif

// Two random_device draws make the name; an empty path means no temp folder, and the constructor
// then leaves output uncaptured.
std::filesystem::path ScratchPath() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return {};
  std::random_device random;
  return folder / ("kavri-stdout-" + std::to_string(random()) + std::to_string(random()) + ".txt");
}

}  // namespace

StdoutCapture::StdoutCapture(Into into) {
  if (into == Into::ScratchFile) {
    path_ = ScratchPath();
    if (path_.empty()) return;
    target_ = std::fopen(path_.string().c_str(), "w+b");
  } else {
    target_ = std::fopen(kNullDevice, "wb");
  }
  if (target_ == nullptr) return;
  // Without this flush, text buffered before the capture would be written into the scratch file.
  std::fflush(stdout);
  saved_ = Dup(Fileno(stdout));
  if (saved_ >= 0 && Dup2(Fileno(target_), Fileno(stdout)) >= 0) return;
  // If either dup fails, everything is undone and target_ stays null, so Mark and Finish do
  // nothing.
  if (saved_ >= 0) Close(saved_);
  saved_ = -1;
  std::fclose(target_);
  target_ = nullptr;
  std::error_code error;
  if (!path_.empty()) std::filesystem::remove(path_, error);
}

StdoutCapture::~StdoutCapture() { Finish(); }

uint64_t StdoutCapture::Mark() {
  if (target_ == nullptr || path_.empty()) return 0;
  std::fflush(stdout);
  // Both descriptors share one offset, so after "ab\n" is written this reads 3.
  const int64_t at = Tell(Fileno(stdout));
  return at > 0 ? static_cast<uint64_t>(at) : 0;
}

std::string StdoutCapture::Finish() {
  std::string text;
  if (target_ == nullptr) return text;
  std::fflush(stdout);
  // Output is restored before the file is read.
  Dup2(saved_, Fileno(stdout));
  Close(saved_);
  saved_ = -1;
  if (!path_.empty()) {
    // The shared offset sits at the end of the text, so reading without a rewind would return
    // nothing.
    std::rewind(target_);
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, target_)) > 0) text.append(buffer, count);
  }
  std::fclose(target_);
  target_ = nullptr;
  std::error_code error;
  if (!path_.empty()) std::filesystem::remove(path_, error);
  return text;
}

}  // namespace kavri_tools
