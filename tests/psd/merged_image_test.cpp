// The merged image reader against psd-tools: documents it writes at test time
// in every compression at 8, 16 and 32 bits, and every corpus file it reads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "psd/merged_image.h"
#include "psd/native_file.h"
#include "tests/support/memory_file.h"
#include "tests/support/psd_bytes.h"
#include "tests/support/test_files.h"
#include "tools/text.h"

namespace {

using nlohmann::json;

TEST(MergedImage, MatchesPsdTools) {
  // Written by psd-tools for this run (the channel_oracle_files_written test).
  const std::string folder = std::string(KAVRI_CHANNEL_ORACLE_DIR) + "/merged";
  std::ifstream in(folder + "/index.json");
  if (!in) KAVRI_MISSING_TOOL("psd-tools wrote no oracle files");
  const json index = json::parse(in);
  int compressions[4] = {};
  for (const json& entry : index) {
    const std::string name = entry["name"];
    psd::MallocAllocator allocator;
    psd::NativeFile file(&allocator);
    ASSERT_TRUE(file.OpenForRead(kavri_tools::WidePath(entry["path"].get<std::string>()).c_str())) << name;
    psd::DocumentInfo* document = psd::ReadDocumentInfo(&file, &allocator);
    ASSERT_NE(document, nullptr) << name;
    testing::internal::CaptureStdout();
    psd::MergedImage* image = psd::LoadMergedImage(document, &file, &allocator);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << name;
    ASSERT_NE(image, nullptr) << name;
    EXPECT_EQ(image->compression, entry["compression"].get<int>()) << name;
    ASSERT_EQ(image->channelCount, entry["channels"].get<uint32_t>()) << name;
    ++compressions[image->compression];
    for (uint32_t k = 0; k < image->channelCount; ++k) {
      const std::vector<uint8_t> expected = kavri_test::ReadWholeFile(folder + "/" + name + ".ch" + std::to_string(k));
      ASSERT_NE(image->planes[k], nullptr) << name << " channel " << k;
      EXPECT_TRUE(image->decodedWhole[k]) << name << " channel " << k;
      const auto* plane = static_cast<const uint8_t*>(image->planes[k]);
      EXPECT_EQ(std::vector<uint8_t>(plane, plane + expected.size()), expected) << name << " channel " << k;
    }
    psd::ReleaseMergedImage(image, &allocator);
    EXPECT_EQ(image, nullptr);
    psd::ReleaseDocumentInfo(document, &allocator);
    file.Close();
  }
  for (int code = 0; code < 4; ++code) EXPECT_GE(compressions[code], 3) << "compression " << code;
}

// Each channel tells whether it decoded whole: PackBits that break off in one
// channel leave the others whole; raw data the file ends inside leaves the
// channels it ends in or before not whole. The planes that broke off are kept.
TEST(MergedImage, EachChannelSaysWhetherItDecodedWhole) {
  const struct {
    const char* what;
    std::vector<uint8_t> imageData;
    std::vector<bool> whole;
  } cases[] = {
      // Four pixels a row, one row: channel 1's literal breaks off after two of its four bytes.
      {"PackBits", kavri_test::ByteWriter().U16(1).U16(5).U16(3).U16(5).U8(3).Raw({1, 2, 3, 4}).U8(3).Raw({5, 6})
                       .U8(3).Raw({7, 8, 9, 10}).bytes,
       {true, false, true}},
      {"raw", kavri_test::ByteWriter().U16(0).Raw({1, 2, 3, 4, 5, 6}).bytes, {true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    psd::MallocAllocator allocator;
    kavri_test::ByteWriter bytes = kavri_test::PsdHeader(4, 1);
    bytes.U32(0).U32(0).U32(0).Raw(c.imageData);
    kavri_test::MemoryFile file(&allocator, bytes.bytes);
    psd::DocumentInfo* document = psd::ReadDocumentInfo(&file, &allocator);
    testing::internal::CaptureStdout();
    psd::MergedImage* image = psd::LoadMergedImage(document, &file, &allocator);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(image, nullptr);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(image->decodedWhole[k], c.whole[k]) << k;
    ASSERT_NE(image->planes[1], nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(image->planes[1])[0], 5);
    psd::ReleaseMergedImage(image, &allocator);
    psd::ReleaseDocumentInfo(document, &allocator);
  }
}

TEST(MergedImage, NoImageDataAndUnknownCodes) {
  psd::MallocAllocator allocator;
  {
    kavri_test::MemoryFile file(&allocator, kavri_test::MinimalPsd());
    psd::DocumentInfo* document = psd::ReadDocumentInfo(&file, &allocator);
    EXPECT_EQ(psd::LoadMergedImage(document, &file, &allocator), nullptr);
    psd::ReleaseDocumentInfo(document, &allocator);
  }
  {
    kavri_test::ByteWriter bytes;
    bytes.Raw(kavri_test::MinimalPsd()).U16(9).Zeros(24);
    kavri_test::MemoryFile file(&allocator, bytes.bytes);
    psd::DocumentInfo* document = psd::ReadDocumentInfo(&file, &allocator);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psd::LoadMergedImage(document, &file, &allocator), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n***ERROR*** [PsdExtract] Unsupported compression type 9 of the merged image.");
    psd::ReleaseDocumentInfo(document, &allocator);
  }
}

}  // namespace
