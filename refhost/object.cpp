/*
 * Builds meshes in the active Scene from the callbacks an object importer calls: layers, points,
 * vertex maps, polygons and polygon tags. Each callback runs inside Guarded or GuardedVoid and
 * first checks, through SceneOf, that hostData is the active scene; otherwise it does nothing.
 * Points and polygons get scene-wide serial ids from MakeId, and each layer records the serials it
 * starts at, so Locate can turn an id back into a layer and a local index. New points and polygons
 * always go onto the last layer. SelectVertexMap sets the scene's current map, which
 * SetVertexMapValue and CurrentVertexMapHandle then use.
 */
#include "refhost/object.h"

#include <algorithm>
#include <cmath>

#include "refhost/guard.h"
#include "refhost/scene.h"

namespace refhost {

namespace {

// Larger polygons or vertex maps are taken as a fault of the plug-in.
constexpr int32_t kMaxPolygonPoints = 1023;
constexpr int32_t kMaxMapDimension = 16;
// A layer numbers its points, corners and tags in 32 bits.
constexpr size_t kMaxLayerEntries = UINT32_MAX - 1;

// The scene the callbacks were given, if its request is the one under way.
Scene* SceneOf(void* hostData) {
  // A hostData that is not the active scene is dropped silently, with no Problem recorded, so
  // callbacks aimed at another request cannot touch this one.
  Scene* scene = ActiveScene();
  return scene != nullptr && scene == hostData ? scene : nullptr;
}

// Storage the layer's arrays no longer grow into, given back once the layer is done.
void ShrinkLayer(MeshLayer& layer) {
  // shrink_to_fit is only a request to release spare capacity; the contents stay as they are.
  layer.points.shrink_to_fit();
  layer.polygons.shrink_to_fit();
  layer.corners.shrink_to_fit();
  layer.tags.shrink_to_fit();
  for (LayerMapValues& values : layer.mapValues) {
    values.values.shrink_to_fit();
    values.set.shrink_to_fit();
  }
}

MeshLayer& NewLayer(Scene& scene) {
  // New points and polygons only go onto the last layer, so the previous layer is shrunk when a
  // new one starts. firstPoint and firstPolygon take the scene's running counts, which are the
  // serials the new layer's first point and first polygon will get.
  if (!scene.layers.empty()) ShrinkLayer(scene.layers.back());
  MeshLayer& layer = scene.layers.emplace_back();
  layer.firstPoint = scene.pointCount;
  layer.firstPolygon = scene.polygonCount;
  return layer;
}

MeshLayer& CurrentLayer(Scene& scene) {
  // Geometry sent before any BeginLayer is reported, then placed on a fresh layer, so the callers
  // always get a layer back.
  if (scene.layers.empty()) {
    scene.Problem("geometry before BeginLayer: kept on a layer of its own");
    NewLayer(scene);
  }
  return scene.layers.back();
}

struct LocalRef {
  size_t layer = 0, index = 0;
};

// The layer holding the serial: the last whose first serial is not above it
// (each layer's points and polygons follow the previous layer's).
template <typename FirstOf>
LocalRef Locate(const Scene& scene, size_t serial, FirstOf first) {
  // Layers must not be empty here. A successful IdIndex against a non-zero count implies that some
  // geometry was added, and adding geometry always makes a layer. Most lookups fall on the last
  // layer, so it is checked before any search. Example: layers start at 0, 10 and 25; serial 12 is
  // below 25, upper_bound finds the layer starting at 25, one back is the layer at 10, and the
  // local index is 2. If empty layers share a start, the last of them is picked, which is the one
  // that holds the serial.
  size_t layer = scene.layers.size() - 1;
  if (serial < first(scene.layers[layer])) {
    auto after = std::upper_bound(scene.layers.begin(), scene.layers.end(), serial,
                                  [&](size_t value, const MeshLayer& candidate) { return value < first(candidate); });
    layer = static_cast<size_t>(after - scene.layers.begin()) - 1;
  }
  return {layer, serial - first(scene.layers[layer])};
}

bool FindPoint(const Scene& scene, HostPointId id, LocalRef& point) {
  size_t serial;
  // Fails when IdIndex does not accept the id as a point below pointCount; otherwise the serial is
  // turned into a layer and a local index.
  if (!IdIndex(id, IdKind::Point, scene.pointCount, serial)) return false;
  point = Locate(scene, serial, [](const MeshLayer& layer) { return layer.firstPoint; });
  return true;
}

bool FindPolygon(const Scene& scene, HostPolygonId id, LocalRef& polygon) {
  size_t serial;
  if (!IdIndex(id, IdKind::Polygon, scene.polygonCount, serial)) return false;
  polygon = Locate(scene, serial, [](const MeshLayer& layer) { return layer.firstPolygon; });
  return true;
}

// The layer's values of a map, made when the map first gets one there.
LayerMapValues& ValuesOn(MeshLayer& layer, size_t map, size_t dimension) {
  // mapValues stays sorted by map index, because each new entry is inserted at the lower_bound
  // position. That lets lower_bound find a map in logarithmic time. The dimension is fixed when
  // the first value of the map arrives on this layer.
  auto place = std::lower_bound(layer.mapValues.begin(), layer.mapValues.end(), map,
                                [](const LayerMapValues& values, size_t wanted) { return values.map < wanted; });
  if (place != layer.mapValues.end() && place->map == map) return *place;
  place = layer.mapValues.insert(place, LayerMapValues{});
  place->map = map;
  place->dimension = dimension;
  return *place;
}

// The index of a tag text on the layer, kept once.
uint32_t TagText(MeshLayer& layer, const char* text) {
  // Most polygons of a layer carry the text the last one did.
  if (!layer.tagTexts.empty() && layer.tagTexts.back() == text) return static_cast<uint32_t>(layer.tagTexts.size() - 1);
  // The map gives a text's existing index when the text is already known. Only new texts are
  // appended, so every index already handed to a tag stays valid.
  auto [found, added] = layer.tagTextIndex.emplace(text, static_cast<uint32_t>(layer.tagTexts.size()));
  if (added) layer.tagTexts.push_back(found->first);
  return found->second;
}

void FinishObject(void* hostData) {
  GuardedVoid("FinishObject", [&] {
    Scene* scene = SceneOf(hostData);
    if (scene == nullptr) return;
    // The last layer is shrunk here, because no later BeginLayer will do it.
    scene->finished = true;
    if (!scene->layers.empty()) ShrinkLayer(scene->layers.back());
  });
}

void BeginLayer(void* hostData, uint32_t index, const char* name) {
  GuardedVoid("BeginLayer", [&] {
    Scene* scene = SceneOf(hostData);
    if (scene == nullptr) return;
    MeshLayer& layer = NewLayer(*scene);
    layer.index = index;
    layer.name = name != nullptr ? name : "";
    // The layer records the scene's imageGroups value as it stands when the layer begins.
    layer.imageGroup = scene->imageGroups;
    // The hook runs after the index and name are set, so it sees the finished layer header.
    if (scene->settings.layerBegun) scene->settings.layerBegun(*scene);
  });
}

void SetLayerPivot(void* hostData, const float pivot[3]) {
  GuardedVoid("SetLayerPivot", [&] {
    Scene* scene = SceneOf(hostData);
    if (scene == nullptr || pivot == nullptr) return;
    MeshLayer& layer = CurrentLayer(*scene);
    for (int i = 0; i < 3; ++i) layer.pivot[i] = pivot[i];
  });
}

HostPointId AddPoint(void* hostData, const float position[3]) {
  return Guarded("AddPoint", HostPointId{}, [&]() -> HostPointId {
    Scene* scene = SceneOf(hostData);
    if (scene == nullptr || position == nullptr) return nullptr;
    // Non-finite positions are refused before CurrentLayer runs, so a bad first point does not
    // create a layer.
    if (!std::isfinite(position[0]) || !std::isfinite(position[1]) || !std::isfinite(position[2])) {
      scene->Problem("AddPoint: a position that is not finite");
      return nullptr;
    }
    MeshLayer& layer = CurrentLayer(*scene);
    // The cap keeps every local point index within the 32 bits that corners use.
    if (layer.points.size() >= kMaxLayerEntries) {
      scene->Problem("AddPoint: the layer holds as many points as it can");
      return nullptr;
    }
    layer.points.push_back({position[0], position[1], position[2]});
    // The post-increment hands out the serial this point holds, then advances the scene-wide
    // count.
    return MakeId(IdKind::Point, scene->pointCount++);
  });
}

void SelectVertexMap(void* hostData, uint32_t type, int32_t dimension, const char* name) {
  GuardedVoid("SelectVertexMap", [&] {
    Scene* scene = SceneOf(hostData);
    if (scene == nullptr) return;
    // The selection is cleared first. A refused selection then leaves no map selected, so later
    // SetVertexMapValue calls are reported instead of going to the previously selected map.
    scene->currentMap = -1;
    if (name == nullptr || dimension < 0 || dimension > kMaxMapDimension) {
      scene->Problem("SelectVertexMap: no name, or dimension " + std::to_string(dimension));
      return;
    }
    // A map is identified by its type and name together. Selecting it again with a different
    // dimension is refused, while an unseen pair is added as a new map.
    for (size_t i = 0; i < scene->vertexMaps.size(); ++i) {
      const VertexMapInfo& map = scene->vertexMaps[i];
      if (map.type != type || map.name != name) continue;
      if (map.dimension != dimension) {
        scene->Problem("SelectVertexMap \"" + map.name + "\": dimension " + std::to_string(dimension) +
                       ", first selected with " + std::to_string(map.dimension));
        return;
      }
      scene->currentMap = static_cast<long>(i);
      return;
    }
    scene->vertexMaps.push_back({type, dimension, name});
    scene->currentMap = static_cast<long>(scene->vertexMaps.size() - 1);
  });
}

void SetVertexMapValue(void* hostData, HostPointId point, const float* values) {
  GuardedVoid("SetVertexMapValue", [&] {
    Scene* scene = SceneOf(hostData);
    if (scene == nullptr) return;
    LocalRef ref;
    if (scene->currentMap < 0 || !FindPoint(*scene, point, ref)) {
      scene->Problem("SetVertexMapValue: no vertex map selected, or unknown point");
      return;
    }
    const auto map = static_cast<size_t>(scene->currentMap);
    const auto dimension = static_cast<size_t>(scene->vertexMaps[map].dimension);
    // Null values are accepted only for a map of dimension 0, where the copy writes nothing.
    if (values == nullptr && dimension > 0) {
      scene->Problem("SetVertexMapValue: no values");
      return;
    }
    MeshLayer& layer = scene->layers[ref.layer];
    LayerMapValues& kept = ValuesOn(layer, map, dimension);
    // The arrays are sized to at least the layer's current point count. Example: a layer with 5
    // points gets a value for local point 2; set grows to 5 and values to 5 × dimension, so points
    // 3 and 4 fit without growing. A point added later, with index 5, grows both to 6.
    if (kept.set.size() <= ref.index) {
      // Values arrive point after point: grow with the layer's points.
      const size_t points = std::max(ref.index + 1, layer.points.size());
      kept.set.resize(points);
      kept.values.resize(points * dimension);
    }
    kept.set[ref.index] = true;
    std::copy(values, values + dimension, kept.values.begin() + static_cast<ptrdiff_t>(ref.index * dimension));
  });
}

HostPolygonId AddPolygon(void* hostData, uint32_t type, int32_t flags, int32_t count, const HostPointId* points) {
  return Guarded("AddPolygon", HostPolygonId{}, [&]() -> HostPolygonId {
    Scene* scene = SceneOf(hostData);
    if (scene == nullptr) return nullptr;
    // The count must be from 1 to kMaxPolygonPoints, with a point array given.
    if (count < 1 || count > kMaxPolygonPoints || points == nullptr) {
      scene->Problem("AddPolygon: " + std::to_string(count) + " points");
      return nullptr;
    }
    MeshLayer& layer = CurrentLayer(*scene);
    // CurrentLayer returned the last layer, so this is that layer's index.
    const size_t layerIndex = scene->layers.size() - 1;
    // The check keeps firstCorner and every corner index within uint32_t.
    if (layer.corners.size() + static_cast<size_t>(count) > kMaxLayerEntries) {
      scene->Problem("AddPolygon: the layer holds as many polygon points as it can");
      return nullptr;
    }
    const size_t firstCorner = layer.corners.size();
    for (int32_t i = 0; i < count; ++i) {
      LocalRef ref;
      // Each point must lie on the layer the polygon is added to. On the first bad point, the
      // corners already pushed are cut back to firstCorner, so a refused polygon leaves no trace.
      if (!FindPoint(*scene, points[i], ref) || ref.layer != layerIndex) {
        layer.corners.resize(firstCorner);
        scene->Problem("AddPolygon: point " + std::to_string(i) + " is not a point of the current layer");
        return nullptr;
      }
      layer.corners.push_back(static_cast<uint32_t>(ref.index));
    }
    Polygon polygon;
    polygon.type = type;
    polygon.flags = flags;
    polygon.firstCorner = static_cast<uint32_t>(firstCorner);
    layer.polygons.push_back(polygon);
    return MakeId(IdKind::Polygon, scene->polygonCount++);
  });
}

void TagPolygon(void* hostData, HostPolygonId polygon, uint32_t tagType, const char* text) {
  GuardedVoid("TagPolygon", [&] {
    Scene* scene = SceneOf(hostData);
    if (scene == nullptr) return;
    LocalRef ref;
    if (!FindPolygon(*scene, polygon, ref) || text == nullptr) {
      scene->Problem("TagPolygon: unknown polygon or no text");
      return;
    }
    MeshLayer& layer = scene->layers[ref.layer];
    if (layer.tags.size() >= kMaxLayerEntries) {
      scene->Problem("TagPolygon: the layer holds as many tags as it can");
      return;
    }
    // Tags of a polygon form a chain: each new tag keeps the polygon's previous lastTag, and the
    // polygon then points at the new one, so following the chain from lastTag visits the newest
    // tag first.
    uint32_t& last = layer.polygons[ref.index].lastTag;
    layer.tags.push_back({tagType, TagText(layer, text), last});
    last = static_cast<uint32_t>(layer.tags.size() - 1);
  });
}

HostVertexMapHandle CurrentVertexMapHandle(void* hostData) {
  return Guarded("CurrentVertexMapHandle", HostVertexMapHandle{}, [&]() -> HostVertexMapHandle {
    Scene* scene = SceneOf(hostData);
    if (scene == nullptr || scene->currentMap < 0) return nullptr;
    // The handle wraps the map's index in vertexMaps.
    return MakeId(IdKind::VertexMap, static_cast<size_t>(scene->currentMap));
  });
}

}  // namespace

std::string FourCcText(uint32_t code) {
  char text[11];
  KavriFourCcText(code, text);
  return text;
}

// Only these nine callbacks are set; any other field of the record keeps the value it had.
void InstallObjectCallbacks(ObjectImportRecord& record) {
  record.FinishObject = FinishObject;
  record.BeginLayer = BeginLayer;
  record.SetLayerPivot = SetLayerPivot;
  record.AddPoint = AddPoint;
  record.SelectVertexMap = SelectVertexMap;
  record.SetVertexMapValue = SetVertexMapValue;
  record.AddPolygon = AddPolygon;
  record.TagPolygon = TagPolygon;
  record.CurrentVertexMapHandle = CurrentVertexMapHandle;
}

}  // namespace refhost
