// Everything the reference host keeps for one session: the images, the panel,
// the surfaces and textures, and the object the plug-in builds. The service
// functions write here; the exporters and tests read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "loader/host/object_import.h"
#include "loader/host/services.h"
#include "refhost/camera.h"
#include "refhost/settings.h"
#include "refhost/timing.h"

namespace refhost {

// Host ids are opaque to the plug-in. Each kind of object has its own range, so
// an id of one kind handed where another is expected is recognised as unknown.
enum class IdKind : uintptr_t {
  Image = 1,      // image utility image
  ListImage = 2,  // image list entry
  Point = 3,
  Polygon = 4,
  Surface = 5,
  Texture = 6,
  TextureLayer = 7,
  VertexMap = 8,
  Panel = 9,
};

// Ids carry their kind above the index + 1 (0 is no id).
constexpr unsigned kIdKindShift = 40;
constexpr uintptr_t kIdIndexMask = (uintptr_t{1} << kIdKindShift) - 1;

inline void* MakeId(IdKind kind, size_t index) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(kind) << kIdKindShift | ((index + 1) & kIdIndexMask));
}

// The index an id names, if it is of that kind and below count.
inline bool IdIndex(const void* id, IdKind kind, size_t count, size_t& index) {
  const auto value = reinterpret_cast<uintptr_t>(id);
  if (value >> kIdKindShift != static_cast<uintptr_t>(kind)) return false;
  const uintptr_t serial = value & kIdIndexMask;
  if (serial == 0 || serial > count) return false;
  index = static_cast<size_t>(serial - 1);
  return true;
}

// Blocks from the C heap (the image decoder's), released with free.
struct FreeBlock {
  void operator()(uint8_t* block) const noexcept { std::free(block); }
};

// A block for an image's pixels, of zeros where asked (calloc's: new memory
// comes cleared from the system, and is not cleared twice); null when memory
// ran out.
uint8_t* NewPixelBlock(size_t bytes, bool zeroed);

struct WorkImage {
  int32_t width = 0, height = 0;
  int32_t type = 0;  // KAVRI_IMAGE_TYPE_GREY or _RGBA
  std::unique_ptr<uint8_t[], FreeBlock> pixels;  // row 0 at the top; 1 byte (grey) or 4 (RGBA) per pixel
  bool freed = false;

  size_t Bytes() const {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * (type == KAVRI_IMAGE_TYPE_GREY ? 1 : 4);
  }
};

// The block a freed image leaves for the next image the host makes or loads:
// a layer's images follow one another, and memory used again is memory the
// system need not clear again. Kept until then only.
struct SpareBlock {
  std::unique_ptr<uint8_t[], FreeBlock> block;
  size_t bytes = 0;
};

// An image PutPixel wrote to lately, found without a look-up: the plug-in
// fills a layer's colour and alpha images pixel by pixel, in turns. An entry
// without pixels (width 0) takes no write.
struct PixelTarget {
  HostImage image = nullptr;
  uint8_t* pixels = nullptr;
  uint32_t width = 0, height = 0;
  bool grey = false;
};

// The images of one layer as the plug-in makes them: a group begins with each
// new RGBA image, and the mesh layer begun next belongs to it.
using ImageGroup = size_t;

struct SavedFile {
  size_t image = 0;  // index into Scene::images
  ImageGroup group = 0;
  int32_t saver = 0;
  std::string label;
  std::string file;
  bool written = false;
  std::string error;
};

// One NewImage call; image is -1 when the host made none.
struct ImageRequest {
  int32_t width = 0, height = 0;
  int32_t type = 0;
  long image = -1;           // index into Scene::images
  bool outOfMemory = false;  // refused because memory ran out
};

// One LoadImageFile call.
struct ImageLoad {
  std::string file;
  ImageGroup group = 0;
  long listImage = -1;  // index into Scene::listImages; -1 when the host answered no image
};

struct ListImage {
  std::string file;
  int32_t width = 0, height = 0;
  int32_t channels = 0;  // as stored in the file: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  // Bytes per pixel as kept, in the same order as channels: the fewest that
  // hold every pixel exactly (an RGB file of grey pixels is kept as grey).
  int32_t components = 0;
  std::unique_ptr<uint8_t[], FreeBlock> pixels;  // row 0 at the top

  // Pixel (x, y) of the image as RGBA: grey in all three colours, alpha 255
  // where none is kept.
  std::array<uint8_t, 4> Rgba(int32_t x, int32_t y) const;
  // Every pixel as RGBA, rows top first.
  std::vector<uint8_t> Rgba() const;
};

struct ControlValue {
  enum Kind { None, Text, Integer, Float } kind = None;
  std::string text;
  int32_t integer = 0;
  double number = 0.0;
};

struct PanelControl {
  ControlRecord record{};  // what the plug-in holds; record.hostData points back here
  size_t panel = 0;
  std::string typeName;
  std::string label;
  int32_t kind = 0;
  int32_t width = 0;       // kinds 1 and 18
  int32_t popupWidth = 0;  // kind 9
  bool hasCountCallback = false, hasNameCallback = false;
  std::vector<std::string> items;  // popup items as listed when the control was added
  ControlValue value;              // the current value
  ControlValue shown;              // the last value the plug-in wrote before the panel ran
  bool answered = false;           // the user's answer replaced the shown value
  int writes = 0, reads = 0;
};

struct Panel {
  std::string title;
  std::vector<std::unique_ptr<PanelControl>> controls;
  int runs = 0;
  int32_t result = -1;  // what the last run returned; -1 before any
};

struct SurfaceChannelValue {
  std::string channel;
  std::vector<double> values;
};

struct SurfaceTexture {
  std::string channel;
  size_t texture = 0;  // index into Scene::textures
};

