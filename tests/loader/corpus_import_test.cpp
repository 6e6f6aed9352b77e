// Every layered corpus file imports, and every colour and alpha image the
// plug-in wrote equals the layer's decoded planes composed into pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "loader/layer_eligibility.h"
#include "psd/layer_channels.h"
#include "psd/layer_mask_section.h"
#include "psd/native_file.h"
#include "tests/support/import_fixtures.h"
#include "tests/support/same_bytes.h"
#include "tools/text.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Returns the plane of the first channel record with the given id whose plane is loaded. A record
// with a null plane is passed over, so a channel the reader did not decode counts as absent, and
// Sample8 then yields 0 for each of its pixels.
const void* PlaneOf(const psd::LayerRecord& layer, int16_t id) {
  for (uint32_t i = 0; i < layer.channelRecordCount; ++i)
    if (layer.channelRecords[i].id == id && layer.channelRecords[i].plane != nullptr) return layer.channelRecords[i].plane;
  return nullptr;
}

// One sample as 8 bits: 16-bit scaled with rounding; 32-bit clamped, colour
// encoded for display and transparency linear.
uint8_t Sample8(const void* plane, size_t k, uint32_t depth, bool colour) {
  // An absent channel reads as zero. In CMYK a missing black channel therefore makes every colour
  // zero.
  if (plane == nullptr) return 0;
  if (depth == 8) return static_cast<const uint8_t*>(plane)[k];
  // 16-bit samples are scaled to 0..255 and rounded to the nearest value. For example, 32768 × 255
  // / 65535 ≈ 127.5, which lround makes 128.
  if (depth == 16) return static_cast<uint8_t>(std::lround(static_cast<const uint16_t*>(plane)[k] * 255.0 / 65535.0));
  const float v = static_cast<const float*>(plane)[k];
  // The negated test also sends NaN to 0, along with zero and negative values. Values of 1 and
  // above clamp to 255.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  // Colour takes the sRGB transfer curve; transparency stays linear. For v = 0.5, colour gives
  // 1.055 × 0.5^(1/2.4) − 0.055 ≈ 0.735, so 188, while transparency gives 128.
  const double encoded = !colour ? v : v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  return static_cast<uint8_t>(std::lround(encoded * 255.0));
}

// rgba holds four bytes per pixel in row order. alpha holds one byte per pixel, inverted, only
// when the layer has a transparency channel (id −1).
struct Expected {
  std::vector<uint8_t> rgba;
  std::vector<uint8_t> alpha;  // empty without an alpha image
};

// Builds the pixels the plug-in is expected to write for one loaded layer: width × height from its
// bounds, each pixel composed from its channels by colour mode.
Expected Compose(const psd::DocumentInfo& document, const psd::LayerRecord& layer) {
  const size_t width = static_cast<size_t>(layer.right - layer.left);
  const size_t count = width * static_cast<size_t>(layer.bottom - layer.top);
  const void* transparency = PlaneOf(layer, -1);
  Expected expected;
  for (size_t k = 0; k < count; ++k) {
    int rgb[3];
    // In grey mode, channel 0 fills all three colour bytes.
    if (document.colorMode == psd::kColorModeGrayscale) {
      rgb[0] = rgb[1] = rgb[2] = Sample8(PlaneOf(layer, 0), k, document.depth, true);
    } else if (document.colorMode == psd::kColorModeCmyk) {
      // In CMYK mode, channel 3 scales each of channels 0 to 2, rounded. For example, 10 with 130
      // gives (1300 + 127) / 255 = 5.
      const int black = Sample8(PlaneOf(layer, 3), k, document.depth, true);
      for (int16_t c = 0; c < 3; ++c) rgb[c] = (Sample8(PlaneOf(layer, c), k, document.depth, true) * black + 127) / 255;
    } else {
      for (int16_t c = 0; c < 3; ++c) rgb[c] = Sample8(PlaneOf(layer, c), k, document.depth, true);
    }
    // Without a transparency channel the pixel is opaque (255): it is neither premultiplied nor
    // given an alpha image.
    const uint8_t a = transparency != nullptr ? Sample8(transparency, k, document.depth, false) : 255;
    for (int c = 0; c < 3; ++c)
      expected.rgba.push_back(transparency != nullptr ? static_cast<uint8_t>(rgb[c] * (a / 255.0)) : static_cast<uint8_t>(rgb[c]));
    expected.rgba.push_back(a);
    // The alpha image stores 255 − a, so a fully opaque pixel gives 0.
    if (transparency != nullptr) expected.alpha.push_back(static_cast<uint8_t>(255 - a));
  }
  return expected;
}

// Layers no mesh may be built of, named here rather than asked of the
// plug-in's own rules: masked layers (among them the corpus's CMYK layer of
// four inks, transparency and a user mask), and layers the file is cut short
// or damaged inside.
const std::map<std::string, std::set<uint32_t>> kNotImported = {
    {"psdtools__4x4_8bit_cmyk.psd", {1}},
    {"edt__Masks__Masks_8bit.psd", {1, 2, 3, 4, 6}},
    {"derived__2layers_cut5000.psd", {1}},
    {"derived__2layers_cut200.psd", {0}},
};

// Finds the list image the host loaded from the given file name, or null if that file was never
// loaded.
const refhost::ListImage* Loaded(const refhost::Scene& scene, const std::string& file) {
  for (const auto& image : scene.listImages)
    if (image.file == file) return &image;
  return nullptr;
}

