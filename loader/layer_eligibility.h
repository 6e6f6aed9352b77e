// Which layer records become geometry, and why the others do not. Header-only,
// so that a host reporting on an import can tell the same reasons.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "loader/import_settings.h"
#include "psd/document_info.h"
#include "psd/layer_records.h"
#include "psd/merged_image.h"

namespace kavri {

// Null when the document's pixels can be imported; otherwise why not.
inline const char* DocumentSkipReason(const psd::DocumentInfo& document) {
  if (document.colorMode != psd::kColorModeRgb && document.colorMode != psd::kColorModeGrayscale &&
      document.colorMode != psd::kColorModeCmyk)
    return "colour mode not imported (only RGB, grey and CMYK are)";
  if (document.depth != 8 && document.depth != 16 && document.depth != 32) return "bit depth not imported";
  return nullptr;
}

// Whether the layer's channels point at data: a record read from a file that is
// cut short or damaged before the channel data has none, and reading at its
// zero offsets would decode the file's header as pixels.
inline bool HasChannelData(const psd::LayerRecord& layer) {
  for (uint32_t i = 0; i < layer.channelRecordCount; ++i)
    if (layer.channelRecords[i].dataOffset != 0 || layer.channelRecords[i].plane != nullptr) return true;
  return false;
}

// The colour channels each layer of the document has, ids 0 up: three for RGB,
// one for grey, four inks for CMYK; none in the modes that are not imported.
inline int16_t ColorChannelCount(const psd::DocumentInfo& document) {
  switch (document.colorMode) {
    case psd::kColorModeRgb: return 3;
    case psd::kColorModeGrayscale: return 1;
    case psd::kColorModeCmyk: return 4;
    default: return 0;
  }
}

// A mask channel, before its plane moves to its mask or after.
inline bool IsMaskChannel(int16_t id) { return id == -2 || id == -3 || id == psd::kChannelIdConsumed; }

// A channel beyond the mode's colour channels that is neither transparency nor
// a mask (a spot colour, say): nothing composes it.
inline bool IsExtraChannel(const psd::DocumentInfo& document, int16_t id) {
  return id >= ColorChannelCount(document) && !IsMaskChannel(id);
}

inline bool HasChannel(const psd::LayerRecord& layer, int16_t id) {
  if (layer.channelRecords == nullptr) return false;
  for (uint32_t i = 0; i < layer.channelRecordCount; ++i)
    if (layer.channelRecords[i].id == id) return true;
  return false;
}

// Whether the channel count admits the layer. Two to four channels do; the
// limit keeps a layer with colour, transparency and a mask from being shown
// unmasked. Where the count alone would turn away a layer with no mask to
// lose, it does not: a grey layer of its one colour channel, a CMYK layer of
// its four inks and transparency, and a layer whose count is made too large
// only by extra channels, which are set aside.
inline bool ChannelCountAdmits(const psd::DocumentInfo& document, const psd::LayerRecord& layer) {
  const uint32_t count = layer.channelRecordCount;
  if (count >= 2 && count <= 4) return true;
  if (count == 1) return document.colorMode == psd::kColorModeGrayscale && HasChannel(layer, 0);
  if (layer.channelRecords == nullptr) return false;
  uint32_t counted = 0;
  bool masked = false;
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t id = layer.channelRecords[i].id;
    masked = masked || IsMaskChannel(id);
    if (!IsExtraChannel(document, id)) ++counted;
  }
  if (counted >= 2 && counted <= 4) return true;
  return document.colorMode == psd::kColorModeCmyk && counted == 5 && !masked && HasChannel(layer, 0) &&
         HasChannel(layer, 1) && HasChannel(layer, 2) && HasChannel(layer, 3) && HasChannel(layer, -1);
}

// The reasons a layer is lost to damage in the file: its records end before
// its channel data, or a channel it is made of could not be decoded whole.
// Arrays, one object in every program, so that a reason can be told by its address.
inline constexpr char kNoChannelData[] = "no channel data (the file is cut short or damaged before it)";
inline constexpr char kChannelNotDecoded[] = "a channel could not be decoded";

