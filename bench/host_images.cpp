// The reference host's image services at the size of real layers, through
// the service records the plug-in is given, in the order an import calls
// them: a layer's colour and alpha images (files an import wrote with the
// default saver, 24-bit TGA) put pixel by pixel into new images in the
// plug-in's order (colour, alpha, colour, ...), each saved, freed and loaded
// back. Prints one line of JSON: PutPixel's nanoseconds per call, and for
// each image the saver's and the loader's MB/s of file bytes (the fastest of
// the runs) and whether the file was written again byte for byte.
//
// usage: kavri_bench_images COLOUR.tga ALPHA.tga SCRATCH_FOLDER [REPEATS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "loader/host/service_names.h"
#include "loader/host/services.h"
#include "loader/host/vocabulary.h"
#include "refhost/reference_host.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<char> FileBytes(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int32_t SaverIndex(const ImageUtilityService& images, const std::string& label) {
  for (int32_t i = 0; i < images.SaverCount(); ++i)
    if (label == images.SaverLabel(i)) return i;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kavri_bench_images COLOUR.tga ALPHA.tga SCRATCH_FOLDER [REPEATS]\n");
    return 2;
  }
  const std::string files[2] = {argv[1], argv[2]};
  const std::string scratch = std::string(argv[3]) + "/";
  const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  double loadSeconds[2] = {1e30, 1e30}, saveSeconds[2] = {1e30, 1e30}, putSeconds = 1e30;
  size_t fileBytes[2] = {}, pixels = 0;
  bool same[2] = {true, true};
  for (int run = 0; run < repeats; ++run) {
    refhost::ReferenceHost host(refhost::HostSettings{});
    host.BeginRequest("bench.psd");
    const HostRelease release = host.settings().release;
    auto* images = static_cast<ImageUtilityService*>(host.Lookup(HostServiceName(ServiceImageUtility, release)));
    auto* list = static_cast<ImageListService*>(host.Lookup(HostServiceName(ServiceImageList, release)));
    const refhost::Scene& scene = host.scene();
    for (const std::string& file : files) {
      if (list->LoadImageFile(file.c_str()) == nullptr) {
        std::fprintf(stderr, "kavri_bench_images: %s could not be loaded\n", file.c_str());
        return 1;
      }
    }
    const refhost::ListImage& colour = scene.listImages[0];
    const refhost::ListImage& alpha = scene.listImages[1];
    if (alpha.width != colour.width || alpha.height != colour.height) {
      std::fprintf(stderr, "kavri_bench_images: the two images differ in size\n");
      return 1;
    }
    // The pixels as the plug-in hands them, a row at a time.
    const int32_t width = colour.width, height = colour.height;
    HostImage made[2] = {images->NewImage(width, height, KAVRI_IMAGE_TYPE_RGBA),
                         images->NewImage(width, height, KAVRI_IMAGE_TYPE_GREY)};
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * 4), grey(static_cast<size_t>(width) * 4);
    double seconds = 0.0;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const auto c = colour.Rgba(x, y);
        std::copy(c.begin(), c.end(), &rgba[static_cast<size_t>(x) * 4]);
        const uint8_t g = alpha.Rgba(x, y)[0];
        for (int k = 0; k < 3; ++k) grey[static_cast<size_t>(x) * 4 + static_cast<size_t>(k)] = g;
        grey[static_cast<size_t>(x) * 4 + 3] = 0;
      }
      const Clock::time_point start = Clock::now();
      for (int32_t x = 0; x < width; ++x) {
        images->PutPixel(made[0], x, y, &rgba[static_cast<size_t>(x) * 4]);
        images->PutPixel(made[1], x, y, &grey[static_cast<size_t>(x) * 4]);
      }
      seconds += Since(start);
    }
    putSeconds = std::min(putSeconds, seconds);
    pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Saved, freed and loaded back, each in turn, as an import does.
    const int32_t saver = SaverIndex(*images, "LW_TGA24(.tga)");
    for (int i = 0; i < 2; ++i) {
      const std::string name = scratch + (i == 0 ? "colour.tga" : "alpha.tga");
      Clock::time_point start = Clock::now();
      if (images->SaveImageAs(made[i], saver, name.c_str()) == 0) {
        std::fprintf(stderr, "kavri_bench_images: %s could not be saved\n", name.c_str());
        return 1;
      }
      saveSeconds[i] = std::min(saveSeconds[i], Since(start));
      images->FreeImage(made[i]);
      start = Clock::now();
      if (list->LoadImageFile(name.c_str()) == nullptr) {
        std::fprintf(stderr, "kavri_bench_images: %s could not be loaded back\n", name.c_str());
        return 1;
      }
      loadSeconds[i] = std::min(loadSeconds[i], Since(start));
      const std::vector<char> written = FileBytes(name), original = FileBytes(files[i]);
      fileBytes[i] = written.size();
      same[i] = same[i] && written == original;
      std::remove(name.c_str());
    }
    host.EndRequest();
  }
  const char* kinds[2] = {"colour", "alpha"};
  std::printf("{\"pixels\": %zu, \"put_pixel_ns\": %.3f", pixels, putSeconds * 1e9 / (2.0 * static_cast<double>(pixels)));
  for (int i = 0; i < 2; ++i)
    std::printf(", \"%s\": {\"file_mb\": %.1f, \"load_mb_s\": %.0f, \"save_mb_s\": %.0f, \"same_bytes\": %s}", kinds[i],
                fileBytes[i] / 1e6, fileBytes[i] / 1e6 / loadSeconds[i], fileBytes[i] / 1e6 / saveSeconds[i],
                same[i] ? "true" : "false");
  std::printf("}\n");
  return same[0] && same[1] ? 0 : 1;
}
