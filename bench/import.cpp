// A whole import through the reference host, as kavri-import runs it, with the
// host's account of where the time went (its service calls and the plug-in's
// own time between them, by phase) and the sizes the memory bound is made of:
// the images the host keeps and the object, each at the size of its data.
// With --gltf and --scene-json, the exports after it as kavri-import writes
// them (the glTF first), each with its seconds and its own peak memory, and
// the whole run's peak ("whole_peak_mb"): measuring a part's own peak resets
// the process's, so the peak its parent sees afterwards reads low.
// Prints one line of JSON.
//
// usage: kavri_bench_import [--phases] [--gltf OUT.glb] [--scene-json OUT.json]
//                           MODULE FILE TYPE SAVEDIR [RELEASE]
// TYPE is the panel's import type (Sphere, Flat, DenseMesh); the images are
// written to SAVEDIR (end it with a separator) with the default savers. The
// breakdown by phase (--phases) costs time of its own: without it the import
// runs as kavri-import runs it.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "export/gltf_export.h"
#include "export/scene_json.h"
#include "loader/host/vocabulary.h"
#include "refhost/plugin_module.h"
#include "refhost/reference_host.h"

namespace {

double PeakResidentMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

constexpr double kMb = 1048576.0;

// The peak resident memory from now on: Linux resets the process's peak
// (VmHWM) to what it holds now. False where it cannot.
bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// The peak resident memory since the last reset, in MB (since the start where
// there was none).
double PeakResidentSinceResetMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return PeakResidentMb();
}

// One export's seconds and its own peak resident memory, as JSON. wholePeakMb
// keeps the largest peak seen before the reset.
std::string MeasureExport(const std::function<bool(std::string&)>& write, bool& ok, double& wholePeakMb) {
  wholePeakMb = std::max(wholePeakMb, PeakResidentSinceResetMb());
  const bool reset = ResetPeakResident();
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  ok = write(error);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) std::fprintf(stderr, "kavri_bench_import: %s\n", error.c_str());
  char text[160];
  const double peakMb = PeakResidentSinceResetMb();
  wholePeakMb = std::max(wholePeakMb, peakMb);
  std::snprintf(text, sizeof text, "{\"seconds\": %.6f, \"peak_mb\": %.1f, \"peak_is_its_own\": %s}", seconds,
                peakMb, reset ? "true" : "false");
  return text;
}

// An image's pixels at the fewest bytes per pixel that hold them exactly
// (grey: one, grey with alpha: two, colour: three, colour with alpha: four),
// from its pixels and not from how the host keeps them; read as kept, a
// component layout at a time, so that counting takes little of the run.
size_t ImageDataBytes(const refhost::ListImage& image) {
  const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  const size_t components = static_cast<size_t>(image.components);
  const uint8_t* p = image.pixels.get();
  bool grey = true, opaque = true;
  if (components >= 3) {
    uint8_t differs = 0;
    for (size_t k = 0; k < count; ++k, p += components) differs |= (p[0] ^ p[1]) | (p[0] ^ p[2]);
    grey = differs == 0;
    p = image.pixels.get();
  }
  if (components == 2 || components == 4) {
    uint8_t all = 255;
    for (size_t k = components - 1; k < count * components; k += components) all &= p[k];
    opaque = all == 255;
  }
  return count * ((grey ? 1 : 3) + (opaque ? 0 : 1));
}

size_t WorkImageBytes(const refhost::WorkImage& image) {
  return static_cast<size_t>(image.width) * static_cast<size_t>(image.height) *
         (image.type == KAVRI_IMAGE_TYPE_GREY ? 1 : 4);
}

