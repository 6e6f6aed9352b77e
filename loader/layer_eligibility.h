// Which layer records become geometry, and why the others do not. Header-only,
// so that a host reporting on an import can tell the same reasons.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "loader/import_settings.h"
#include "psd/document_info.h"
#include "psd/layer_records.h"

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

// Null when the layer is imported; otherwise why it is skipped.
inline const char* LayerSkipReason(const psd::DocumentInfo& document, const psd::LayerRecord& layer) {
  if (layer.sectionType == psd::OpenGroup || layer.sectionType == psd::ClosedGroup) return "group record";
  if (layer.sectionType == psd::GroupEnd) return "group end marker";
  if (layer.sectionType != psd::Normal) return "unknown section type";
  if (const char* reason = DocumentSkipReason(document)) return reason;
  if (layer.channelRecordCount < 2) return "fewer than two channels";
  if (layer.channelRecordCount > 4)
    return document.colorMode == psd::kColorModeCmyk
               ? "more than four channels (CMYK with transparency has five; at most four are imported)"
               : "more than four channels";
  if (int64_t{layer.right} <= layer.left || int64_t{layer.bottom} <= layer.top) return "empty rectangle";
  if (!HasChannelData(layer)) return "no channel data (the file is cut short or damaged before it)";
  return nullptr;
}

// For a layer whose planes are loaded: null when every channel its image is
// made of decoded to a plane; otherwise why it is skipped. Without a channel
// (damaged data, or memory run out) the image would show what the document
// does not hold; a channel the layer has no record of reads as zero.
inline const char* LoadedLayerSkipReason(const psd::LayerRecord& layer) {
  for (uint32_t i = 0; i < layer.channelRecordCount; ++i) {
    const psd::ChannelRecord& channel = layer.channelRecords[i];
    if (channel.id >= -1 && channel.id <= 3 && channel.plane == nullptr) return "a channel could not be decoded";
  }
  return nullptr;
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
