// A confirmed import: the document framed in viewport 0, every eligible layer
// written to image files, loaded back and built as geometry at its depth.
#pragma once

#include <cstdint>

#include "loader/host/object_import.h"
#include "loader/import_settings.h"
#include "psd/allocator.h"
#include "psd/document_info.h"
#include "psd/file.h"

namespace kavri {

// Maps document pixels to viewport-0 pixels: (halfPadX + x·scaleX, halfPadY + y·scaleY).
struct LayerFraming {
  int32_t frameWidth, frameHeight;
  int32_t padX, padY;
  int32_t halfPadX, halfPadY;
  double scaleX, scaleY;
};

// From viewport 0's rectangle and kind and the scene's render frame: a camera
// view shows the frame fitted and centred, any other view the whole viewport.
LayerFraming ComputeLayerFraming(const psd::DocumentInfo& document);

// False when memory ran out before any layer could be made; running out of
// memory later ends the layer it struck, and the import goes on. Never throws.
bool ImportLayers(const psd::DocumentInfo* document, psd::Allocator* allocator, psd::File* file,
                  ObjectImportRecord* record, const ImportSettings& settings);

}  // namespace kavri
