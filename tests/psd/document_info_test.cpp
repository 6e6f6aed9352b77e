/*
 * Writes PSD byte images to scratch files and reads them back through NativeFile and
 * ReadDocumentInfo, as the loader does, while capturing standard output to check each diagnostic
 * exactly. The cases cover rejected headers (version, reserved bytes, signature, a two-byte file
 * and an empty one), section extents worked out from a minimal file and from one with sized
 * sections, and real corpus headers. A version-2 .psb is declined with the version message.
 * ReadHeader copies the DocumentInfo before releasing it.
 */
#include <gtest/gtest.h>

#include "psd/document_info.h"
#include "psd/native_file.h"
#include "tests/support/psd_bytes.h"
#include "tests/support/test_files.h"
#include "tools/text.h"

namespace {

using kavri_test::ByteWriter;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Holds a copy of the parsed header, whether ReadDocumentInfo returned one, and everything it
// printed.
struct ReadResult {
  psd::DocumentInfo info;
  bool valid;
  std::string output;
};

// Through a real file, as the loader reads it.
ReadResult ReadHeader(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = kavri_test::WriteScratchFile(name, bytes);
  psd::MallocAllocator allocator;
  psd::NativeFile file(&allocator);
  // EXPECT rather than ASSERT: a failed open still runs ReadDocumentInfo, so its messages are
  // captured too.
  EXPECT_TRUE(file.OpenForRead(kavri_tools::WidePath(path).c_str()));
  CaptureStdout();
  psd::DocumentInfo* info = psd::ReadDocumentInfo(&file, &allocator);
  // The struct is copied before ReleaseDocumentInfo frees the original.
  ReadResult result{{}, info != nullptr, GetCapturedStdout()};
  if (info != nullptr) result.info = *info;
  psd::ReleaseDocumentInfo(info, &allocator);
  file.Close();
  return result;
}

struct RejectCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* message;
};

TEST(ReadDocumentInfo, RejectsBadHeadersWithTheirMessage) {
  // A two-byte file gets exactly this message and no read message, since ReadAt succeeds across
  // the end of a file; only a read starting at or past the end fails.
  const std::string signature = "\n***ERROR*** [PsdExtract] File seems to be corrupt, signature does not match \"8BPS\".";
  std::vector<uint8_t> version2 = kavri_test::MinimalPsd();
  // Byte 5 is the low byte of the big-endian version at bytes 4 and 5, byte 11 is the last
  // reserved byte (6 to 11), and byte 3 is the last signature byte.
  version2[5] = 2;
  std::vector<uint8_t> reserved = kavri_test::MinimalPsd();
  reserved[11] = 1;
  std::vector<uint8_t> wrongSignature = kavri_test::MinimalPsd();
  wrongSignature[3] = 'B';
  const RejectCase cases[] = {
      {"version2.psd", version2, "\n***ERROR*** [PsdExtract] File seems to be corrupt, version does not match 1."},
      {"reserved.psd", reserved, "\n***ERROR*** [PsdExtract] File seems to be corrupt, reserved bytes are not zero."},
      {"signature.psd", wrongSignature, signature.c_str()},
      {"two-bytes.psd", {'8', 'B'}, signature.c_str()},
  };
  for (const RejectCase& c : cases) {
    const ReadResult result = ReadHeader(c.name, c.bytes);
    EXPECT_FALSE(result.valid) << c.name;
    EXPECT_EQ(result.output, c.message) << c.name;
  }
  // An empty file: a read message first, then the signature's.
  const ReadResult empty = ReadHeader("empty.psd", {});
  EXPECT_FALSE(empty.valid);
  EXPECT_EQ(empty.output.rfind("\n***ERROR*** [NativeFile] ", 0), 0u) << empty.output;
  EXPECT_NE(empty.output.find(signature), std::string::npos) << empty.output;
}

