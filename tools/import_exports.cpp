/*
 * Writes each extra export under a temporary name beside its target and renames it into place only
 * on success, so the target is replaced whole or left alone. NotWritten records an export the run
 * skipped. PrintExportLine prints either kind of result, checking the disk for what remains under
 * the path.
 */
#include "tools/import_exports.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "refhost/host_files.h"
#include "tools/text.h"

namespace kavri_import {

namespace {

// Any other name falls through to "reportJson".
std::string KindOf(const std::string& what) {
  if (what == "glTF") return "gltf";
  if (what == "scene JSON") return "sceneJson";
  return "reportJson";
}

}  // namespace

ExportResult WriteWhole(const std::string& what, const std::string& path,
                        const std::function<bool(const std::string& temporary, std::string& error)>& write) {
  ExportResult result;
  result.what = what;
  result.kind = KindOf(what);
  result.path = path;
  const std::string temporary = refhost::TemporaryNameBeside(path);
  // The temporary is registered only while the write runs, and every exit path, a throw included,
  // unregisters it.
  refhost::RegisterPendingHostFile(temporary);
  try {
    // The && short-circuits: when the writer fails, ReplaceHostFile is never called and the target
    // stays as it was.
    result.written = write(temporary, result.error) && refhost::ReplaceHostFile(temporary, path, result.error);
  } catch (...) {
    refhost::RemoveHostFile(temporary);
    refhost::UnregisterPendingHostFile(temporary);
    throw;
  }
  if (!result.written) refhost::RemoveHostFile(temporary);
  refhost::UnregisterPendingHostFile(temporary);
  return result;
}

ExportResult NotWritten(const std::string& what, const std::string& path, const std::string& why) {
  ExportResult result;
  result.what = what;
  result.kind = KindOf(what);
  result.path = path;
  result.error = why;
  return result;
}

void PrintExportLine(const ExportResult& result) {
  const std::string path = kavri_tools::Printable(result.path);
  if (result.written) {
    std::fprintf(stderr, "kavri-import: %s: wrote %s\n", result.what.c_str(), path.c_str());
    return;
  }
  std::error_code error;
  // The error_code overload does not throw, and a failed check counts as no file.
  const bool kept = std::filesystem::exists(refhost::HostPath(result.path), error);
  std::fprintf(stderr, "kavri-import: %s: not written: %s; %s\n", result.what.c_str(),
               kavri_tools::Printable(result.error).c_str(),
               (kept ? path + " is left as it was" : "no " + path + " was made").c_str());
}

}  // namespace kavri_import
