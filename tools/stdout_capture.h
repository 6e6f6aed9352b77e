// Standard output, where the reader prints its diagnostic lines, sent
// elsewhere for a while: to a scratch file whose text the caller takes, or to
// the null device.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace kavri_tools {

class StdoutCapture {
 public:
  enum class Into { ScratchFile, NullDevice };

  // From here until Finish (or the end of the object) standard output goes
  // into the scratch file or the null device; where that cannot be opened,
  // the lines stay on standard output.
  explicit StdoutCapture(Into into = Into::ScratchFile);
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // How much has been captured so far: the place where the next line will
  // begin in Finish's text (0 for the null device).
  uint64_t Mark();
  // Restores standard output and returns what the scratch file took (nothing
  // from the null device, or after an earlier Finish).
  std::string Finish();

 private:
  std::filesystem::path path_;  // empty for the null device
  FILE* target_ = nullptr;
  int saved_ = -1;
};

}  // namespace kavri_tools
