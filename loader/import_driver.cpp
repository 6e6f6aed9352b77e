#include "loader/import_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "loader/finite_values.h"
#include "loader/geometry_builders.h"
#include "loader/layer_eligibility.h"
#include "loader/layer_images.h"
#include "loader/output_names.h"
#include "loader/service_cache.h"
#include "psd/diagnostics.h"
#include "psd/psd.h"

namespace kavri {

namespace {

constexpr int32_t kViewport = 0;

bool HasTransparencyPlane(const psd::LayerRecord& layer) {
  for (uint32_t i = 0; i < layer.channelRecordCount; ++i)
    if (layer.channelRecords[i].id == -1 && layer.channelRecords[i].plane != nullptr) return true;
  return false;
}

HostImageId SaveAndReload(HostImage image, int32_t saver, const std::string& fileName) {
  gServices.imageUtility->SaveImageAs(image, saver, fileName.c_str());
  gServices.imageUtility->FreeImage(image);
  return gServices.imageList->LoadImageFile(fileName.c_str());
}

void ReportNoMemory(uint32_t index) {
  psd::ReportError("[PSD]", "Not enough memory for layer %u; it is not imported.", index);
}

// Whether the host's image has at least the size asked for: the part of a
// smaller one that the layer cannot fill would be saved as whatever the host
// put there.
bool HoldsLayer(HostImage image, int32_t width, int32_t height) {
  int32_t imageWidth = 0, imageHeight = 0;
  gServices.imageUtility->ImageGeometry(image, &imageWidth, &imageHeight);
  return imageWidth >= width && imageHeight >= height;
}

void ReportNoImage(uint32_t index) {
  psd::ReportError("[PSD]", "The host could not make the image of layer %u; it is not imported.", index);
}

// The saver an image is written with: the one chosen when the host lists it
// and its label names a plain extension, else the default saver or the first
// such saver. False when the host lists none.
bool ChooseSaver(int32_t chosen, const char* what, int32_t& saver, SaverExtension& extension) {
  saver = UsableSaver(chosen, SaverIndexByLabel(kDefaultSaverLabel), extension);
  if (saver < 0) {
    psd::ReportError("[PSD]", "The host lists no image saver whose label names a plain extension; nothing is imported.");
    return false;
  }
  if (saver != chosen)
    psd::ReportError("[PSD]", "The %s saver %d is not one the host lists with a plain extension; saver %d is used.",
                     what, static_cast<int>(chosen), static_cast<int>(saver));
  return true;
}

}  // namespace

LayerFraming ComputeLayerFraming(const psd::DocumentInfo& document) {
  LayerFraming framing{};
  int32_t x = 0, y = 0, width = 0, height = 0;
  gServices.viewportInfo->ViewportRectangle(kViewport, &x, &y, &width, &height);
  // A viewport without area frames nothing: ImportLayers declines it.
  if (width <= 0 || height <= 0) return framing;
  framing.frameWidth = width;
  framing.frameHeight = height;
  const SceneInfoService* scene = gServices.sceneInfo;
  const double aspect = static_cast<double>(scene->frameWidth) * scene->pixelAspect / scene->frameHeight;
  // Each fitted side lies between 0 and the viewport's, so it converts to an
  // integer whatever the aspect; a frame thinner than a pixel keeps one.
  if (gServices.viewportInfo->ViewportKind(kViewport) == KAVRI_VIEWPORT_CAMERA && aspect > 0.0 &&
      std::isfinite(aspect)) {
    if (height * aspect <= width) {
      framing.frameWidth = std::max(1, static_cast<int32_t>(height * aspect));
      framing.padX = width - framing.frameWidth;
      framing.halfPadX = static_cast<int32_t>(framing.padX * 0.5);
    } else {
      framing.frameHeight = std::max(1, static_cast<int32_t>(width / aspect));
      framing.padY = height - framing.frameHeight;
      framing.halfPadY = static_cast<int32_t>(framing.padY * 0.5);
    }
  }
  // An empty document has nothing to scale; keep the mapping finite.
  framing.scaleX = document.width != 0 ? static_cast<double>(framing.frameWidth) / document.width : 0.0;
  framing.scaleY = document.height != 0 ? static_cast<double>(framing.frameHeight) / document.height : 0.0;
  return framing;
}

namespace {

// What every layer of one import shares.
struct ImportContext {
  const psd::DocumentInfo* document;
  psd::Allocator* allocator;
  ObjectImportRecord* record;
  const ImportSettings& settings;
  LayerFraming framing;
  OutputNames names;
  // The savers the images are written with, and what each adds to a name:
  // read once, so a host that answers otherwise later cannot move a file.
  int32_t colorSaver = 0, alphaSaver = 0;
  SaverExtension colorExtension, alphaExtension;
};

struct LayerFiles {
  std::string color, alpha, surface;
};

// Images, files and geometry of one layer whose planes are loaded; the planes
// are released once composed when the layer owns them. Names are made before
// the first host image, so running out of memory for them leaves nothing
// behind in the host.
void ImportLayer(ImportContext& context, psd::LayerRecord& layer, uint32_t index, float depthOffset,
                 bool ownsPlanes) {
  const ImportSettings& settings = context.settings;
  const LayerFraming& framing = context.framing;
  const int32_t width = static_cast<int32_t>(int64_t{layer.right} - layer.left);
  const int32_t height = static_cast<int32_t>(int64_t{layer.bottom} - layer.top);
  ImageUtilityService* images = gServices.imageUtility;
  // This also keeps a large rectangle with no data behind it from having the
  // host make, save and mesh an image of nothing.
  if (LoadedLayerSkipReason(*context.document, layer) != nullptr) {
    psd::ReportError("[PSD]", "A channel of layer %u could not be decoded; the layer is not imported.", index);
    return;
  }
  // Only a layer with transparency has an alpha image: without it the image
  // would hold whatever the host filled it with.
  const bool hasAlphaImage = HasTransparencyPlane(layer);
  LayerFiles files;
  files.color = LayerFileName(context.names, "_", layer.name.c_str(), context.colorExtension, index);
  if (hasAlphaImage)
    files.alpha = LayerFileName(context.names, "_A_", layer.name.c_str(), context.alphaExtension, index);
  files.surface = LayerSurfaceName(context.names, layer.name.c_str(), index);

  // A layer whose image the host would not make (a rectangle beyond what it
  // holds) has nothing to show; a grid over it could ask for billions of points.
  HostImage colorImage = images->NewImage(width, height, KAVRI_IMAGE_TYPE_RGBA);
  if (colorImage == nullptr) {
    ReportNoImage(index);
    return;
  }
  HostImage alphaImage = hasAlphaImage ? images->NewImage(width, height, KAVRI_IMAGE_TYPE_GREY) : nullptr;
  if (hasAlphaImage && alphaImage == nullptr) {
    images->FreeImage(colorImage);
    ReportNoImage(index);
    return;
  }
  if (!HoldsLayer(colorImage, width, height) || (alphaImage != nullptr && !HoldsLayer(alphaImage, width, height))) {
    images->FreeImage(colorImage);
    if (alphaImage != nullptr) images->FreeImage(alphaImage);
    psd::ReportError("[PSD]", "The host made the image of layer %u smaller than asked; it is not imported.", index);
    return;
  }
  if (!ComposeLayerImages(layer, *context.document, context.allocator, colorImage, alphaImage, settings)) {
    // Images left unfilled would be saved as whatever the host put in them.
    images->FreeImage(colorImage);
    if (alphaImage != nullptr) images->FreeImage(alphaImage);
    ReportNoMemory(index);
    return;
  }
  if (ownsPlanes) psd::ReleaseLayerPlanes(layer, context.allocator);

  const HostImageId colorId = SaveAndReload(colorImage, context.colorSaver, files.color);
  const HostImageId alphaId =
      alphaImage != nullptr ? SaveAndReload(alphaImage, context.alphaSaver, files.alpha) : nullptr;

  ObjectImportRecord* record = context.record;
  BuildResult built;
  switch (settings.importType) {
    case ImportSphere:
      built = BuildSphereLayer(layer, index, record, files.surface.c_str(), colorId, alphaId, depthOffset,
                               settings.maximumDistance, framing.halfPadX, framing.halfPadY, framing.scaleX,
                               framing.scaleY, settings.subdivisions);
      break;
    case ImportDenseMesh:
      built = BuildDenseMeshLayer(layer, index, record, files.surface.c_str(), colorId, alphaId, depthOffset,
                                  settings.maximumDistance, framing.halfPadX, framing.halfPadY, framing.scaleX,
                                  framing.scaleY);
      break;
    default:
      built = BuildFlatLayer(layer, index, record, files.surface.c_str(), depthOffset, settings.maximumDistance,
                             framing.frameWidth, framing.frameHeight, framing.halfPadX, framing.halfPadY,
                             framing.scaleX, framing.scaleY, colorId, alphaId);
      break;
  }
  if (built == BuildResult::OutOfMemory) ReportNoMemory(index);
  if (built == BuildResult::NoPosition)
    psd::ReportError("[PSD]", "The host gave layer %u no finite position in viewport 0; it is not imported.", index);
}

// The layer records, released when the import ends, also by an exception
// that only the activation's last resort catches.
struct SectionRelease {
  psd::LayerMaskSection*& section;
  psd::Allocator* allocator;
  ~SectionRelease() {
    if (section != nullptr) psd::ReleaseLayerMaskSection(section, allocator);
  }
};

// ImportLayer, with its planes released whatever happens; running out of
// memory ends this layer only.
void ImportLayerReleasingPlanes(ImportContext& context, psd::LayerRecord& layer, uint32_t index, float depthOffset) {
  try {
    ImportLayer(context, layer, index, depthOffset, true);
  } catch (const std::bad_alloc&) {
    ReportNoMemory(index);
  }
  psd::ReleaseLayerPlanes(layer, context.allocator);
}

// A document without layers shows its merged image: one layer named after the
// file, covering the whole document, at the maximum distance.
void ImportMergedImage(ImportContext& context, psd::File* file, bool firstAlphaIsTransparency) {
  const psd::DocumentInfo& document = *context.document;
  if (DocumentSkipReason(document) != nullptr) return;
  psd::MergedImage* merged = psd::LoadMergedImage(&document, file, context.allocator);
  if (merged == nullptr) {
    psd::ReportError("[PSD]", "The merged image could not be decoded; it is not imported.");
    return;
  }
  // The layer borrows the merged image's planes; they are released with it.
  psd::ChannelRecord channels[5] = {};
  const uint32_t channelCount = MergedImageChannels(document, *merged, firstAlphaIsTransparency, channels);

  psd::LayerRecord layer;
  std::memset(&layer, 0, sizeof layer);
  try {
    const std::string name = DocumentBaseName(context.record->fileName);
    layer.name.Assign(name.c_str(), name.size());
    layer.bottom = static_cast<int32_t>(merged->height);
    layer.right = static_cast<int32_t>(merged->width);
    layer.channelRecords = channels;
    layer.channelRecordCount = channelCount;
    layer.opacity = 255;
    layer.visible = true;
    ImportLayer(context, layer, 0, 0.0f, false);
  } catch (const std::bad_alloc&) {
    ReportNoMemory(0);
  } catch (...) {
    psd::ReleaseMergedImage(merged, context.allocator);  // for the activation's last resort
    throw;
  }
  psd::ReleaseMergedImage(merged, context.allocator);
}

}  // namespace

bool ImportLayers(const psd::DocumentInfo* document, psd::Allocator* allocator, psd::File* file,
                  ObjectImportRecord* record, const ImportSettings& settings) {
  ImportContext context{document, allocator, record, settings, ComputeLayerFraming(*document), {}, 0, 0, {}, {}};
  if (context.framing.frameWidth <= 0 || context.framing.frameHeight <= 0) {
    psd::ReportError("[PSD]", "Viewport 0 has no area to frame the document in; nothing is imported.");
    return false;
  }
  if (!ChooseSaver(settings.colorFormat, "colour", context.colorSaver, context.colorExtension) ||
      !ChooseSaver(settings.alphaFormat, "alpha", context.alphaSaver, context.alphaExtension))
    return false;
  try {
    context.names.prefix = std::string(settings.saveDir) + DocumentBaseName(record->fileName);
  } catch (const std::bad_alloc&) {
    psd::ReportError("[PSD]", "Not enough memory to import the document.");
    return false;
  }
  psd::LayerMaskSection* section = psd::LoadLayerMaskSection(document, file, allocator);
  const SectionRelease release{section, allocator};
  // A section that is there but could not be read (memory ran out) must not
  // pass for a document without layers.
  if (section == nullptr && document->layerMaskExtent.length != 0) {
    psd::ReportError("[PSD]", "Not enough memory to read the layer records.");
    return false;
  }
  const uint32_t layerCount = section != nullptr && section->layerRecords != nullptr ? section->layerRecordCount : 0;
  if (layerCount == 0) {
    ImportMergedImage(context, file, section != nullptr && section->firstAlphaIsTransparency);
    return true;
  }
  const float span = settings.maximumDistance - settings.minimumDistance;
  const double step = layerCount > 1 ? span / static_cast<double>(layerCount - 1) : 0.0;
  for (uint32_t i = 0; i < layerCount; ++i) {
    psd::LayerRecord& layer = section->layerRecords[i];
    if (!HasChannelData(layer)) continue;
    psd::LoadLayerChannels(document, file, allocator, &layer);
    if (LayerSkipReason(*document, layer) != nullptr) {
      psd::ReleaseLayerPlanes(layer, allocator);
      continue;
    }
    ImportLayerReleasingPlanes(context, layer, i, NarrowToFloat(i * step));
  }
  return true;
}

}  // namespace kavri
