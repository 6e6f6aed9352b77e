// The files a run writes besides the images (the glTF, the scene JSON, the
// report JSON), each written whole or not at all: under a temporary name in
// its own folder, renamed into place only when complete, removed otherwise,
// so that a failed or interrupted write leaves the previous file (or none).
#pragma once

#include <functional>
#include <string>

namespace kavri_import {

struct ExportResult {
  std::string what;  // as its line names it: "glTF", "scene JSON", "report JSON"
  std::string kind;  // as the report JSON names it: "gltf", "sceneJson", "reportJson"
  std::string path;
  bool written = false;
  std::string error;  // why not
};

// Writes the file at path with write(temporaryName, error).
ExportResult WriteWhole(const std::string& what, const std::string& path,
                        const std::function<bool(const std::string& temporary, std::string& error)>& write);

// An export not written for a reason of the run's own (not the disk's).
ExportResult NotWritten(const std::string& what, const std::string& path, const std::string& why);

// "kavri-import: glTF: wrote FILE", or why it was not written and what is
// left under its name.
void PrintExportLine(const ExportResult& result);

}  // namespace kavri_import
