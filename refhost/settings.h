// What a reference host session is set up with: the SDK release it serves,
// the viewport and camera the plug-in sees, and the user's panel answers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "loader/host/service_names.h"

namespace refhost {

struct Scene;

// Answers for the plug-in's panel, per control label (KAVRI_PANEL_LABEL_* in
// loader/host/vocabulary.h). Text controls take the text; number fields a
// number; check buttons on/off; popups an item label or an index.
// A control without an answer keeps what the plug-in showed.
struct PanelAnswers {
  std::map<std::string, std::string> values;
  bool cancel = false;  // the user closes the panel with Cancel
};

struct ViewportSettings {
  int32_t kind = 9;  // camera view
  int32_t x = 0, y = 0;
  int32_t width = 800, height = 600;
};

struct FrameSettings {
  int32_t width = 640, height = 480;
  double pixelAspect = 1.0;
};

struct CameraSettings {
  std::array<double, 3> position{0.0, 0.0, 0.0};
  std::array<double, 3> rotation{0.0, 0.0, 0.0};  // heading, pitch, bank in degrees
  double horizontalFov = 60.0;                    // degrees, across the render frame
};

// What a strict host does where the documents leave a host free, chosen to be
// the least forgiving: see refhost/README.md.
struct HostSettings {
  HostRelease release = HostRelease2020;
  // Cache loaded images by file name, fold case in file names, refuse file-name
  // components over 255 bytes, fill new images with noise, and stop the
  // process when the plug-in calls a slot the interface does not list.
  bool strict = false;
  // Calls that fail as under memory pressure: the n-th NewImage, SaveImageAs
  // and LoadImageFile of a request, each counted from 0.
  std::set<size_t> failedNewImages;
  std::set<size_t> failedSaves;
  std::set<size_t> failedLoads;
  // NewImage calls (counted as above) answered with an image of half the size
  // asked for (at least one pixel a side), as a host that cannot make it.
  std::set<size_t> smallerNewImages;
  uint32_t systemId = 0;                   // what "System ID" answers
  std::set<std::string> withheldServices;  // names answered with null
  ViewportSettings viewport;
  FrameSettings frame;
  CameraSettings camera;
  PanelAnswers panel;
  bool timePhases = false;  // measure where the import's time goes, into Scene::timing
  // Called as the plug-in begins each mesh layer (the scene's last layer), so
  // that progress can be shown while the import runs.
  std::function<void(const Scene& scene)> layerBegun;
};

// Empty when the settings describe a usable view; else what is wrong.
std::string CheckViewSettings(const HostSettings& settings);

}  // namespace refhost
