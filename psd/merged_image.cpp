/*
 * Decodes the document's merged image into one plane per channel. LoadMergedImage checks its
 * inputs, reads the compression code at the start of the image data, allocates the image record
 * with its planes and decodedWhole arrays cleared to null and false, then hands the cursor to the
 * one loader the code selects. Each loader fills the planes in channel order and passes every
 * channel it reaches through Tell, which records the verdict and tells the observer.
 * ReleaseMergedImage gives back the planes, both arrays and the record with the same allocator.
 */
#include "psd/merged_image.h"

#include <cstring>

#include "psd/channel_decoding.h"
#include "psd/channel_decoding_internal.h"
#include "psd/diagnostics.h"
#include "psd/file_cursor.h"

namespace psd {

namespace {

// Gives the channel its verdict and tells the observer. The image data has no
// record of its own to hold the data to: the file's end is its only bound.
void Tell(const DecodeObserver* observer, MergedImage& image, uint32_t channel, DecodeOutcome& outcome) {
  const void* plane = image.planes[channel];
  // A channel with no bytes to decode counts as whole. The bound passed on is UINT64_MAX, since
  // nothing limits the data but the file's end.
  outcome.whole = outcome.planeBytes == 0 || DecodedWhole(outcome, plane, UINT64_MAX);
  image.decodedWhole[channel] = outcome.whole;
  if (observer != nullptr) observer->channelDecoded(observer->context, channel, outcome, plane);
}

// Reads each channel uncompressed, in turn, from the one cursor, with code 0 and no compressed
// size.
void LoadRaw(FileCursor& cursor, Allocator* allocator, MergedImage& image, const DecodeObserver* observer) {
  for (uint32_t k = 0; k < image.channelCount; ++k) {
    DecodeOutcome outcome;
    image.planes[k] = ReadPlane(cursor, allocator, 0, image.depth, image.width, image.height, 0, &outcome);
    Tell(observer, image, k, outcome);
  }
}

void LoadRle(FileCursor& cursor, Allocator* allocator, MergedImage& image, const DecodeObserver* observer) {
  // With no rows or no channels, nothing is read and no channel is told, so every plane stays null
  // and every decodedWhole stays false.
  if (image.height == 0 || image.channelCount == 0) return;
  auto* sums = static_cast<uint64_t*>(allocator->AllocateBlock(uint64_t{image.channelCount} * sizeof(uint64_t), 8));
  // If the sums cannot be allocated, no channel is decoded or told.
  if (!AssertNotNull(sums)) return;
  // Every channel's row counts come first; a channel is told of those the file lacked.
  const uint64_t countBytes = uint64_t{2} * image.height;
  const uint64_t countsGiven = detail::SumRowCounts(cursor, image.height, image.channelCount, sums);
  for (uint32_t k = 0; k < image.channelCount; ++k) {
    DecodeOutcome outcome;
    outcome.planeBytes = uint64_t{image.width} * image.height * (image.depth / 8);
    const uint64_t before = countBytes * k;
    // countsGiven is in bytes across all channels. With height 100, three channels and 450 bytes
    // given, channel 1 has 250 of its 200 bytes and misses none, while channel 2 has 50 and misses
    // 150.
    const uint64_t given = countsGiven <= before ? 0 : countsGiven - before;
    // Each channel is charged its own full block of row counts as read.
    outcome.bytesRead = countBytes;
    outcome.bytesMissing = given >= countBytes ? 0 : countBytes - given;
    // A channel whose counts sum to 0 gets no plane, but it is still told.
    if (sums[k] != 0) {
      image.planes[k] =
          detail::DecodeRleStream(cursor, allocator, image.width, image.height, image.depth / 8, sums[k], &outcome);
    }
    Tell(observer, image, k, outcome);
  }
  allocator->ReleaseBlock(sums);
}

// One stream holds all channels, one after the other, as a plane of
// width × (height · channels) samples; each channel is then copied out to a
// plane of its own so that every plane is a separate aligned block.
void LoadZip(FileCursor& cursor, Allocator* allocator, MergedImage& image, uint16_t code,
             const DecodeObserver* observer) {
  // All channels are decoded as one plane of height × channels rows: 1000 rows and 4 channels give
  // 4000.
  const uint64_t rows = uint64_t{image.height} * image.channelCount;
  // ReadPlane takes its row count as 32 bits. A larger count returns with no plane and no channel
  // told.
  if (rows > UINT32_MAX) {
    ReportAssert("The merged image has %llu rows, more than 32 bits can count.", static_cast<unsigned long long>(rows));
    return;
  }
  const uint64_t left = detail::BytesLeftInFile(cursor);
  // The stream may run to the file's end, so everything left is offered, capped at UINT32_MAX.
  const uint32_t compressedSize = left < UINT32_MAX ? static_cast<uint32_t>(left) : UINT32_MAX;
  DecodeOutcome stream;
  auto* all = static_cast<uint8_t*>(ReadPlane(cursor, allocator, code, image.depth, image.width,
                                              static_cast<uint32_t>(rows), compressedSize, &stream));
  const uint64_t planeBytes = uint64_t{image.width} * image.height * (image.depth / 8);
  for (uint32_t k = 0; k < image.channelCount; ++k) {
    // Each channel's share of the one stream.
    DecodeOutcome outcome;
    outcome.planeBytes = planeBytes;
    // The stream's read and missing bytes are charged to channel 0 alone, so a sum over the
    // channels counts them once.
    outcome.bytesRead = k == 0 ? stream.bytesRead : 0;
    outcome.bytesMissing = k == 0 ? stream.bytesMissing : 0;
    outcome.malformed = stream.malformed;
    const uint64_t before = planeBytes * k;
    // Decoded bytes are split in channel order. With planeBytes 1000 and 2500 bytes decoded,
    // channels 0 to 3 get 1000, 1000, 500 and 0.
    const uint64_t decoded = stream.decodedBytes <= before ? 0 : stream.decodedBytes - before;
    outcome.decodedBytes = decoded < planeBytes ? decoded : planeBytes;
    void* plane = all != nullptr ? allocator->AllocateBlock(planeBytes, 16) : nullptr;
    // When the copy cannot be allocated, the channel keeps a null plane but is still told.
    if (all != nullptr && AssertNotNull(plane)) {
      std::memcpy(plane, all + planeBytes * k, static_cast<size_t>(planeBytes));
      image.planes[k] = plane;
    }
    Tell(observer, image, k, outcome);
  }
  allocator->ReleaseBlock(all);
}

}  // namespace

MergedImage* LoadMergedImage(const DocumentInfo* document, File* file, Allocator* allocator,
                             const DecodeObserver* observer) {
  const bool documentOk = AssertNotNull(document);
  const bool fileOk = AssertNotNull(file);
  // Each of the three pointers is asserted before the check, so every null one is reported.
  if (!AssertNotNull(allocator) || !documentOk || !fileOk) return nullptr;
  const uint32_t depth = document->depth;
  // Any other depth returns null without a diagnostic line.
  if (depth != 8 && depth != 16 && depth != 32) return nullptr;
  FileCursor cursor{file, document->imageDataExtent.offset};
  if (detail::BytesLeftInFile(cursor) < 2) return nullptr;
  const uint16_t code = cursor.ReadU16BE();
  // Codes 0 to 3 are raw, RLE and the two ZIP forms; anything higher gets an error line and no
  // image.
  if (code > 3) {
    ReportError("[PsdExtract]", "Unsupported compression type %d of the merged image.", static_cast<int>(code));
    return nullptr;
  }
  auto* image = static_cast<MergedImage*>(allocator->AllocateBlock(sizeof(MergedImage), 8));
  if (!AssertNotNull(image)) return nullptr;
  image->width = document->width;
  image->height = document->height;
  image->depth = depth;
  image->channelCount = document->channelCount;
  image->compression = code;
  image->planes = static_cast<void**>(allocator->AllocateBlock(uint64_t{image->channelCount} * sizeof(void*), 8));
  image->decodedWhole = static_cast<bool*>(allocator->AllocateBlock(uint64_t{image->channelCount}, 8));
  // If either array fails, all three blocks go back and no image is returned.
  if (!AssertNotNull(image->planes) || !AssertNotNull(image->decodedWhole)) {
    allocator->ReleaseBlock(image->planes);
    allocator->ReleaseBlock(image->decodedWhole);
    allocator->ReleaseBlock(image);
    return nullptr;
  }
  // Cleared so that release can free every entry, and so that a channel a loader never reaches
  // reads as not whole.
  for (uint32_t k = 0; k < image->channelCount; ++k) {
    image->planes[k] = nullptr;
    image->decodedWhole[k] = false;
  }
  if (code == 0) LoadRaw(cursor, allocator, *image, observer);
  if (code == 1) LoadRle(cursor, allocator, *image, observer);
  // The image is returned even when a loader stopped early; its planes then stay null.
  if (code >= 2) LoadZip(cursor, allocator, *image, code, observer);
  return image;
}

void ReleaseMergedImage(MergedImage*& image, Allocator* allocator) {
  // A null image is a no-op.
  if (image == nullptr || !AssertNotNull(allocator)) return;
  if (image->planes != nullptr) {
    for (uint32_t k = 0; k < image->channelCount; ++k) allocator->ReleaseBlock(image->planes[k]);
  }
  allocator->ReleaseBlock(image->planes);
  allocator->ReleaseBlock(image->decodedWhole);
  allocator->ReleaseBlock(image);
  // The caller's pointer becomes null, so a second release does nothing.
  image = nullptr;
}

}  // namespace psd
