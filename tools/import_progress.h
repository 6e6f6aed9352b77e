// Progress while an import runs, on standard error. The host sees the plug-in
// begin each mesh layer (its images are written by then) and says so with the
// time since the import began: on a terminal in one status line rewritten in
// place, otherwise as a plain line per layer without control characters.
#pragma once

#include <chrono>
#include <cstddef>

#include "refhost/scene.h"

namespace kavri_import {

struct ImportProgress {
  bool terminal = false;     // standard error is a terminal
  size_t statusLength = 0;   // characters of the status line on the terminal now
  std::chrono::steady_clock::time_point start;
};

ImportProgress StartImportProgress();
void ShowLayerBegun(ImportProgress& progress, const refhost::Scene& scene);
// The status line gives way to a last line with the whole time.
void EndImportProgress(ImportProgress& progress);

}  // namespace kavri_import