// Each corpus .psd is imported as Flat, with a TGA32 colour saver and a PNG8 alpha saver. The file
// is then read again through the reader, and the saved images are checked in the order they were
// written.
TEST(CorpusImport, EveryLayeredFileImportsItsLayersPixelForPixel) {
  kavri_test::ModuleFixture module(HostRelease2020);
  ASSERT_TRUE(module.loaded());
  size_t filesChecked = 0;
  size_t namedFilesSeen = 0;
  // Each file is checked on its own, so the unspecified order of the directory listing does not
  // matter. Files without a .psd extension are skipped.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(kavri_test::CorpusFolder()))) {
    const std::string name = entry.path().filename().u8string();
    if (entry.path().extension() != ".psd") continue;
    SCOPED_TRACE(name);
    const std::string path = kavri_test::CorpusFolder() + name;
    // A fresh folder per file lets the starts-with check below tie every save to this import.
    const std::string folder = kavri_test::FreshScratchFolder("corpus-import");
    refhost::HostSettings settings = kavri_test::Strict();
    settings.panel.values = {{"Save Dir", folder}, {"Import Type", "Flat"}, {"Color Format", "TGA32(.tga)"},
                             {"Alpha Format", "PNG8(.png)"}};
    refhost::ReferenceHost host(settings);
    CaptureStdout();
    const int32_t result = host.ImportFile(module.module(), path);
    // The plug-in's messages are captured and dropped. Only the scene is checked.
    GetCapturedStdout();
    ASSERT_EQ(result, ResultLoaded);
    const refhost::Scene& scene = host.scene();
    kavri_test::ExpectCleanAccount(scene, name);
    // For each listed file, no built layer may carry one of its named indices. namedFilesSeen must
    // equal the map's size at the end, so every listed file must be present in the corpus.
    const auto notImported = kNotImported.find(name);
    if (notImported != kNotImported.end()) {
      ++namedFilesSeen;
      for (const refhost::MeshLayer& mesh : scene.layers) EXPECT_EQ(notImported->second.count(mesh.index), 0u) << mesh.index;
    }
    // rfind with position 0 is a starts-with test: each saved path must begin with this file's
    // folder.
    for (const auto& save : scene.saves) EXPECT_EQ(save.file.rfind(folder, 0), 0u) << save.file;

    // The same layers through the reader.
    psd::MallocAllocator allocator;
    psd::NativeFile file(&allocator);
    ASSERT_TRUE(file.OpenForRead(kavri_tools::WidePath(path).c_str()));
    CaptureStdout();
    psd::DocumentInfo* document = psd::ReadDocumentInfo(&file, &allocator);
    psd::LayerMaskSection* section = psd::LoadLayerMaskSection(document, &file, &allocator);
    size_t save = 0;
    // A null section or a null record array gives zero records, which is treated as a document
    // without layers.
    const uint32_t count = section != nullptr && section->layerRecords != nullptr ? section->layerRecordCount : 0;
    for (uint32_t i = 0; i < count; ++i) {
      psd::LayerRecord& layer = section->layerRecords[i];
      // Layers with no channel data, or that the plug-in's eligibility rules skip before or after
      // loading, use up no saves. Dropping them keeps the walk through scene.saves in step.
      if (!kavri::HasChannelData(layer)) continue;
      psd::LoadLayerChannels(document, &file, &allocator, &layer);
      if (kavri::LayerSkipReason(*document, layer) != nullptr || kavri::LoadedLayerSkipReason(*document, layer) != nullptr)
        continue;
      const Expected expected = Compose(*document, layer);
      // Each layer uses its colour save and then, if it has transparency, its alpha save. A layer
      // out of step shifts every later comparison.
      for (const std::vector<uint8_t>* pixels : {&expected.rgba, &expected.alpha}) {
        if (pixels == &expected.alpha && expected.alpha.empty()) continue;
        ASSERT_LT(save, scene.saves.size()) << "layer " << i;
        const refhost::ListImage* image = Loaded(scene, scene.saves[save++].file);
        // A layer of zero pixels still uses its colour save, but has no loaded image to compare.
        if (pixels->empty()) continue;  // an empty layer has no image to load
        ASSERT_NE(image, nullptr) << "layer " << i;
        std::vector<uint8_t> got = image->Rgba();
        // The one-channel alpha image reads back as RGBA. Only the first byte of each pixel is
        // kept, so 8 pixels give 32 bytes, which become 8.
        if (pixels == &expected.alpha) {
          std::vector<uint8_t> grey;
          for (size_t p = 0; p < got.size(); p += 4) grey.push_back(got[p]);
          got = grey;
        }
        EXPECT_TRUE(kavri_test::SameBytes(*pixels, got))
            << "layer " << i << (pixels == &expected.alpha ? " alpha" : " colour");
      }
    }
    GetCapturedStdout();
    // With records, every save must have been matched. Without records, a document the plug-in
    // accepts imports exactly one layer, its merged image.
    if (count > 0) {
      EXPECT_EQ(save, scene.saves.size());
      ++filesChecked;
    } else if (kavri::DocumentSkipReason(*document) == nullptr) {
      EXPECT_EQ(scene.layers.size(), 1u);  // the merged image
    }
    // The section is released before the document it was read from, and then the file is closed.
    psd::ReleaseLayerMaskSection(section, &allocator);
    psd::ReleaseDocumentInfo(document, &allocator);
    file.Close();
  }
  EXPECT_GT(filesChecked, 30u);
  EXPECT_EQ(namedFilesSeen, kNotImported.size());
}

}  // namespace