TEST(ReadDocumentInfo, MinimalFileHasEmptySectionsInARow) {
  // Each extent's offset points past its 4-byte length field: the 26-byte header ends at 26, color
  // data starts at 30, resources at 34, and the layer section at 38. The image data has no length
  // field, so it also starts at 38, with length 0 because the file ends there.
  const ReadResult result = ReadHeader("minimal.psd", kavri_test::MinimalPsd(7, 5));
  ASSERT_TRUE(result.valid);
  EXPECT_EQ(result.output, "");
  const psd::DocumentInfo& d = result.info;
  EXPECT_EQ(d.width, 7u);  // stored after the height
  EXPECT_EQ(d.height, 5u);
  EXPECT_EQ(d.channelCount, 3u);
  EXPECT_EQ(d.depth, 8u);
  EXPECT_EQ(d.colorMode, 3u);
  EXPECT_EQ(d.colorModeDataExtent.offset, 30u);
  EXPECT_EQ(d.colorModeDataExtent.length, 0u);
  EXPECT_EQ(d.imageResourcesExtent.offset, 34u);
  EXPECT_EQ(d.layerMaskExtent.offset, 38u);
  EXPECT_EQ(d.imageDataExtent.offset, 38u);
  EXPECT_EQ(d.imageDataExtent.length, 0u);
}

TEST(ReadDocumentInfo, SectionsFollowTheirLengths) {
  // Trace: 26 + 4 + 768 = 798, plus 4 gives 802 for resources; 802 + 10 + 4 = 816 for the layer
  // section; 816 + 6 = 822 for image data, whose length is the 25 bytes left in the file.
  ByteWriter w = kavri_test::PsdHeader(1000, 200, 4, 16, 1);
  w.U32(768).Zeros(768).U32(10).Zeros(10).U32(6).Zeros(6).Zeros(25);
  const ReadResult result = ReadHeader("sections.psd", w.bytes);
  ASSERT_TRUE(result.valid);
  const psd::DocumentInfo& d = result.info;
  EXPECT_EQ(d.width, 1000u);
  EXPECT_EQ(d.height, 200u);
  EXPECT_EQ(d.channelCount, 4u);
  EXPECT_EQ(d.depth, 16u);
  EXPECT_EQ(d.colorMode, 1u);
  EXPECT_EQ(d.colorModeDataExtent.length, 768u);
  EXPECT_EQ(d.imageResourcesExtent.offset, 802u);
  EXPECT_EQ(d.imageResourcesExtent.length, 10u);
  EXPECT_EQ(d.layerMaskExtent.offset, 816u);
  EXPECT_EQ(d.layerMaskExtent.length, 6u);
  EXPECT_EQ(d.imageDataExtent.offset, 822u);
  EXPECT_EQ(d.imageDataExtent.length, 25u);
}

TEST(ReadDocumentInfo, ReadsEveryCorpusHeaderOfVersionOne) {
  // Version-one files at three depths are all accepted; the .psb below is declined with the
  // version message.
  for (const char* name : {"psdtools__2layers.psd", "imagemagick__rgb16_zip.psd", "psdtools__32bit5x5.psd"}) {
    const std::string path = kavri_test::CorpusFolder() + name;
    psd::MallocAllocator allocator;
    psd::NativeFile file(&allocator);
    ASSERT_TRUE(file.OpenForRead(kavri_tools::WidePath(path).c_str())) << path;
    psd::DocumentInfo* info = psd::ReadDocumentInfo(&file, &allocator);
    EXPECT_NE(info, nullptr) << name;
    psd::ReleaseDocumentInfo(info, &allocator);
    file.Close();
  }
  psd::MallocAllocator allocator;
  psd::NativeFile file(&allocator);
  ASSERT_TRUE(file.OpenForRead(kavri_tools::WidePath(kavri_test::CorpusFolder() + "psdtools__16bit5x5.psb").c_str()));
  CaptureStdout();
  EXPECT_EQ(psd::ReadDocumentInfo(&file, &allocator), nullptr);
  EXPECT_EQ(GetCapturedStdout(), "\n***ERROR*** [PsdExtract] File seems to be corrupt, version does not match 1.");
  file.Close();
}

}  // namespace
