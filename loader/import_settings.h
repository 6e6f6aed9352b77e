// The import options: defaulted by the activation, edited in the options
// panel, read by the layer import and the image composition.
#pragma once

#include <cstdint>

namespace kavri {

enum ImportType : int32_t { ImportSphere = 0, ImportFlat = 1, ImportDenseMesh = 2 };

constexpr int kSaveDirCapacity = 300;

// The most Sphere subdivisions the panel lets through. A grid of S subdivisions
// makes (S + 1)² points and S² polygons per layer: at 1000 about a million of
// each, far finer than a viewport shows, with an 8 MB table of point ids; a
// typed 2000 would make 4 million and 16,777,215 ask for gigabytes, which
// ends the application rather than the import.
constexpr int32_t kMaxSubdivisions = 1000;

// The distances of the first and the last layer from the eye, by default
// (also what a host checking its user's answers compares them with).
constexpr float kDefaultMaximumDistance = 10.0f;
constexpr float kDefaultMinimumDistance = 4.0f;

struct ImportSettings {
  int32_t importType;
  int32_t subdivisions;  // 1 to kMaxSubdivisions after the panel
  float maximumDistance;
  float minimumDistance;
  int32_t colorFormat;  // image saver indices
  int32_t alphaFormat;
  char saveDir[kSaveDirCapacity];  // prefix of every written file name
  int32_t premultiplyAlpha;
};

// The saver whose label the defaults look for.
constexpr const char* kDefaultSaverLabel = "LW_TGA24(.tga)";

// Defaults for a request on fileName: Sphere, 12 subdivisions, distances 10
// and 4, premultiplied, the default saver for both images, and the file's
// folder as the save folder.
void PrepareDefaultSettings(const char* fileName, ImportSettings& settings);

}  // namespace kavri
