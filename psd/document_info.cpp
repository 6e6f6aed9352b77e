/*
 * Checks a PSD document's fixed header and builds its DocumentInfo record. The signature, version
 * and six reserved bytes are tested first; then the header fields are read at fixed offsets. Each
 * section's extent is found by reading its 4-byte length and stepping past it, so each extent
 * depends on the lengths before it, and the image data takes whatever the file holds after them.
 * ReleaseDocumentInfo gives the record back to the same allocator.
 */
#include "psd/document_info.h"

#include "psd/diagnostics.h"
#include "psd/file_cursor.h"

namespace psd {

namespace {

constexpr uint32_t kSignature8BPS = 0x38425053;  // "8BPS"

}  // namespace

DocumentInfo* ReadDocumentInfo(File* file, Allocator* allocator) {
  if (ReadU32At(file, 0) != kSignature8BPS) {
    ReportError("[PsdExtract]", "File seems to be corrupt, signature does not match \"8BPS\".");
    return nullptr;
  }
  if (ReadU16At(file, 4) != 1) {
    ReportError("[PsdExtract]", "File seems to be corrupt, version does not match 1.");
    return nullptr;
  }
  uint8_t reserved[6] = {};
  ReadAt(file, reserved, 6, 6);
  for (uint8_t byte : reserved) {
    if (byte != 0) {
      ReportError("[PsdExtract]", "File seems to be corrupt, reserved bytes are not zero.");
      return nullptr;
    }
  }
  // All three checks come before any allocation, so a rejected file leaves nothing to release.
  if (!AssertNotNull(allocator)) return nullptr;
  auto* info = static_cast<DocumentInfo*>(allocator->AllocateBlock(sizeof(DocumentInfo), 8));
  if (!AssertNotNull(info)) return nullptr;

  // Fields lie at fixed offsets after the reserved bytes: channels at 12, height at 14, width at
  // 18, depth at 22, colour mode at 24.
  info->channelCount = ReadU16At(file, 12);
  info->height = ReadU32At(file, 14);
  info->width = ReadU32At(file, 18);
  info->depth = ReadU16At(file, 22);
  info->colorMode = ReadU16At(file, 24);

  const uint32_t colorModeLength = ReadU32At(file, 26);
  info->colorModeDataExtent = {30, colorModeLength};
  // Offsets are summed in 64 bits: a colour mode length of 0xFFFFFFFF puts the resources length
  // field at 30 + 4294967295, not at a wrapped 29.
  const uint64_t resourcesLengthAt = 30 + uint64_t{colorModeLength};
  const uint32_t resourcesLength = ReadU32At(file, resourcesLengthAt);
  info->imageResourcesExtent = {resourcesLengthAt + 4, resourcesLength};
  const uint64_t layerMaskLengthAt = info->imageResourcesExtent.offset + resourcesLength;
  const uint32_t layerMaskLength = ReadU32At(file, layerMaskLengthAt);
  info->layerMaskExtent = {layerMaskLengthAt + 4, layerMaskLength};
  const uint64_t imageDataOffset = info->layerMaskExtent.offset + layerMaskLength;
  info->imageDataExtent = {imageDataOffset, static_cast<uint32_t>(file->QuerySize() - imageDataOffset)};
  return info;
}

void ReleaseDocumentInfo(DocumentInfo*& info, Allocator* allocator) {
  if (info == nullptr || !AssertNotNull(allocator)) return;
  allocator->ReleaseBlock(info);
  // Nulling the caller's pointer makes a second release do nothing.
  info = nullptr;
}

}  // namespace psd
