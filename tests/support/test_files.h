// Files for tests: a scratch folder, writing bytes, and where the corpus lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kavri_test {

// A fresh folder for this test program's files, with a trailing separator.
std::string ScratchFolder();

// An empty folder ScratchFolder() + name, with a trailing separator.
std::string FreshScratchFolder(const std::string& name);

// Writes bytes to ScratchFolder() + name and returns the full path.
std::string WriteScratchFile(const std::string& name, const std::vector<uint8_t>& bytes);

std::vector<uint8_t> ReadWholeFile(const std::string& path);

// The folder of PSD files made by other tools, with a trailing separator.
std::string CorpusFolder();

// The folder of the programs and plug-in modules of this build.
std::string ProgramFolder();

// Whether the tools that write test data (psd-tools, ImageMagick, the glTF
// validator) must be there: the test command, which installs them, says so.
inline bool TestToolsRequired() { return std::getenv("KAVRI_REQUIRE_TEST_TOOLS") != nullptr; }

}  // namespace kavri_test

// A test whose outside tool left no data: a failure under the test command,
// a skip for someone who has not installed the tools.
#define KAVRI_MISSING_TOOL(message)                 \
  do {                                              \
    if (kavri_test::TestToolsRequired()) {          \
      FAIL() << message;                            \
    } else {                                        \
      GTEST_SKIP() << message << " (skipped)";      \
    }                                               \
  } while (0)