// The object at the size of its data: 12 bytes per point, 4 per vertex-map
// value and per polygon corner.
size_t ObjectDataBytes(const refhost::Scene& scene) {
  size_t bytes = 0;
  for (const refhost::MeshLayer& layer : scene.layers) {
    bytes += layer.points.size() * 12 + layer.corners.size() * 4;
    for (const refhost::LayerMapValues& values : layer.mapValues) bytes += values.Count() * values.dimension * 4;
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  bool phases = false;
  std::string gltfPath, jsonPath;
  for (;;) {
    const std::string option = argc > 1 ? argv[1] : "";
    if (option == "--phases") {
      phases = true;
    } else if ((option == "--gltf" || option == "--scene-json") && argc > 2) {
      (option == "--gltf" ? gltfPath : jsonPath) = argv[2];
      --argc;
      ++argv;
    } else {
      break;
    }
    --argc;
    ++argv;
  }
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: kavri_bench_import [--phases] [--gltf OUT.glb] [--scene-json OUT.json] "
                 "MODULE FILE TYPE SAVEDIR [RELEASE]\n");
    return 2;
  }
  const std::string release = argc > 5 ? argv[5] : "2020";
  refhost::HostSettings settings;
  for (int candidate = 0; candidate < HostReleaseCount; ++candidate)
    if (release == HostReleaseLabel(static_cast<HostRelease>(candidate)))
      settings.release = static_cast<HostRelease>(candidate);
  settings.panel.values[KAVRI_PANEL_LABEL_IMPORT_TYPE] = argv[3];
  settings.panel.values[KAVRI_PANEL_LABEL_SAVE_DIR] = argv[4];
  settings.timePhases = phases;

  refhost::PluginModule module;
  std::string error;
  if (!refhost::LoadPluginModule(argv[1], module, error)) {
    std::fprintf(stderr, "kavri_bench_import: %s\n", error.c_str());
    return 2;
  }
  const double residentBefore = PeakResidentMb();
  int status = 0;
  {
    refhost::ReferenceHost host(settings);
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = host.ImportFile(module, argv[2]);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peakDuringImport = PeakResidentMb();
    const refhost::Scene& scene = host.scene();
    size_t imageData = 0, largestWorkImages = 0, points = 0, polygons = 0, written = 0;
    // The images the host must hold at once, at the size of their data: the
    // image list of the layers before a layer and that layer's images before
    // saving, or the whole image list at the end. A layer's images are a group.
    std::vector<size_t> listByGroup(scene.imageGroups + 1, 0), workByGroup(scene.imageGroups + 1, 0);
    std::vector<bool> counted(scene.listImages.size(), false);
    for (const refhost::ImageLoad& load : scene.loads) {
      if (load.listImage < 0 || counted[static_cast<size_t>(load.listImage)]) continue;
      counted[static_cast<size_t>(load.listImage)] = true;
      const size_t bytes = ImageDataBytes(scene.listImages[static_cast<size_t>(load.listImage)]);
      imageData += bytes;
      listByGroup[std::min(load.group, scene.imageGroups)] += bytes;
    }
    size_t group = 0;
    for (const refhost::WorkImage& image : scene.images) {
      group += image.type == KAVRI_IMAGE_TYPE_RGBA ? 1 : 0;
      workByGroup[std::min(group, scene.imageGroups)] += WorkImageBytes(image);
    }
    size_t heldImages = imageData, listBefore = 0;
    for (size_t g = 0; g <= scene.imageGroups; ++g) {
      heldImages = std::max(heldImages, listBefore + workByGroup[g]);
      listBefore += listByGroup[g];
    }
    // A layer's colour and alpha images are alive together until saved.
    for (size_t i = 0; i < scene.images.size(); ++i) {
      size_t bytes = WorkImageBytes(scene.images[i]);
      if (scene.images[i].type != KAVRI_IMAGE_TYPE_GREY && i + 1 < scene.images.size() &&
          scene.images[i + 1].type == KAVRI_IMAGE_TYPE_GREY)
        bytes += WorkImageBytes(scene.images[i + 1]);
      largestWorkImages = std::max(largestWorkImages, bytes);
    }
    for (const refhost::MeshLayer& layer : scene.layers) {
      points += layer.points.size();
      polygons += layer.polygons.size();
    }
    for (const refhost::SavedFile& saved : scene.saves) written += saved.written ? 1 : 0;
    std::printf("{\"result\": %d, \"seconds\": %.6f", static_cast<int>(result), seconds);
    if (scene.timing.measured) {
      std::printf(", \"measured\": %.6f, \"phases\": {", scene.timing.total);
      for (size_t phase = 0; phase < refhost::kImportPhaseCount; ++phase)
        std::printf("%s\"%s\": %.6f", phase == 0 ? "" : ", ",
                    refhost::ImportPhaseName(static_cast<refhost::ImportPhase>(phase)), scene.timing.seconds[phase]);
      std::printf("}");
    }
    std::printf(", \"layers\": %zu, \"points\": %zu, \"polygons\": %zu, \"files\": %zu, "
                "\"list_image_mb\": %.1f, \"work_image_mb\": %.1f, \"held_image_mb\": %.1f, \"object_mb\": %.1f, "
                "\"resident_before_mb\": %.1f, \"peak_resident_mb\": %.1f",
                scene.layers.size(), points, polygons, written, imageData / kMb, largestWorkImages / kMb,
                heldImages / kMb,
                ObjectDataBytes(scene) / kMb, residentBefore, peakDuringImport);
    bool exported = true, ok = true;
    double wholePeakMb = peakDuringImport;
    if (!gltfPath.empty()) {
      const std::string measured = MeasureExport(
          [&](std::string& error) { return kavri_export::WriteGltf(scene, gltfPath, error); }, ok, wholePeakMb);
      exported = exported && ok;
      std::printf(", \"gltf\": %s", measured.c_str());
    }
    if (!jsonPath.empty()) {
      const std::string measured = MeasureExport(
          [&](std::string& error) { return kavri_export::WriteSceneJson(host, jsonPath, error); }, ok, wholePeakMb);
      exported = exported && ok;
      std::printf(", \"scene_json\": %s", measured.c_str());
    }
    std::printf(", \"whole_peak_mb\": %.1f}\n", std::max(wholePeakMb, PeakResidentSinceResetMb()));
    status = result == ResultLoaded && exported ? 0 : 1;
  }
  refhost::UnloadPluginModule(module);
  return status;
}
