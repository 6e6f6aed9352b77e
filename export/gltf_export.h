// The scene as a glTF 2.0 binary: a node and mesh per mesh layer, one unlit
// material per surface, and the viewport camera, converted to glTF's axes.
// Every name in it is UTF-8, as glTF requires.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "refhost/scene.h"

namespace kavri_export {

struct GltfOptions {
  // The document's unicode layer names (UTF-8) by layer record index, which
  // the host never sees: shown in place of a layer name that is not UTF-8.
  // Without one, such a name is shown with each byte as its Windows-1252
  // character.
  std::map<uint32_t, std::string> unicodeNames;
};

std::vector<uint8_t> BuildGlb(const refhost::Scene& scene, const GltfOptions& options = {});
bool WriteGltf(const refhost::Scene& scene, const std::string& path, std::string& error, const GltfOptions& options = {});

}  // namespace kavri_export
