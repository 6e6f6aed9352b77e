/*
 * Prints a progress line to standard error as each mesh layer begins, and a closing line when the
 * plug-in returns, all timed from StartImportProgress. Show rewrites one status line in place on a
 * terminal, tracking its length in the shared ImportProgress. Elsewhere it prints plain lines.
 */
#include "tools/import_progress.h"

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <io.h>
// Chooses the platform's terminal test for standard error.
#define KAVRI_IS_TERMINAL(stream) (_isatty(_fileno(stream)) != 0)
#else
#include <unistd.h>
#define KAVRI_IS_TERMINAL(stream) (isatty(fileno(stream)) != 0)
#endif

#include "tools/import_report.h"
#include "tools/text.h"

namespace kavri_import {

namespace {

double Seconds(const ImportProgress& progress) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.start).count();
}

void Show(ImportProgress& progress, const std::string& text, bool last) {
  // The reader's diagnostics go to standard output: keep them in order with ours.
  std::fflush(stdout);
  if (!progress.terminal) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  // Only a carriage return and spaces: any console rewrites a line with them.
  const std::string blank(progress.statusLength > text.size() ? progress.statusLength - text.size() : 0, ' ');
  // A shorter line after a longer one is padded with spaces: 35 characters after 40 get 5, erasing
  // the old tail.
  std::fprintf(stderr, "\r%s%s%s", text.c_str(), blank.c_str(), last ? "\n" : "");
  // A last line ends with a newline, so the next status starts on a fresh line with nothing to
  // erase.
  progress.statusLength = last ? 0 : text.size();
  std::fflush(stderr);
}

}  // namespace

ImportProgress StartImportProgress() {
  ImportProgress progress;
  progress.terminal = KAVRI_IS_TERMINAL(stderr);
  progress.start = std::chrono::steady_clock::now();
  return progress;
}

void ShowLayerBegun(ImportProgress& progress, const refhost::Scene& scene) {
  if (scene.layers.empty()) return;
  // Names the newest entry of scene.layers; an empty scene prints nothing.
  const refhost::MeshLayer& layer = scene.layers.back();
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", Seconds(progress));
  Show(progress,
       "kavri-import: " + std::string(time) + ": making layer " + std::to_string(layer.index) + " \"" +
           kavri_tools::Printable(layer.name) + "\"",
       false);
}

void EndImportProgress(ImportProgress& progress) {
  char text[64];
  std::snprintf(text, sizeof text, "kavri-import: %.2f s: the plug-in returned", Seconds(progress));
  Show(progress, text, true);
}

}  // namespace kavri_import