// Null when the layer is imported; otherwise why it is skipped.
inline const char* LayerSkipReason(const psd::DocumentInfo& document, const psd::LayerRecord& layer) {
  if (layer.sectionType == psd::OpenGroup || layer.sectionType == psd::ClosedGroup) return "group record";
  if (layer.sectionType == psd::GroupEnd) return "group end marker";
  if (layer.sectionType != psd::Normal) return "unknown section type";
  if (const char* reason = DocumentSkipReason(document)) return reason;
  if (!ChannelCountAdmits(document, layer)) {
    if (layer.channelRecordCount < 2) return "fewer than two channels";
    if (HasChannel(layer, -2) || HasChannel(layer, -3) || HasChannel(layer, psd::kChannelIdConsumed))
      return "has a layer mask (masked layers are not imported)";
    return "more than four channels";
  }
  if (int64_t{layer.right} <= layer.left || int64_t{layer.bottom} <= layer.top) return "empty rectangle";
  if (!HasChannelData(layer)) return kNoChannelData;
  return nullptr;
}

// For a layer whose planes are loaded: null when every channel its image is
// made of decoded whole (a colour channel that stores only its compression
// code reads as zeros, as other readers read it); otherwise why it is
// skipped. With a channel that broke off or was not decoded at all (damaged
// or cut-short data, or memory run out) the image would show what the
// document does not hold.
inline const char* LoadedLayerSkipReason(const psd::DocumentInfo& document, const psd::LayerRecord& layer) {
  for (uint32_t i = 0; i < layer.channelRecordCount; ++i) {
    const psd::ChannelRecord& channel = layer.channelRecords[i];
    const bool composed = channel.id == -1 || (channel.id >= 0 && channel.id < ColorChannelCount(document));
    if (composed && !channel.decodedWhole) return kChannelNotDecoded;
  }
  return nullptr;
}

// The channels a document without layers composes from its merged image:
// the mode's colour channels and, where the document says its first extra
// channel is transparency, that one as -1. Fills channels (five at most) and
// returns their count; the records borrow the image's planes.
inline uint32_t MergedImageChannels(const psd::DocumentInfo& document, const psd::MergedImage& merged,
                                    bool firstAlphaIsTransparency, psd::ChannelRecord (&channels)[5]) {
  // Every channel stores data in the image data section: its record has no length of its own.
  constexpr uint32_t kStoredInImageData = UINT32_MAX;
  const uint32_t colorChannels = static_cast<uint32_t>(ColorChannelCount(document));
  uint32_t count = 0;
  for (uint32_t c = 0; c < merged.channelCount && c < colorChannels; ++c)
    channels[count++] = {0, kStoredInImageData, merged.planes[c], static_cast<int16_t>(c), merged.decodedWhole[c]};
  if (firstAlphaIsTransparency && merged.channelCount > colorChannels)
    channels[count++] = {0, kStoredInImageData, merged.planes[colorChannels], -1, merged.decodedWhole[colorChannels]};
  return count;
}

// Layer pixels between neighbouring points of a DenseMesh grid.
constexpr int64_t kDenseMeshSpacing = 4;

// The points of a DenseMesh grid along a side of the layer.
inline int64_t DenseMeshGridPoints(int64_t side) { return std::llabs(side) / kDenseMeshSpacing; }

// Null when the builder of importType makes geometry of a layer of this size;
// otherwise why it makes none. A DenseMesh grid of one row or one column has
// no cell to make a polygon of, and no step between its points.
inline const char* GeometrySkipReason(int32_t importType, int64_t width, int64_t height) {
  if (importType == ImportDenseMesh && (DenseMeshGridPoints(width) < 2 || DenseMeshGridPoints(height) < 2))
    return "a DenseMesh layer needs at least 8 pixels on a side";
  return nullptr;
}

}  // namespace kavri
