// Names the plug-in passes reach the Windows file API as UTF-8 or, where the
// bytes are not UTF-8, each byte as its Latin-1 character: "\xC9t\xE9" (a
// name stored in Latin-1) is the file "Été".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refhost/host_files.h"
#include "tests/support/test_files.h"

namespace {

#if defined(_WIN32)
TEST(HostFiles, NamesThatAreNotUtf8AreLatin1) {
  const std::string folder = kavri_test::FreshScratchFolder("latin1");
  const std::vector<uint8_t> bytes = {1, 2, 3};
  std::string error;
  ASSERT_TRUE(refhost::WriteHostFile(folder + "\xC9t\xE9.bin", bytes, error)) << error;
  std::vector<uint8_t> read;
  ASSERT_TRUE(refhost::ReadHostFile(folder + "\xC3\x89t\xC3\xA9.bin", read, error)) << error;
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(refhost::WideFileName("\xC9t\xE9"), L"\u00C9t\u00E9");
}
#endif

}  // namespace
