/*
 * Walks the image resources section block by block, handing each block to an optional visitor and
 * copying the few resources it keeps into an ImageResourceRecord. Each block is a signature, a
 * 16-bit id, a padded name that is skipped, a 32-bit data size and data padded to an even length.
 * The walk stops at the section's end or at the first block whose signature or size does not fit.
 * Alpha names and alpha display info share one table sized from the channel count, built by
 * whichever of those blocks comes first.
 */
#include "psd/image_resources.h"

#include <cstring>

#include "psd/diagnostics.h"
#include "psd/file_cursor.h"

namespace psd {

namespace {

constexpr uint32_t kSignature8BIM = 0x3842494D;  // "8BIM"
constexpr uint32_t kSignaturePsdM = 0x7073644D;  // "psdM"

constexpr uint16_t kResourceAlphaNames = 1006;
constexpr uint16_t kResourceThumbnail = 1036;
constexpr uint16_t kResourceIccProfile = 1039;
constexpr uint16_t kResourceVersionInfo = 1057;
constexpr uint16_t kResourceExif = 1058;
constexpr uint16_t kResourceXmp = 1060;
constexpr uint16_t kResourceAlphaDisplayInfo = 1077;

// A document holds at most 56 channels, so at most 53 after the first three.
constexpr uint32_t kMaxAlphaInfoCount = 53;
// Bytes of the thumbnail resource before its JPEG data; width, height and JPEG size are read at
// offsets 4, 8 and 20 within it.
constexpr uint32_t kThumbnailHeaderSize = 28;
// Colour space (2), four colour components (2 each), opacity (2) and kind (1) make 13 bytes per
// entry.
constexpr uint32_t kAlphaDisplayEntrySize = 13;

void ReportCorrupt() {
  ReportError("[ImageResources]", "Image resources section seems to be corrupt, signature does not match \"8BIM\".");
}

// The table has an entry per channel after the first three; a document with
// three channels or fewer gets an empty table, which nothing is written into.
bool EnsureAlphaTable(ImageResourceRecord& record, const DocumentInfo& document, Allocator* allocator) {
  // Both alpha resources call this; only the first builds the table, so later calls keep what
  // earlier ones wrote.
  if (record.alphaInfos != nullptr) return true;
  // For example 5 channels give 2 entries, and 70 channels are capped at 53.
  uint32_t count = document.channelCount > 3 ? document.channelCount - 3 : 0;
  if (count > kMaxAlphaInfoCount) count = kMaxAlphaInfoCount;
  auto* table = static_cast<AlphaInfo*>(allocator->AllocateBlock(count * sizeof(AlphaInfo), 8));
  if (table == nullptr) return false;
  std::memset(static_cast<void*>(table), 0, count * sizeof(AlphaInfo));
  // After the raw zeroing, each name is put into its empty state by its own Clear.
  for (uint32_t i = 0; i < count; ++i) table[i].name.Clear();
  record.alphaInfos = table;
  record.alphaInfoCount = count;
  return true;
}

// A copy of size bytes from position; null when the allocation fails.
uint8_t* ReadBlockCopy(File* file, Allocator* allocator, uint64_t position, uint32_t size) {
  auto* bytes = static_cast<uint8_t*>(allocator->AllocateBlock(size, 1));
  if (bytes == nullptr) return nullptr;
  // Cleared first so the block holds zeros wherever the read does not write.
  std::memset(bytes, 0, size);
  if (size != 0) ReadAt(file, bytes, size, position);
  return bytes;
}

void ReadAlphaNames(File* file, uint64_t dataStart, uint64_t paddedSize, ImageResourceRecord& record) {
  uint64_t consumed = 0;
  uint32_t index = 0;
  // Length-prefixed names lie back to back over the padded data, each stored at the next table
  // index; names past the table's count are read and dropped. With paddedSize 6 and bytes 3 'a'
  // 'b' 'c' 1 'd', 'abc' ends at consumed 4, 'd' at 6, and the loop ends.
  while (consumed < paddedSize) {
    uint8_t length = 0;
    ReadAt(file, &length, 1, dataStart + consumed);
    ++consumed;
    // A string never reaches into the next block.
    if (length > paddedSize - consumed) length = static_cast<uint8_t>(paddedSize - consumed);
    // The length byte caps a name at 255 bytes, so 512 zeroed bytes always leave a terminator for
    // Assign.
    char name[512] = {};
    if (length != 0) ReadAt(file, name, length, dataStart + consumed);
    consumed += length;
    if (index < record.alphaInfoCount) record.alphaInfos[index].name.Assign(name);
    ++index;
  }
}

void ReadAlphaDisplayInfo(File* file, uint64_t dataStart, uint32_t dataSize, ImageResourceRecord& record) {
  for (uint32_t i = 0; i < record.alphaInfoCount; ++i) {
    // Entries follow a 4-byte lead: entry i sits at 4 + 13·i, so entry 2 starts at 30.
    const uint64_t entryStart = 4 + static_cast<uint64_t>(i) * kAlphaDisplayEntrySize;
    // Entries the block does not hold keep their cleared values.
    if (entryStart + kAlphaDisplayEntrySize > dataSize) break;
    uint8_t entry[kAlphaDisplayEntrySize] = {};
    ReadAt(file, entry, kAlphaDisplayEntrySize, dataStart + entryStart);
    AlphaInfo& info = record.alphaInfos[i];
    info.displayColorSpace = LoadU16BE(entry);
    for (int c = 0; c < 4; ++c) info.displayColor[c] = LoadU16BE(entry + 2 + 2 * c);
    info.displayOpacity = LoadU16BE(entry + 10);
    info.displayKind = entry[12];
  }
}

// Releases the JPEG copy before the record that points to it, then nulls the caller's pointer.
void ReleasePreview(PreviewImage*& preview, Allocator* allocator) {
  if (preview == nullptr) return;
  allocator->ReleaseBlock(preview->jpegBytes);
  allocator->ReleaseBlock(preview);
  preview = nullptr;
}

void ReadThumbnail(File* file, Allocator* allocator, uint64_t dataStart, uint32_t dataSize, ImageResourceRecord& record) {
  // The new preview is built whole before record.preview is touched, so a failed allocation here
  // leaves any earlier thumbnail in place.
  auto* preview = static_cast<PreviewImage*>(allocator->AllocateBlock(sizeof(PreviewImage), 8));
  if (preview == nullptr) return;
  uint8_t header[kThumbnailHeaderSize] = {};
  ReadAt(file, header, kThumbnailHeaderSize, dataStart);
  preview->width = LoadU32BE(header + 4);
  preview->height = LoadU32BE(header + 8);
  preview->jpegSize = LoadU32BE(header + 20);
  // The JPEG data is kept to what the block holds after its header.
  const uint32_t held = dataSize > kThumbnailHeaderSize ? dataSize - kThumbnailHeaderSize : 0;
  // A 100-byte block holds 72 JPEG bytes, so a claimed size of 500 becomes 72.
  if (preview->jpegSize > held) preview->jpegSize = held;
  preview->jpegBytes = ReadBlockCopy(file, allocator, dataStart + kThumbnailHeaderSize, preview->jpegSize);
  // If the copy cannot be allocated, the preview is kept with no JPEG bytes.
  if (preview->jpegBytes == nullptr) preview->jpegSize = 0;
  // A later thumbnail replaces an earlier one, which goes back to the allocator.
  ReleasePreview(record.preview, allocator);
  record.preview = preview;
}

// Replaces *block with a copy of the resource's padded data; the earlier
// block goes back to the allocator.
void ReadWholeResource(File* file, Allocator* allocator, uint64_t dataStart, uint32_t paddedSize, uint8_t*& block,
                       uint32_t* blockSize) {
  uint8_t* copy = ReadBlockCopy(file, allocator, dataStart, paddedSize);
  // On allocation failure the earlier block and its size stay as they were.
  if (copy == nullptr) return;
  allocator->ReleaseBlock(block);
  block = copy;
  if (blockSize != nullptr) *blockSize = paddedSize;
}

}  // namespace

ImageResourceRecord* ReadImageResources(const DocumentInfo* document, File* file, Allocator* allocator,
                                        ImageResourceVisitor visitor, void* context) {
  // Each argument is checked on its own line, so every missing one gets its own assertion line.
  const bool haveFile = AssertNotNull(file);
  const bool haveAllocator = AssertNotNull(allocator);
  if (!haveFile || !haveAllocator || !AssertNotNull(document)) return nullptr;
  auto* record = static_cast<ImageResourceRecord*>(allocator->AllocateBlock(sizeof(ImageResourceRecord), 8));
  if (record == nullptr) return nullptr;
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  // The merged image counts as present unless a version info resource says otherwise.
  record->mergedImagePresent = true;

  const uint64_t fileSize = file->QuerySize();
  uint64_t position = document->imageResourcesExtent.offset;
  // Signed, so a padded block that overshoots the section ends the loop: with 15 left, a 2-byte
  // name field and 3 data bytes pass the check, padding makes 16, and remaining becomes −1.
  int64_t remaining = document->imageResourcesExtent.length;
  while (remaining > 0) {
    const uint32_t signature = ReadU32At(file, position);
    if (signature != kSignature8BIM && signature != kSignaturePsdM) {
      ReportCorrupt();
      break;
    }
    const uint16_t id = ReadU16At(file, position + 4);
    uint8_t nameLength = 0;
    ReadAt(file, &nameLength, 1, position + 6);
    // The length byte plus the name, rounded up to even: length 0 gives 2, length 3 gives 4.
    const uint32_t nameFieldSize = (static_cast<uint32_t>(nameLength) + 2) & ~1u;
    char name[512] = {};
    // The length byte is already read, so nameFieldSize − 1 bytes remain, at most 255.
    ReadAt(file, name, nameFieldSize - 1, position + 7);  // read and dropped
    const uint32_t dataSize = ReadU32At(file, position + 6 + nameFieldSize);
    // Data follows the 4-byte signature, 2-byte id, name field and 4-byte size.
    const uint64_t dataStart = position + 10 + nameFieldSize;
    // A block that claims more than the section or the file holds is corrupt:
    // its size must not size a copy.
    if (10 + nameFieldSize + static_cast<int64_t>(dataSize) > remaining || dataStart + dataSize > fileSize) {
      ReportCorrupt();
      break;
    }
    // Odd sizes round up: 5 becomes 6, 6 stays 6.
    const uint64_t paddedSize = (static_cast<uint64_t>(dataSize) + 1) & ~uint64_t{1};

    const ImageResourceBlock block{signature, id, dataStart, dataSize};
    // The visitor sees every block that passed the checks, known or not, before its resource is
    // read.
    if (visitor != nullptr) visitor(block, context);

    switch (block.id) {
      case kResourceAlphaNames:
        if (EnsureAlphaTable(*record, *document, allocator)) ReadAlphaNames(file, dataStart, paddedSize, *record);
        break;
      case kResourceThumbnail:
        ReadThumbnail(file, allocator, dataStart, dataSize, *record);
        break;
      case kResourceIccProfile:
        // A repeat is reported but still read: the later copy replaces the earlier one.
        if (record->iccBlock != nullptr) ReportAssert("File contains more than one ICC profile.");
        ReadWholeResource(file, allocator, dataStart, static_cast<uint32_t>(paddedSize), record->iccBlock,
                          &record->iccBlockSize);
        break;
      case kResourceVersionInfo: {
        uint8_t hasMergedImage = 0;
        // The flag is byte 4 of the block's data.
        ReadAt(file, &hasMergedImage, 1, dataStart + 4);
        record->mergedImagePresent = hasMergedImage != 0;
        break;
      }
      case kResourceExif:
        if (record->exifBlock != nullptr) ReportAssert("File contains more than one EXIF data block.");
        ReadWholeResource(file, allocator, dataStart, static_cast<uint32_t>(paddedSize), record->exifBlock,
                          &record->exifBlockSize);
        break;
      case kResourceXmp:
        if (record->xmpBlock != nullptr) ReportAssert("File contains more than one XMP metadata resource.");
        // Only the XMP copy is kept; its size is not stored in the record.
        ReadWholeResource(file, allocator, dataStart, static_cast<uint32_t>(paddedSize), record->xmpBlock, nullptr);
        break;
      case kResourceAlphaDisplayInfo:
        if (EnsureAlphaTable(*record, *document, allocator)) ReadAlphaDisplayInfo(file, dataStart, dataSize, *record);
        break;
      default:
        break;
    }

    // Stepping by the padded size keeps position in step with the subtraction below.
    position = dataStart + paddedSize;
    remaining -= static_cast<int64_t>(10 + nameFieldSize + paddedSize);
  }
  return record;
}

void ReleaseImageResources(ImageResourceRecord*& record, Allocator* allocator) {
  if (record == nullptr || !AssertNotNull(allocator)) return;
  // Owned blocks are released before the record that holds them; the caller's pointer is then
  // nulled.
  allocator->ReleaseBlock(record->alphaInfos);
  allocator->ReleaseBlock(record->iccBlock);
  allocator->ReleaseBlock(record->exifBlock);
  allocator->ReleaseBlock(record->xmpBlock);
  ReleasePreview(record->preview, allocator);
  allocator->ReleaseBlock(record);
  record = nullptr;
}

}  // namespace psd