struct Surface {
  std::string object;
  std::string name;
  std::string kind;                            // SetSurfaceKind; empty when never set
  std::vector<SurfaceChannelValue> channelSets;  // every SetSurfaceChannel, in order
  std::vector<SurfaceTexture> attachments;       // every AttachChannelTexture, in order

  // The last value set on a channel, or null.
  const std::vector<double>* Channel(const std::string& channel) const;
  // The texture last attached to a channel, or -1.
  long TextureOn(const std::string& channel) const;
};

struct TextureParameter {
  int32_t tag = 0;
  enum Kind { Doubles, Integer, Handle, Unknown } kind = Unknown;
  std::vector<double> numbers;  // Doubles
  int32_t integer = 0;          // Integer
  uintptr_t handle = 0;         // Handle: the raw id the plug-in passed
};

struct TextureLayer {
  size_t texture = 0;
  int32_t type = 0;
  std::vector<TextureParameter> parameters;  // in the order set

  const TextureParameter* Parameter(int32_t tag) const;  // the last one set, or null
};

struct Texture {
  int32_t type = 0;
  std::string name;
  std::vector<size_t> layers;  // indices into Scene::textureLayers
};

struct VertexMapInfo {
  uint32_t type = 0;
  int32_t dimension = 0;
  std::string name;
};

constexpr uint32_t kNoTag = UINT32_MAX;

// A polygon as kept: its points are MeshLayer::corners from firstCorner to the
// next polygon's firstCorner, its tags a chain through MeshLayer::tags from
// the last given back to the first.
struct Polygon {
  uint32_t type = 0;
  int32_t flags = 0;
  uint32_t firstCorner = 0;
  uint32_t lastTag = kNoTag;
};

struct PolygonTag {
  uint32_t type = 0;
  uint32_t text = 0;           // index into MeshLayer::tagTexts
  uint32_t previous = kNoTag;  // the polygon's tag given before this one
};

// One vertex map's values on one layer's points.
struct LayerMapValues {
  size_t map = 0;        // index into Scene::vertexMaps
  size_t dimension = 0;  // the map's
  std::vector<float> values;  // dimension values per point, by the point's index in the layer
  std::vector<bool> set;      // per point: whether it has a value

  const float* At(size_t point) const;           // the point's values, or null
  std::vector<float> ValuesAt(size_t point) const;  // a copy of them; empty where none
  size_t Count() const;                          // points with a value
};

// Points and polygons are numbered within their layer; the layer's first
// serials place them among the object's ids.
struct MeshLayer {
  uint32_t index = 0;
  std::string name;
  ImageGroup imageGroup = 0;  // the images made for it; 0 when none came before it
  std::array<float, 3> pivot{0.0f, 0.0f, 0.0f};
  size_t firstPoint = 0, firstPolygon = 0;
  std::vector<std::array<float, 3>> points;
  std::vector<Polygon> polygons;
  std::vector<uint32_t> corners;  // indices into points, polygon after polygon
  std::vector<PolygonTag> tags;
  std::vector<std::string> tagTexts;  // each text once
  std::unordered_map<std::string, uint32_t> tagTextIndex;
  std::vector<LayerMapValues> mapValues;  // by map index, ascending

  size_t CornerCount(size_t polygon) const;
  const uint32_t* Corners(size_t polygon) const;
  std::vector<size_t> PolygonPoints(size_t polygon) const;
  // Every tag of a polygon in the order given, and the last one of a type (or null).
  std::vector<std::pair<uint32_t, const std::string*>> Tags(size_t polygon) const;
  const std::string* Tag(size_t polygon, uint32_t type) const;
  // The values of a named map, or null.
  const LayerMapValues* MapValues(const std::vector<VertexMapInfo>& maps, uint32_t type,
                                  const std::string& name) const;
};

struct LookupRecord {
  std::string name;
  bool answered;
};

struct Scene {
  HostSettings settings;
  CameraModel camera;

  // The request
  std::string fileName;
  int32_t result = ResultDeclined;
  bool finished = false;
  std::vector<LookupRecord> lookups;

  // Images
  std::vector<ImageRequest> imageRequests;  // every NewImage, in order, also those refused
  std::vector<WorkImage> images;
  std::array<PixelTarget, 2> pixelTargets;  // emptied whenever an image is made or freed
  SpareBlock spare;
  std::vector<SavedFile> saves;
  std::vector<ImageLoad> loads;
  std::vector<ListImage> listImages;
  ImageGroup imageGroups = 0;  // groups begun so far

  // Panel
  std::vector<std::unique_ptr<Panel>> panels;
  std::vector<std::string> panelNotes;  // answers that could not be applied

  // Surfaces and textures
  std::vector<Surface> surfaces;
  std::vector<Texture> textures;
  std::vector<TextureLayer> textureLayers;

  // The object
  std::vector<MeshLayer> layers;
  std::vector<VertexMapInfo> vertexMaps;  // object-wide, by type and name
  long currentMap = -1;                   // index into vertexMaps, or -1
  size_t pointCount = 0, polygonCount = 0;  // ids given, over every layer

  // Calls the host could not carry out (unknown ids, bad arguments), in words.
  std::vector<std::string> problems;
  size_t problemsNotKept = 0;  // past a limit only counted
  void Problem(std::string text);
  // Host calls that failed because memory ran out: whatever they were to
  // make is missing from the scene.
  size_t outOfMemory = 0;

  ImportTiming timing;  // measured when settings.timePhases is set
};

// The scene of the host whose request is under way, or null: service functions
// are plain function pointers and reach their host through this.
inline Scene* gActiveScene = nullptr;
inline Scene* ActiveScene() { return gActiveScene; }
inline void SetActiveScene(Scene* scene) { gActiveScene = scene; }

}  // namespace refhost
