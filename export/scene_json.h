// Everything the host kept, as JSON for scripts and diffs: the version that
// wrote it, the request, the look-ups, the panel, images, surfaces, textures,
// the object and the camera model that reprojects any point to the viewport.
// Written as it is produced, so its size is the file's alone; names keep
// their bytes (see JsonWriter).
#pragma once

#include <string>

#include "export/json_writer.h"
#include "refhost/reference_host.h"

namespace kavri_export {

// Whether the sink took every piece.
bool WriteSceneJson(const refhost::ReferenceHost& host, const JsonWriter::Sink& sink);
bool WriteSceneJson(const refhost::ReferenceHost& host, const std::string& path, std::string& error);
// The same text in memory, for small scenes.
std::string SceneJsonText(const refhost::ReferenceHost& host);

}  // namespace kavri_export
