/*
 * Records the plug-in's surface and texture calls on the active scene, with their values, so that
 * they can be checked afterwards. Each entry point runs its body through Guarded or GuardedVoid
 * under its own name, and does nothing when there is no active scene. Handles come from MakeId,
 * built from a kind and an index into the scene's vectors, and IdIndex turns them back; a handle
 * it refuses becomes a problem on the scene. Texture layers live in one scene-wide list, and each
 * texture keeps the indices of its own layers. InstallSurfaceServices puts these functions into
 * the host's service tables.
 */
#include "refhost/surfaces.h"

#include <cstring>

#include "loader/host/vocabulary.h"
#include "refhost/guard.h"
#include "refhost/scene.h"

namespace refhost {

namespace {

// A texture layer parameter tag the host knows: its name, how the value pointer is read, and, for
// Doubles, how many doubles it points to.
struct ParameterType {
  int32_t tag;
  const char* name;
  TextureParameter::Kind kind;
  int count;  // doubles
};

constexpr ParameterType kParameterTypes[] = {
    {KAVRI_TEXTURE_TAG_SIZE, "size", TextureParameter::Doubles, 3},
    {KAVRI_TEXTURE_TAG_PROJECTION, "projection", TextureParameter::Integer, 0},
    {KAVRI_TEXTURE_TAG_IMAGE, "image", TextureParameter::Handle, 0},
    {KAVRI_TEXTURE_TAG_VERTEX_MAP, "vertexMap", TextureParameter::Handle, 0},
    {KAVRI_TEXTURE_TAG_SCALE, "scale", TextureParameter::Doubles, 3},
    {KAVRI_TEXTURE_TAG_AXIS, "axis", TextureParameter::Integer, 0},
};

// A linear search of the six known tags; null for any other tag.
const ParameterType* FindParameterType(int32_t tag) {
  for (const ParameterType& type : kParameterTypes)
    if (type.tag == tag) return &type;
  return nullptr;
}

// The surface a handle names, or null after reporting "<operation>: unknown surface". The pointer
// points into scene.surfaces, so it holds only until the next push_back there.
Surface* FindSurface(Scene& scene, HostSurfaceId id, const char* operation) {
  size_t index;
  if (!IdIndex(id, IdKind::Surface, scene.surfaces.size(), index)) {
    scene.Problem(std::string(operation) + ": unknown surface");
    return nullptr;
  }
  return &scene.surfaces[index];
}

HostSurfaceId CreateSurface(const char* objectName, const char* surfaceName) {
  return Guarded("CreateSurface", HostSurfaceId{}, [&]() -> HostSurfaceId {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return nullptr;
    // An empty name is a name; only a missing one is refused.
    if (surfaceName == nullptr) {
      scene->Problem("CreateSurface: no surface name");
      return nullptr;
    }
    const std::string object = objectName != nullptr ? objectName : "";
    // Surfaces are named per object: asking again for a name gives the same surface.
    for (size_t i = 0; i < scene->surfaces.size(); ++i)
      if (scene->surfaces[i].object == object && scene->surfaces[i].name == surfaceName)
        return MakeId(IdKind::Surface, i);
    // A new surface takes the next index: with two surfaces already stored, it gets index 2.
    Surface surface;
    surface.object = object;
    surface.name = surfaceName;
    scene->surfaces.push_back(std::move(surface));
    return MakeId(IdKind::Surface, scene->surfaces.size() - 1);
  });
}

// Copies as many doubles as SurfaceChannelSize gives, so the caller's array must hold that many: 3
// for the base colour, 1 for other channels. Each call appends, so setting a channel twice keeps
// both entries, in call order.
void SetSurfaceChannel(HostSurfaceId id, const char* channel, const double* values) {
  GuardedVoid("SetSurfaceChannel", [&] {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return;
    Surface* surface = FindSurface(*scene, id, "SetSurfaceChannel");
    if (surface == nullptr) return;
    if (channel == nullptr || values == nullptr) {
      scene->Problem("SetSurfaceChannel: no channel name or no values");
      return;
    }
    surface->channelSets.push_back({channel, std::vector<double>(values, values + SurfaceChannelSize(channel))});
  });
}

// The texture handle is checked against scene.textures, and the attachment stores the texture's
// index rather than its handle. Repeated attachments are all kept.
void AttachChannelTexture(HostSurfaceId id, const char* channel, HostTextureId texture) {
  GuardedVoid("AttachChannelTexture", [&] {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return;
    Surface* surface = FindSurface(*scene, id, "AttachChannelTexture");
    if (surface == nullptr) return;
    size_t index;
    if (channel == nullptr || !IdIndex(texture, IdKind::Texture, scene->textures.size(), index)) {
      scene->Problem("AttachChannelTexture: no channel name or unknown texture");
      return;
    }
    surface->attachments.push_back({channel, index});
  });
}

// Only the 2020 table offers this call. A later call overwrites the kind an earlier one set.
void SetSurfaceKind(HostSurfaceId id, const char* kind) {
  GuardedVoid("SetSurfaceKind", [&] {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return;
    Surface* surface = FindSurface(*scene, id, "SetSurfaceKind");
    if (surface == nullptr) return;
    if (kind == nullptr) {
      scene->Problem("SetSurfaceKind: no kind");
      return;
    }
    surface->kind = kind;
  });
}

// The reserved arguments are ignored, and a null name is stored as empty. Unlike CreateSurface,
// every call makes a new texture, even when the name repeats.
HostTextureId CreateTexture(int32_t type, const char* name, int32_t reserved0, int32_t reserved1) {
  (void)reserved0;
  (void)reserved1;
  return Guarded("CreateTexture", HostTextureId{}, [&]() -> HostTextureId {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return nullptr;
    Texture texture;
    texture.type = type;
    texture.name = name != nullptr ? name : "";
    scene->textures.push_back(std::move(texture));
    return MakeId(IdKind::Texture, scene->textures.size() - 1);
  });
}

// The layer is linked both ways: it records its texture's index, and that texture lists the
// layer's index in scene.textureLayers.
HostTextureLayerId AddTextureLayer(HostTextureId texture, int32_t layerType) {
  return Guarded("AddTextureLayer", HostTextureLayerId{}, [&]() -> HostTextureLayerId {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return nullptr;
    size_t index;
    if (!IdIndex(texture, IdKind::Texture, scene->textures.size(), index)) {
      scene->Problem("AddTextureLayer: unknown texture");
      return nullptr;
    }
    TextureLayer layer;
    layer.texture = index;
    layer.type = layerType;
    scene->textureLayers.push_back(std::move(layer));
    scene->textures[index].layers.push_back(scene->textureLayers.size() - 1);
    return MakeId(IdKind::TextureLayer, scene->textureLayers.size() - 1);
  });
}

// A known tag's value is read as its kind says. A null value for a known tag is reported and
// nothing is stored. An unknown tag is also reported, but its parameter is still appended with
// only the tag set.
void SetTextureLayerParameter(HostTextureLayerId layerId, int32_t tag, const void* value) {
  GuardedVoid("SetTextureLayerParameter", [&] {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return;
    size_t index;
    if (!IdIndex(layerId, IdKind::TextureLayer, scene->textureLayers.size(), index)) {
      scene->Problem("SetTextureLayerParameter: unknown texture layer");
      return;
    }
    TextureParameter parameter;
    parameter.tag = tag;
    const ParameterType* type = FindParameterType(tag);
    if (type == nullptr) {
      scene->Problem("SetTextureLayerParameter: unknown tag " + std::to_string(tag));
    } else if (value == nullptr) {
      scene->Problem("SetTextureLayerParameter: no value for tag " + std::to_string(tag));
      return;
    } else {
      parameter.kind = type->kind;
      switch (type->kind) {
        case TextureParameter::Doubles: {
          const auto* numbers = static_cast<const double*>(value);
          parameter.numbers.assign(numbers, numbers + type->count);
          break;
        }
        // memcpy reads the integer without assuming that the value pointer is aligned.
        case TextureParameter::Integer: std::memcpy(&parameter.integer, value, sizeof parameter.integer); break;
        case TextureParameter::Handle: {
          void* handle;
          std::memcpy(&handle, value, sizeof handle);
          // The handle is kept only as a number and is never dereferenced.
          parameter.handle = reinterpret_cast<uintptr_t>(handle);
          break;
        }
        case TextureParameter::Unknown: break;
      }
    }
    scene->textureLayers[index].parameters.push_back(std::move(parameter));
  });
}

}  // namespace

// Returns 3 for KAVRI_CHANNEL_BASE_COLOR or "Color"; a null or any other name gives 1.
int SurfaceChannelSize(const char* channel) {
  return channel != nullptr && (std::strcmp(channel, KAVRI_CHANNEL_BASE_COLOR) == 0 || std::strcmp(channel, "Color") == 0)
             ? 3
             : 1;
}

const char* TextureParameterName(int32_t tag) {
  const ParameterType* type = FindParameterType(tag);
  return type != nullptr ? type->name : nullptr;
}

// Each table is zeroed first, so that any slot not assigned here is null. The 2015 table gets no
// SetSurfaceKind. The texture table's aggregate order must match TextureService's field order.
void InstallSurfaceServices(SurfaceService2015& surfaces2015, SurfaceService2020& surfaces2020,
                            TextureService& textures) {
  surfaces2015 = {};
  surfaces2015.CreateSurface = CreateSurface;
  surfaces2015.SetSurfaceChannel = SetSurfaceChannel;
  surfaces2015.AttachChannelTexture = AttachChannelTexture;
  surfaces2020 = {};
  surfaces2020.CreateSurface = CreateSurface;
  surfaces2020.SetSurfaceKind = SetSurfaceKind;
  surfaces2020.SetSurfaceChannel = SetSurfaceChannel;
  surfaces2020.AttachChannelTexture = AttachChannelTexture;
  textures = {CreateTexture, AddTextureLayer, SetTextureLayerParameter};
}

}  // namespace refhost
