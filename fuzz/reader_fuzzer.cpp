// The whole reader over one input held in memory: header, image resources,
// layer and mask section, every layer's channels, interleaving of the loaded
// 8-bit planes, and the merged image. Everything is released again, so a leak
// or a use after release is a finding too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "psd/psd.h"
#include "tests/support/memory_file.h"

namespace {

// Touches every sample of a plane so that uninitialised or freed bytes show.
uint32_t Touch(const void* plane, uint64_t bytes) {
  // The sum only gives every read a use; its value is never checked here.
  uint32_t sum = 0;
  const auto* p = static_cast<const uint8_t*>(plane);
  for (uint64_t i = 0; i < bytes; ++i) sum += p[i];
  return sum;
}

// Returns the plane of the first channel record with this id, or null when no record has it or
// that record holds no plane.
const void* PlaneOf(const psd::LayerRecord& layer, int16_t id) {
  for (uint32_t c = 0; c < layer.channelRecordCount; ++c)
    if (layer.channelRecords[c].id == id) return layer.channelRecords[c].plane;
  return nullptr;
}

void ExerciseLayer(const psd::DocumentInfo& document, psd::Allocator& allocator, const psd::LayerRecord& layer) {
  for (const psd::MaskRecord* mask : {layer.layerMask, layer.vectorMask}) {
    if (mask == nullptr || mask->plane == nullptr) continue;
    // Edges are subtracted in 64 bits, so left -2147483648 and right 2147483647 give 4294967295
    // instead of wrapping.
    const int64_t maskWidth = int64_t{mask->right} - mask->left, maskHeight = int64_t{mask->bottom} - mask->top;
    // A mask of zero or negative extent is skipped; bytes per sample follow the document depth,
    // e.g. depth 16 gives 2.
    if (maskWidth > 0 && maskHeight > 0)
      kavri_fuzz::Keep(Touch(mask->plane, static_cast<uint64_t>(maskWidth) * static_cast<uint64_t>(maskHeight) * (document.depth / 8)));
  }
  const int64_t width = int64_t{layer.right} - layer.left;
  const int64_t height = int64_t{layer.bottom} - layer.top;
  // Empty or inverted bounds leave no planes to touch and nothing to interleave.
  if (width <= 0 || height <= 0) return;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const uint64_t sampleBytes = document.depth / 8;
  for (uint32_t c = 0; c < layer.channelRecordCount; ++c) {
    const psd::ChannelRecord& channel = layer.channelRecords[c];
    // Mask channels left without a mask keep planes of their own size.
    if (channel.plane != nullptr && channel.id >= -1) kavri_fuzz::Keep(Touch(channel.plane, pixels * sampleBytes));
  }
  // Only 8-bit planes are interleaved; limiting the pixel count also keeps width and height within
  // 32 bits for the casts below.
  if (document.depth != 8 || pixels > UINT32_MAX) return;
  const auto* r = static_cast<const uint8_t*>(PlaneOf(layer, 0));
  const auto* g = static_cast<const uint8_t*>(PlaneOf(layer, 1));
  const auto* b = static_cast<const uint8_t*>(PlaneOf(layer, 2));
  const auto* a = static_cast<const uint8_t*>(PlaneOf(layer, -1));
  // All three colour planes are needed; alpha is optional.
  if (r == nullptr || g == nullptr || b == nullptr) return;
  // Four bytes a pixel, 16-byte aligned; a null from the bounded allocator just ends this layer.
  auto* pixelsOut = static_cast<uint8_t*>(allocator.AllocateBlock(pixels * 4, 16));
  if (pixelsOut == nullptr) return;
  const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  if (a != nullptr) {
    psd::InterleavePlanes4(r, g, b, a, pixelsOut, w, h);
  } else {
    psd::InterleavePlanes3(r, g, b, 0, pixelsOut, w, h);
  }
  // Reading the output back shows any byte the interleave left unwritten.
  kavri_fuzz::Keep(Touch(pixelsOut, pixels * 4));
  allocator.ReleaseBlock(pixelsOut);
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The budget follows from the input size, and every reader call below allocates through this
  // allocator.
  kavri_fuzz::BoundedAllocator allocator(kavri_fuzz::InputBudget(size));
  {
    // The memory file gets its own copy of the input; the braces around this block end it before
    // the allocator.
    kavri_test::MemoryFile file(&allocator, std::vector<uint8_t>(data, data + size));
    psd::DocumentInfo* document = psd::ReadDocumentInfo(&file, &allocator);
    if (document == nullptr) return 0;
    // Resources are read and released at once; only the reading is exercised.
    psd::ImageResourceRecord* resources = psd::ReadImageResources(document, &file, &allocator);
    psd::ReleaseImageResources(resources, &allocator);

    // Without a section the layers are skipped, but the merged image is still read.
    psd::LayerMaskSection* section = psd::LoadLayerMaskSection(document, &file, &allocator);
    if (section != nullptr) {
      for (uint32_t i = 0; i < section->layerRecordCount; ++i) {
        psd::LayerRecord& layer = section->layerRecords[i];
        // Each layer's planes are released before the next is loaded, so only one layer's planes
        // are alive at a time.
        psd::LoadLayerChannels(document, &file, &allocator, &layer);
        ExerciseLayer(*document, allocator, layer);
        psd::ReleaseLayerPlanes(layer, &allocator);
      }
      psd::ReleaseLayerMaskSection(section, &allocator);
    }

    psd::MergedImage* merged = psd::LoadMergedImage(document, &file, &allocator);
    if (merged != nullptr) {
      // The first operand is 64-bit, so e.g. 30000 x 30000 x 2 bytes is computed without wrapping.
      const uint64_t bytes = uint64_t{merged->width} * merged->height * (merged->depth / 8);
          for (uint32_t k = 0; k < merged->channelCount; ++k)
        if (merged->planes[k] != nullptr) kavri_fuzz::Keep(Touch(merged->planes[k], bytes));
      psd::ReleaseMergedImage(merged, &allocator);
    }
    // Released last, after every read that used it.
    psd::ReleaseDocumentInfo(document, &allocator);
  }
  return 0;
}
