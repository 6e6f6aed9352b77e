// Layered documents with raw pixel data, and a host session around one import,
// for the plug-in's import tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "refhost/plugin_module.h"
#include "refhost/reference_host.h"
#include "tests/support/layer_fixtures.h"
#include "tests/support/host_account.h"
#include "tests/support/psd_bytes.h"
#include "tests/support/test_files.h"

namespace kavri_test {

struct PixelLayer {
  std::string name = "layer";
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<int16_t> ids = {0, 1, 2};
  std::vector<std::vector<uint8_t>> planes;  // per id, width × height samples (8-bit); empty: zeros
  uint8_t opacity = 255;
  uint8_t flags = 0;  // 2: hidden
  uint32_t sectionType = 0;
  std::vector<int16_t> storesNothing;  // ids whose record stores only the compression code
  bool layerMask = false;              // a user mask over the layer's rectangle (default colour 255)
};

inline int32_t Width(const PixelLayer& l) { return l.right - l.left; }
inline int32_t Height(const PixelLayer& l) { return l.bottom - l.top; }

// An 8-bit document of the given size (RGB unless colorMode says otherwise:
// 1 grey, 4 CMYK) whose layers hold raw channel data.
inline std::vector<uint8_t> PixelDocument(uint32_t width, uint32_t height, const std::vector<PixelLayer>& layers,
                                          uint32_t colorMode = 3) {
  ByteWriter info;
  info.I16(static_cast<int32_t>(layers.size()));
  ByteWriter data;
  for (const PixelLayer& layer : layers) {
    LayerFixture fixture;
    fixture.name = layer.name;
    fixture.top = layer.top;
    fixture.left = layer.left;
    fixture.bottom = layer.bottom;
    fixture.right = layer.right;
    fixture.opacity = layer.opacity;
    fixture.flags = layer.flags;
    if (layer.layerMask) {
      ByteWriter mask;
      mask.I32(layer.top).I32(layer.left).I32(layer.bottom).I32(layer.right).U8(255).U8(0).Zeros(2);
      fixture.maskData = mask.bytes;
    }
    fixture.channels.clear();
    const size_t samples = static_cast<size_t>(Width(layer)) * static_cast<size_t>(Height(layer));
    for (size_t c = 0; c < layer.ids.size(); ++c) {
      const bool nothing =
          std::find(layer.storesNothing.begin(), layer.storesNothing.end(), layer.ids[c]) != layer.storesNothing.end();
      fixture.channels.push_back({layer.ids[c], static_cast<uint32_t>(nothing ? 2 : 2 + samples)});
      data.U16(0);  // raw
      if (nothing) continue;
      if (c < layer.planes.size() && !layer.planes[c].empty()) {
        EXPECT_EQ(layer.planes[c].size(), samples) << layer.name;
        data.Raw(layer.planes[c]);
      } else {
        data.Zeros(samples);
      }
    }
    if (layer.sectionType != 0) fixture.blocks.push_back(SectionTypeBlock(layer.sectionType));
    info.Raw(LayerRecordBytes(fixture));
  }
  info.Raw(data.bytes);
  const uint32_t colorChannels = colorMode == 1 ? 1 : colorMode == 4 ? 4 : 3;
  ByteWriter w = PsdHeader(width, height, colorChannels, 8, colorMode);
  w.U32(0).U32(0);
  w.U32(static_cast<uint32_t>(4 + info.size() + 4)).U32(static_cast<uint32_t>(info.size())).Raw(info.bytes).U32(0);
  w.U16(0).Zeros(static_cast<size_t>(width) * height * colorChannels);  // merged image, raw
  return w.bytes;
}

// One plane of width × height samples, value(x, y).
template <typename F>
std::vector<uint8_t> Plane(int32_t width, int32_t height, F value) {
  std::vector<uint8_t> plane;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) plane.push_back(static_cast<uint8_t>(value(x, y)));
  return plane;
}

inline std::vector<uint8_t> Filled(int32_t width, int32_t height, uint8_t value) {
  return std::vector<uint8_t>(static_cast<size_t>(width) * height, value);
}

// A loaded module of one release.
class ModuleFixture {
 public:
  explicit ModuleFixture(HostRelease release) {
    const std::string path = ProgramFolder() + refhost::ModuleFileName(HostReleaseLabel(release));
    std::string error;
    loaded_ = refhost::LoadPluginModule(path, module_, error);
    EXPECT_TRUE(loaded_) << error;
  }
  ~ModuleFixture() { refhost::UnloadPluginModule(module_); }
  ModuleFixture(const ModuleFixture&) = delete;
  ModuleFixture& operator=(const ModuleFixture&) = delete;
  const refhost::PluginModule& module() const { return module_; }
  bool loaded() const { return loaded_; }

 private:
  refhost::PluginModule module_;
  bool loaded_ = false;
};

struct ImportRun {
  std::unique_ptr<refhost::ReferenceHost> host;
  int32_t result = -1;
  std::string output;
  std::string folder;
  const refhost::Scene& scene() const { return host->scene(); }
};

// Imports document bytes saved as folder/name with the given panel answers,
// on a strict host whose account is checked afterwards.
inline ImportRun RunImport(const ModuleFixture& module, const std::string& folderName, const std::string& name,
           const std::vector<uint8_t>& bytes, refhost::HostSettings settings = {}) {
  ImportRun run;
  run.folder = kavri_test::FreshScratchFolder(folderName);
  const std::string path = run.folder + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr) << path;
  if (f != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  run.host = std::make_unique<refhost::ReferenceHost>(kavri_test::Strict(settings));
  testing::internal::CaptureStdout();
  run.result = run.host->ImportFile(module.module(), path);
  run.output = testing::internal::GetCapturedStdout();
  kavri_test::ExpectCleanAccount(run.scene(), folderName);
  return run;
}

inline refhost::HostSettings Answers(std::initializer_list<std::pair<const std::string, std::string>> answers,
                              HostRelease release = HostRelease2020) {
  refhost::HostSettings settings;
  settings.release = release;
  settings.panel.values = answers;
  return settings;
}

// The surface that tags the mesh layer's polygons, or null.
inline const refhost::Surface* SurfaceOf(const refhost::Scene& scene, const refhost::MeshLayer& layer) {
  if (layer.polygons.empty() || layer.Tag(0, KAVRI_PTAG_SURF) == nullptr) return nullptr;
  for (const refhost::Surface& surface : scene.surfaces)
    if (surface.name == *layer.Tag(0, KAVRI_PTAG_SURF)) return &surface;
  return nullptr;
}

// The image list entry that the texture on a surface's channel shows, by the
// id the plug-in set (not by file name); null when there is none.
inline const refhost::ListImage* TextureImage(const refhost::Scene& scene, const refhost::Surface& surface,
                                              const std::string& channel) {
  const long texture = surface.TextureOn(channel);
  if (texture < 0 || scene.textures[static_cast<size_t>(texture)].layers.empty()) return nullptr;
  const refhost::TextureLayer& layer = scene.textureLayers[scene.textures[static_cast<size_t>(texture)].layers[0]];
  const refhost::TextureParameter* image = layer.Parameter(9);
  size_t index = 0;
  if (image == nullptr ||
      !refhost::IdIndex(reinterpret_cast<const void*>(image->handle), refhost::IdKind::ListImage,
                        scene.listImages.size(), index))
    return nullptr;
  return &scene.listImages[index];
}

}  // namespace kavri_test
