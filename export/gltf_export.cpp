#include "export/gltf_export.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "export/text.h"
#include "export/workers.h"
#include "kavri/version.h"
#include "loader/host/vocabulary.h"
#include "refhost/bands.h"
#include "refhost/host_files.h"
#include "refhost/images.h"

namespace kavri_export {

// The host's scene as the export reads it, and its PNG encoder.
using refhost::CameraModel;
using refhost::ControlValue;
using refhost::IdIndex;
using refhost::IdKind;
using refhost::LayerMapValues;
using refhost::ListImage;
using refhost::MeshLayer;
using refhost::Scene;
using refhost::Surface;
using refhost::TextureParameter;
using refhost::Vec3;

namespace {

using nlohmann::json;

constexpr int kFloat = 5126;
constexpr int kUnsignedInt = 5125;
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;
constexpr double kNearPlane = 0.01;
constexpr const char* kPsdColourAttribute = "_PSDCOLOR";

// The host's axes are left-handed; glTF's are right-handed with the same
// right and up: mirroring Z converts points and the camera alike.
std::array<float, 3> ToGltf(const std::array<float, 3>& p) { return {p[0], p[1], -p[2]}; }
Vec3 ToGltf(const Vec3& p) { return {p[0], p[1], -p[2]}; }

// The document and its buffer. The buffer is kept as the pieces its views
// hold, each as it was made, and written one after the other: a large scene's
// buffer is never copied into one block.
class GlbBuilder {
 public:
  json document = json::object();

  template <typename T>
  size_t View(std::vector<T>&& values, int target) {
    auto owner = std::make_shared<std::vector<T>>(std::move(values));
    const size_t offset = (binSize_ + 3) / 4 * 4;
    const size_t size = owner->size() * sizeof(T);
    pieces_.push_back({owner, reinterpret_cast<const uint8_t*>(owner->data()), size, offset - binSize_});
    binSize_ = offset + size;
    json view = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", size}};
    if (target != 0) view["target"] = target;
    document["bufferViews"].push_back(view);
    return document["bufferViews"].size() - 1;
  }

  size_t Accessor(size_t view, int componentType, size_t count, const char* type) {
    document["accessors"].push_back(
        {{"bufferView", view}, {"componentType", componentType}, {"count", count}, {"type", type}});
    return document["accessors"].size() - 1;
  }

  size_t FloatAccessor(std::vector<float>&& values, int components, const char* type, bool bounds) {
    const size_t count = values.size() / static_cast<size_t>(components);
    std::vector<float> low, high;
    if (bounds) {
      low.assign(static_cast<size_t>(components), std::numeric_limits<float>::max());
      high.assign(static_cast<size_t>(components), std::numeric_limits<float>::lowest());
      for (size_t i = 0; i < values.size(); ++i) {
        const size_t c = i % static_cast<size_t>(components);
        low[c] = std::min(low[c], values[i]);
        high[c] = std::max(high[c], values[i]);
      }
    }
    const size_t accessor = Accessor(View(std::move(values), kArrayBuffer), kFloat, count, type);
    if (bounds) {
      document["accessors"][accessor]["min"] = low;
      document["accessors"][accessor]["max"] = high;
    }
    return accessor;
  }

  // The file: header, the document as JSON, the buffer; piece by piece to
  // write(data, size).
  template <typename Write>
  void WriteFile(Write&& write) {
    document["asset"] = {{"version", "2.0"}, {"generator", "kavri psd import reference host " KAVRI_VERSION}};
    const size_t binLength = (binSize_ + 3) / 4 * 4;
    if (binLength > 0) document["buffers"] = json::array({{{"byteLength", binLength}}});
    // Every name was made UTF-8 above; strict, so that one that is not fails
    // the export instead of changing.
    std::string text = document.dump();
    while (text.size() % 4 != 0) text.push_back(' ');
    const size_t total = 12 + 8 + text.size() + (binLength > 0 ? 8 + binLength : 0);
    if (total > UINT32_MAX) throw std::length_error("the scene is too large for a glTF binary (4 GB)");
    auto put32 = [&write](uint32_t value) {
      uint8_t bytes[4];
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
      write(bytes, sizeof bytes);
    };
    put32(0x46546C67u);  // "glTF"
    put32(2);
    put32(static_cast<uint32_t>(total));
    put32(static_cast<uint32_t>(text.size()));
    put32(0x4E4F534Au);  // "JSON"
    write(text.data(), text.size());
    if (binLength == 0) return;
    put32(static_cast<uint32_t>(binLength));
    put32(0x004E4942u);  // "BIN"
    static const uint8_t kZeros[4] = {};
    for (const Piece& piece : pieces_) {
      write(kZeros, piece.paddingBefore);
      write(piece.bytes, piece.size);
    }
    write(kZeros, binLength - binSize_);
  }

 private:
  struct Piece {
    std::shared_ptr<const void> owner;
    const uint8_t* bytes;
    size_t size;
    size_t paddingBefore;  // to the next multiple of 4
  };
  std::vector<Piece> pieces_;
  size_t binSize_ = 0;
};

// A unit quaternion (x, y, z, w) for the rotation whose columns are the axes.
std::array<double, 4> Quaternion(const Vec3& x, const Vec3& y, const Vec3& z) {
  const double m00 = x[0], m10 = x[1], m20 = x[2];
  const double m01 = y[0], m11 = y[1], m21 = y[2];
  const double m02 = z[0], m12 = z[1], m22 = z[2];
  std::array<double, 4> q;
  const double trace = m00 + m11 + m22;
  if (trace > 0.0) {
    const double s = 0.5 / std::sqrt(trace + 1.0);
    q = {(m21 - m12) * s, (m02 - m20) * s, (m10 - m01) * s, 0.25 / s};
  } else if (m00 > m11 && m00 > m22) {
    const double s = 2.0 * std::sqrt(1.0 + m00 - m11 - m22);
    q = {0.25 * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    const double s = 2.0 * std::sqrt(1.0 + m11 - m00 - m22);
    q = {(m01 + m10) / s, 0.25 * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    const double s = 2.0 * std::sqrt(1.0 + m22 - m00 - m11);
    q = {(m02 + m20) / s, (m12 + m21) / s, 0.25 * s, (m10 - m01) / s};
  }
  const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& c : q) c /= length;
  return q;
}

// The image a texture's first image-carrying layer names, or null.
const ListImage* TextureImage(const Scene& scene, long texture) {
  if (texture < 0) return nullptr;
  for (size_t layer : scene.textures[static_cast<size_t>(texture)].layers) {
    const TextureParameter* image = scene.textureLayers[layer].Parameter(KAVRI_TEXTURE_TAG_IMAGE);
    size_t index;
    if (image != nullptr && IdIndex(reinterpret_cast<void*>(image->handle), IdKind::ListImage,
                                    scene.listImages.size(), index))
      return &scene.listImages[index];
  }
  return nullptr;
}

// What TextureUvMap answers besides an index into Scene::vertexMaps.
constexpr long kNotAUvMap = -1;     // the texture names a map of another kind
constexpr long kNoMapNamed = -2;    // no texture names a map

// The UV map a surface's textures are laid on by: the vertex map its colour
// texture names, else its transparency texture's.
long TextureUvMap(const Scene& scene, const Surface& surface) {
  for (const char* channel : {KAVRI_CHANNEL_BASE_COLOR, KAVRI_CHANNEL_TRANSPARENCY}) {
    const long texture = surface.TextureOn(channel);
    if (texture < 0) continue;
    for (size_t layer : scene.textures[static_cast<size_t>(texture)].layers) {
      const TextureParameter* map = scene.textureLayers[layer].Parameter(KAVRI_TEXTURE_TAG_VERTEX_MAP);
      size_t index;
      if (map == nullptr) continue;
      if (!IdIndex(reinterpret_cast<void*>(map->handle), IdKind::VertexMap, scene.vertexMaps.size(), index) ||
          scene.vertexMaps[index].type != KAVRI_VMAP_TXUV)
        return kNotAUvMap;
      return static_cast<long>(index);
    }
  }
  return kNoMapNamed;
}

double Luma(const uint8_t* p) { return (299.0 * p[0] + 587.0 * p[1] + 114.0 * p[2]) / 255000.0; }

// Whether the plug-in premultiplied its colour images by alpha: the value it
// read back from its premultiply control when the panel last ran (or
// the one it showed, when it read none). Without a record, straight colour.
bool ColourPremultiplied(const Scene& scene) {
  for (auto panel = scene.panels.rbegin(); panel != scene.panels.rend(); ++panel) {
    if ((*panel)->runs == 0) continue;
    for (const auto& control : (*panel)->controls) {
      if (control->label != KAVRI_PANEL_LABEL_PREMULTIPLY) continue;
      const ControlValue& seen = control->reads > 0 ? control->value : control->shown;
      return seen.kind == ControlValue::Integer && seen.integer == 1;
    }
  }
  return false;
}

// The plug-in stores trunc(colour × alpha ÷ 255). Of the colours that give a
// stored value, the middle one: exact where alpha is 255, within the step
// 255 ÷ alpha elsewhere. A value above what its alpha allows stays white.
using StraightTable = std::array<std::array<uint8_t, 256>, 256>;  // [alpha][stored]

const StraightTable& Straight() {
  static const StraightTable table = [] {
    StraightTable straight{};
    for (int a = 0; a < 256; ++a) {
      std::array<int, 256> low, high;
      low.fill(256);
      high.fill(-1);
      const double f = a / 255.0;
      for (int c = 0; c < 256; ++c) {
        const auto stored = static_cast<int>(c * f);
        low[stored] = std::min(low[stored], c);
        high[stored] = std::max(high[stored], c);
      }
      for (int stored = 0; stored < 256; ++stored)
        straight[a][stored] = static_cast<uint8_t>(high[stored] < 0 ? 255 : (low[stored] + high[stored] + 1) / 2);
    }
    return straight;
  }();
  return table;
}

// Texels no one sees still reach the screen through a viewer's linear
// filtering at the edges of what is seen: each takes the colour of a nearest
// visible texel, so edges do not fringe toward what the hidden texels held
// (black, where the colour was premultiplied).
// Index is the type that numbers the texels: 32 bits where they fit, which
// halves the frontiers' memory and makes a texel's row and column a cheap
// division (none at all in the first pass, which walks the rows).
template <typename Index>
void FillHiddenColoursIndexed(uint8_t* rgba, size_t w, size_t h) {
  std::vector<uint8_t> reached(w * h);
  std::vector<Index> frontier, next;
  for (size_t i = 0; i < w * h; ++i) reached[i] = rgba[i * 4 + 3] != 0;
  // Texel `from` lies at column x of row y.
  auto spread = [&](size_t from, size_t x, size_t y, std::vector<Index>& into) {
    const size_t neighbours[4] = {x > 0 ? from - 1 : from, x + 1 < w ? from + 1 : from, y > 0 ? from - w : from,
                                  y + 1 < h ? from + w : from};
    for (size_t to : neighbours) {
      if (reached[to]) continue;
      reached[to] = 1;
      std::memcpy(&rgba[to * 4], &rgba[from * 4], 3);
      into.push_back(static_cast<Index>(to));
    }
  };
  for (size_t y = 0, i = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x, ++i)
      if (rgba[i * 4 + 3] != 0) spread(i, x, y, frontier);
  const auto width = static_cast<Index>(w);
  while (!frontier.empty()) {
    next.clear();
    for (Index from : frontier) spread(from, from % width, from / width, next);
    frontier.swap(next);
  }
}

void FillHiddenColours(uint8_t* rgba, int32_t width, int32_t height) {
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  if (w * h <= UINT32_MAX)
    FillHiddenColoursIndexed<uint32_t>(rgba, w, h);
  else
    FillHiddenColoursIndexed<size_t>(rgba, w, h);
}

// Row y of an image as RGBA, at the columns of a texture `width` wide laid
// over it: texel x takes pixel x × image width ÷ width (the image's own
// pixels where the sizes agree).
void ReadRow(const ListImage& image, int32_t y, int32_t width, uint8_t* rgba) {
  const size_t components = static_cast<size_t>(image.components);
  const uint8_t* row = image.pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(image.width) * components;
  const bool sameWidth = image.width == width;
  for (int32_t x = 0; x < width; ++x, rgba += 4) {
    const auto source = static_cast<size_t>(sameWidth ? x : static_cast<int64_t>(x) * image.width / width);
    const uint8_t* p = row + source * components;
    switch (components) {
      case 1: rgba[0] = rgba[1] = rgba[2] = p[0]; rgba[3] = 255; break;
      case 2: rgba[0] = rgba[1] = rgba[2] = p[0]; rgba[3] = p[1]; break;
      case 3: rgba[0] = p[0]; rgba[1] = p[1]; rgba[2] = p[2]; rgba[3] = 255; break;
      default: std::memcpy(rgba, p, 4); break;
    }
  }
}

uint8_t Level(double value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0)); }

// A transparency texel's share: what its image holds (255 − the layer's
// alpha, read as 0–1) where the texel is opaque; where the texture image is
// itself transparent, none, so the value alone shows there.
double TextureTransparency(const uint8_t* texel) { return texel[3] / 255.0 * Luma(texel); }

// ---- Names ----

// Names as glTF takes them, valid UTF-8: the document's unicode name where a
// layer's own is not UTF-8, else the name made readable. A surface is named
// after its layer and shows what the first layer of that name shows.
class GltfNames {
 public:
  GltfNames(const Scene& scene, const GltfOptions& options) : options_(options) {
    for (const MeshLayer& layer : scene.layers) surfaceNames_.emplace(layer.name, Layer(layer));
  }

  std::string Layer(const MeshLayer& layer) const {
    const auto unicode = options_.unicodeNames.find(layer.index);
    return !IsUtf8(layer.name) && unicode != options_.unicodeNames.end() && !unicode->second.empty()
               ? ReadableName(unicode->second)
               : ReadableName(layer.name);
  }

  std::string Surface(const std::string& name) const {
    const auto found = surfaceNames_.find(name);
    return found != surfaceNames_.end() ? found->second : ReadableName(name);
  }

 private:
  const GltfOptions& options_;
  std::map<std::string, std::string> surfaceNames_;  // the plug-in's name → the name shown
};

// ---- Faces ----

// The surface a polygon's tag names (-1: none), the one of the imported
// object first. A layer's polygons mostly share one tag text, kept once per
// layer: the last text's surface is remembered.
class SurfaceFinder {
 public:
  explicit SurfaceFinder(const Scene& scene) : scene_(scene) {}

  long operator()(const std::string* name) {
    if (name == nullptr) return -1;
    if (name == lastName_) return lastSurface_;
    long any = -1;
    for (size_t i = 0; i < scene_.surfaces.size(); ++i) {
      if (scene_.surfaces[i].name != *name) continue;
      if (scene_.surfaces[i].object == scene_.fileName) {
        any = static_cast<long>(i);
        break;
      }
      if (any < 0) any = static_cast<long>(i);
    }
    lastName_ = name;
    return lastSurface_ = any;
  }

 private:
  const Scene& scene_;
  const std::string* lastName_ = nullptr;
  long lastSurface_ = -1;
};

// A layer's faces as triangle corners, by the surface they show (-1: none).
using FacesBySurface = std::map<long, std::vector<uint32_t>>;

// Polygons face the side from which their points run clockwise; glTF's
// front faces run counter-clockwise after the mirror, so each fan is reversed.
FacesBySurface Triangulate(const MeshLayer& layer, SurfaceFinder& surfaceNamed) {
  FacesBySurface faces;
  for (size_t polygon = 0; polygon < layer.polygons.size(); ++polygon) {
    const size_t count = layer.CornerCount(polygon);
    if (count < 3) continue;
    const uint32_t* corners = layer.Corners(polygon);
    std::vector<uint32_t>& indices = faces[surfaceNamed(layer.Tag(polygon, KAVRI_PTAG_SURF))];
    for (size_t i = 1; i + 1 < count; ++i) {
      const uint32_t a = corners[0], b = corners[i + 1], c = corners[i];
      if (a == b || b == c || a == c) continue;
      indices.insert(indices.end(), {a, b, c});
    }
  }
  return faces;
}

// The surfaces the faces show, in the order the meshes first need their
// materials.
std::vector<size_t> SurfacesShown(const std::vector<FacesBySurface>& layers) {
  std::vector<size_t> shown;
  for (const FacesBySurface& faces : layers)
    for (const auto& [surface, indices] : faces)
      if (surface >= 0 && !indices.empty() &&
          std::find(shown.begin(), shown.end(), static_cast<size_t>(surface)) == shown.end())
        shown.push_back(static_cast<size_t>(surface));
  return shown;
}

// ---- Materials and textures ----

// What a surface shows: its values and the images its textures name.
struct SurfaceInputs {
  std::array<double, 3> base;
  double transparency;
  const ListImage* colour;
  const ListImage* alpha;
};

SurfaceInputs InputsOf(const Scene& scene, const Surface& surface) {
  const std::vector<double>* baseValue = surface.Channel(KAVRI_CHANNEL_BASE_COLOR);
  const std::vector<double>* transparencyValue = surface.Channel(KAVRI_CHANNEL_TRANSPARENCY);
  return {baseValue != nullptr ? std::array<double, 3>{(*baseValue)[0], (*baseValue)[1], (*baseValue)[2]}
                               : std::array<double, 3>{0.78, 0.78, 0.78},
          std::clamp(transparencyValue != nullptr ? (*transparencyValue)[0] : 0.0, 0.0, 1.0),
          TextureImage(scene, surface.TextureOn(KAVRI_CHANNEL_BASE_COLOR)),
          TextureImage(scene, surface.TextureOn(KAVRI_CHANNEL_TRANSPARENCY))};
}

// A surface's texture as a PNG (none where no texture names an image), and
// whether its material blends.
struct EncodedTexture {
  std::vector<uint8_t> png;
  bool blend = false;
};

// The texture holds straight colour and the opacity as glTF blends them. The
// opacity is the transparency value's times the transparency texture's,
// (1 − value) × (1 − texture), as the document composes a layer's opacity
// with its pixels' alpha. The colour texture lies over the base colour value
// where the surface has no transparency texture; where it has one, the colour
// image's own alpha is that same coverage (the plug-in writes it to both),
// which the opacity already carries. A texture that comes out opaque is
// written without alpha. The slow step of the export: it reads every texel.
EncodedTexture MakeTexture(const SurfaceInputs& in, const std::string& name, bool premultiplied) {
  const ListImage* colour = in.colour;
  const ListImage* alpha = in.alpha;
  const std::array<double, 3>& base = in.base;
  const double transparency = in.transparency;
  EncodedTexture texture;
  texture.blend = transparency > 0.0;
  if (colour == nullptr && alpha == nullptr) return texture;

  const ListImage& size = colour != nullptr ? *colour : *alpha;
  const int32_t width = size.width, height = size.height;
  const auto w = static_cast<size_t>(width);
  // Every texel is written below; the byte to spare per row is the PNG
  // filter's, which the encoder writes in place.
  const std::unique_ptr<uint8_t[], refhost::FreeBlock> pixels(
      refhost::NewPixelBlock((w * 4 + 1) * static_cast<size_t>(height), false));
  if (pixels == nullptr) throw std::bad_alloc();
  std::vector<uint8_t> colourRow(colour != nullptr ? w * 4 : 0), alphaRow(alpha != nullptr ? w * 4 : 0);
  const StraightTable& straight = Straight();
  const bool colourKeepsAlpha = colour != nullptr && (colour->channels == 2 || colour->channels == 4);
  std::array<uint8_t, 3> baseLevels;
  for (int c = 0; c < 3; ++c) baseLevels[c] = Level(base[c]);
  const uint8_t valueAlpha = Level(1.0 - transparency);
  // The alpha and the alpha the colour was multiplied by, for each level
  // of an opaque grey transparency texel (what the plug-in's alpha images
  // hold); other texels are worked out one by one, the same way.
  std::array<uint8_t, 256> alphaOfGrey, multipliedByOfGrey;
  auto alphaOf = [&](const uint8_t* texel) {
    return Level((1.0 - transparency) * (1.0 - TextureTransparency(texel)));
  };
  auto multipliedBy = [](const uint8_t* texel) { return static_cast<uint8_t>(255 - Level(Luma(texel))); };
  for (int level = 0; level < 256; ++level) {
    const uint8_t grey[4] = {static_cast<uint8_t>(level), static_cast<uint8_t>(level), static_cast<uint8_t>(level), 255};
    alphaOfGrey[level] = alphaOf(grey);
    multipliedByOfGrey[level] = multipliedBy(grey);
  }
  bool blend = false;
  for (int32_t y = 0; y < height; ++y) {
    if (colour != nullptr) ReadRow(*colour, y, width, colourRow.data());
    if (alpha != nullptr)
      ReadRow(*alpha, static_cast<int32_t>(static_cast<int64_t>(y) * alpha->height / height), width, alphaRow.data());
    uint8_t* out = &pixels[static_cast<size_t>(y) * w * 4];
    for (size_t x = 0; x < w; ++x, out += 4) {
      const uint8_t* a = alpha != nullptr ? &alphaRow[x * 4] : nullptr;
      const bool greyTexel = a != nullptr && a[3] == 255 && a[0] == a[1] && a[0] == a[2];
      if (colour == nullptr) {
        std::memcpy(out, baseLevels.data(), 3);
      } else {
        const uint8_t* p = &colourRow[x * 4];
        std::memcpy(out, p, 3);
        if (premultiplied) {
          // The alpha the colour was multiplied by: the colour image's own
          // where its file kept one, else what the alpha image inverts.
          const uint8_t by = colourKeepsAlpha || a == nullptr ? p[3]
                             : greyTexel                      ? multipliedByOfGrey[a[0]]
                                                              : multipliedBy(a);
          for (int c = 0; c < 3; ++c) out[c] = straight[by][out[c]];
        }
        if (alpha == nullptr && p[3] < 255) {
          const double over = p[3] / 255.0;
          for (int c = 0; c < 3; ++c) out[c] = Level(over * (out[c] / 255.0) + (1.0 - over) * base[c]);
        }
      }
      out[3] = a == nullptr ? valueAlpha : greyTexel ? alphaOfGrey[a[0]] : alphaOf(a);
      if (out[3] < 255) blend = true;
    }
  }
  if (blend) {
    FillHiddenColours(pixels.get(), width, height);
    texture.png = refhost::EncodePngInPlace(width, height, 4, pixels.get());
  } else {
    // In place, front to back: a pixel never lands past where it was read.
    for (size_t k = 0; k < w * static_cast<size_t>(height); ++k) std::memmove(&pixels[k * 3], &pixels[k * 4], 3);
    texture.png = refhost::EncodePngInPlace(width, height, 3, pixels.get());
  }
  if (texture.png.empty()) throw std::runtime_error("the texture of surface \"" + name + "\" could not be encoded");
  texture.blend = blend;
  return texture;
}

// What making a texture holds at its peak, per texel: its RGBA texels (the
// PNG encoder filters them where they lie), the room it gives the deflate
// stream, and the hidden-texel fill's marks and frontiers: about 8.5 bytes
// at poster size, judged from the whole run's peak; 12 leaves room.
constexpr size_t kTextureBytesPerTexel = 12;

// The textures of the surfaces shown, by surface: on every core, so that
// those in the making together hold at most half the memory the process
// may still take (one alone always goes ahead, as it would one by one), and
// one that fails beside others is made again alone.
std::map<size_t, EncodedTexture> MakeTextures(const Scene& scene, const GltfNames& names,
                                              const std::vector<size_t>& surfaces) {
  const bool premultiplied = ColourPremultiplied(scene);
  std::vector<SurfaceInputs> inputs;
  std::vector<std::string> shownNames;
  std::vector<size_t> workingSets;
  for (size_t surface : surfaces) {
    inputs.push_back(InputsOf(scene, scene.surfaces[surface]));
    shownNames.push_back(names.Surface(scene.surfaces[surface].name));
    const ListImage* image = inputs.back().colour != nullptr ? inputs.back().colour : inputs.back().alpha;
    workingSets.push_back(image == nullptr ? 0
                                           : static_cast<size_t>(image->width) * static_cast<size_t>(image->height) *
                                                 kTextureBytesPerTexel);
  }
  std::vector<EncodedTexture> made(surfaces.size());
  RunWithinMemory(workingSets, refhost::HardwareWorkers(), AvailableMemory() / 2,
                  [&](size_t i) { made[i] = MakeTexture(inputs[i], shownNames[i], premultiplied); });
  std::map<size_t, EncodedTexture> textures;
  for (size_t i = 0; i < surfaces.size(); ++i) textures[surfaces[i]] = std::move(made[i]);
  return textures;
}

// One unlit material per surface shown, made as a primitive first needs it;
// faces that name no surface share a default one.
class Materials {
 public:
  Materials(const Scene& scene, const GltfNames& names, std::map<size_t, EncodedTexture> textures, GlbBuilder& glb)
      : scene_(scene), names_(names), textures_(std::move(textures)), glb_(glb) {}

  size_t For(long surface) {
    const auto found = materials_.find(surface);
    if (found != materials_.end()) return found->second;
    json& doc = glb_.document;
    doc["materials"].push_back(surface < 0 ? DefaultMaterial() : SurfaceMaterial(static_cast<size_t>(surface)));
    doc["extensionsUsed"] = {"KHR_materials_unlit"};
    if (doc.contains("textures") && !doc.contains("samplers"))
      doc["samplers"] = {{{"magFilter", 9729}, {"minFilter", 9729}, {"wrapS", 33071}, {"wrapT", 33071}}};
    return materials_[surface] = doc["materials"].size() - 1;
  }

 private:
  static json DefaultMaterial() {
    return {{"name", "Default"},
            {"pbrMetallicRoughness",
             {{"baseColorFactor", {0.78, 0.78, 0.78, 1.0}}, {"metallicFactor", 0.0}, {"roughnessFactor", 1.0}}},
            {"extensions", {{"KHR_materials_unlit", json::object()}}}};
  }

  // The surface's texture goes into the buffer here, in the order the
  // materials are made.
  json SurfaceMaterial(size_t surface) {
    const std::string name = names_.Surface(scene_.surfaces[surface].name);
    EncodedTexture& texture = textures_.at(surface);
    json pbr = {{"metallicFactor", 0.0}, {"roughnessFactor", 1.0}};
    if (texture.png.empty()) {
      const SurfaceInputs in = InputsOf(scene_, scene_.surfaces[surface]);
      pbr["baseColorFactor"] = {std::clamp(in.base[0], 0.0, 1.0), std::clamp(in.base[1], 0.0, 1.0),
                                std::clamp(in.base[2], 0.0, 1.0), 1.0 - in.transparency};
    } else {
      json& doc = glb_.document;
      const size_t view = glb_.View(std::move(texture.png), 0);
      doc["images"].push_back({{"bufferView", view}, {"mimeType", "image/png"}, {"name", name}});
      doc["textures"].push_back({{"sampler", 0}, {"source", doc["images"].size() - 1}});
      pbr["baseColorTexture"] = {{"index", doc["textures"].size() - 1}};
    }
    return {{"name", name},
            {"pbrMetallicRoughness", pbr},
            {"alphaMode", texture.blend ? "BLEND" : "OPAQUE"},
            {"extensions", {{"KHR_materials_unlit", json::object()}}}};
  }

  const Scene& scene_;
  const GltfNames& names_;
  std::map<size_t, EncodedTexture> textures_;
  GlbBuilder& glb_;
  std::map<long, size_t> materials_;  // surface index (-1: none) → material
};

// ---- Meshes ----

// The values of a layer's map per point, or empty when the layer has none.
std::vector<float> PerPoint(const MeshLayer& layer, const LayerMapValues* values, int dimension,
                            const std::vector<float>& missing, bool flipV) {
  std::vector<float> out;
  if (values == nullptr || values->Count() == 0) return out;
  out.reserve(layer.points.size() * static_cast<size_t>(dimension));
  for (size_t point = 0; point < layer.points.size(); ++point) {
    const float* found = values->At(point);
    for (int c = 0; c < dimension; ++c) {
      float value = found != nullptr && values->dimension > static_cast<size_t>(c) ? found[c] : missing[c];
      if (flipV && c == 1) value = 1.0f - value;  // the host's v runs up, glTF's down
      out.push_back(value);
    }
  }
  return out;
}

// A layer's mesh: its points, colours and texture coordinates, and a
// primitive per surface its faces show, each with its material.
json Mesh(const Scene& scene, const MeshLayer& layer, const std::string& name, FacesBySurface&& faces,
          Materials& materials, GlbBuilder& glb) {
  std::vector<float> positions;
  positions.reserve(layer.points.size() * 3);
  for (const auto& point : layer.points)
    for (float c : ToGltf(point)) positions.push_back(c);
  json attributes = {{"POSITION", glb.FloatAccessor(std::move(positions), 3, "VEC3", true)}};
  // Texture coordinates of the map a primitive's textures name, one
  // accessor per map; "psdUV"'s where no texture names one. "psdUV"'s come
  // first, where they always were in the buffer.
  std::map<long, json> texcoordAccessors;  // by TextureUvMap's answer; null: no values
  auto texcoordsOf = [&](const LayerMapValues* uvs) {
    std::vector<float> texcoords = PerPoint(layer, uvs, 2, {0.0f, 0.0f}, true);
    return texcoords.empty() ? json() : json(glb.FloatAccessor(std::move(texcoords), 2, "VEC2", false));
  };
  if (const LayerMapValues* uvs = layer.MapValues(scene.vertexMaps, KAVRI_VMAP_TXUV, KAVRI_VMAP_NAME_UV))
    texcoordAccessors[kNoMapNamed] = texcoordAccessors[static_cast<long>(uvs->map)] = texcoordsOf(uvs);
  auto withTexcoords = [&](long surface) {
    const long map = surface >= 0 ? TextureUvMap(scene, scene.surfaces[static_cast<size_t>(surface)]) : kNoMapNamed;
    json withUvs = attributes;
    if (map == kNotAUvMap) return withUvs;
    auto found = texcoordAccessors.find(map);
    if (found == texcoordAccessors.end()) {
      const LayerMapValues* uvs = nullptr;
      for (const LayerMapValues& values : layer.mapValues)
        if (static_cast<long>(values.map) == map) uvs = &values;
      found = texcoordAccessors.emplace(map, texcoordsOf(uvs)).first;
    }
    if (!found->second.is_null()) withUvs["TEXCOORD_0"] = found->second;
    return withUvs;
  };
  std::vector<float> colours =
      PerPoint(layer, layer.MapValues(scene.vertexMaps, KAVRI_VMAP_RGB, KAVRI_VMAP_NAME_COLOR), 3, {1.0f, 1.0f, 1.0f}, false);
  for (float& c : colours) c = std::clamp(c, 0.0f, 1.0f);
  // Kept under a name of our own: viewers multiply COLOR_0 into the texture.
  if (!colours.empty()) attributes[kPsdColourAttribute] = glb.FloatAccessor(std::move(colours), 3, "VEC3", false);

  json primitives = json::array();
  for (auto& [surface, indices] : faces) {
    if (indices.empty()) continue;
    const size_t count = indices.size();
    const size_t view = glb.View(std::move(indices), kElementArrayBuffer);
    primitives.push_back({{"attributes", withTexcoords(surface)},
                          {"indices", glb.Accessor(view, kUnsignedInt, count, "SCALAR")},
                          {"material", materials.For(surface)}});
  }
  // Points that make no face are still shown, as points.
  if (primitives.empty()) primitives.push_back({{"attributes", withTexcoords(-1)}, {"mode", 0}});
  return {{"name", name}, {"primitives", primitives}};
}

// ---- Nodes and the camera ----

// A node per layer, with its mesh where it has points.
size_t LayerNode(const Scene& scene, const MeshLayer& layer, const GltfNames& names, FacesBySurface&& faces,
                 Materials& materials, GlbBuilder& glb) {
  json& doc = glb.document;
  const std::string name = names.Layer(layer);
  json node = {{"name", name}, {"extras", {{"layerIndex", layer.index}, {"pivot", ToGltf(layer.pivot)}}}};
  if (!layer.points.empty()) {
    doc["meshes"].push_back(Mesh(scene, layer, name, std::move(faces), materials, glb));
    node["mesh"] = doc["meshes"].size() - 1;
  }
  doc["nodes"].push_back(node);
  return doc["nodes"].size() - 1;
}

// Viewport 0's camera, with the frame's aspect and vertical field of view.
size_t CameraNode(const CameraModel& camera, GlbBuilder& glb) {
  json& doc = glb.document;
  const Vec3 right = ToGltf(camera.right), up = ToGltf(camera.up), forward = ToGltf(camera.forward);
  const Vec3 back{-forward[0], -forward[1], -forward[2]};
  const std::array<double, 4> rotation = Quaternion(right, up, back);
  doc["cameras"] = {{{"name", "viewport 0"},
                     {"type", "perspective"},
                     {"perspective", {{"aspectRatio", camera.aspect}, {"yfov", camera.verticalFov}, {"znear", kNearPlane}}}}};
  doc["nodes"].push_back(
      {{"name", "viewport 0 camera"}, {"camera", 0}, {"translation", ToGltf(camera.eye)}, {"rotation", rotation}});
  return doc["nodes"].size() - 1;
}

// ---- The scene ----

// The faces first: they say which surfaces are shown, and so which textures
// to make, the slow step. Then the document, layer by layer as the buffer
// takes their pieces, and the camera.
GlbBuilder BuildScene(const Scene& scene, const GltfOptions& options) {
  const GltfNames names(scene, options);
  SurfaceFinder surfaceNamed(scene);
  std::vector<FacesBySurface> faces(scene.layers.size());
  for (size_t i = 0; i < scene.layers.size(); ++i)
    if (!scene.layers[i].points.empty()) faces[i] = Triangulate(scene.layers[i], surfaceNamed);

  GlbBuilder glb;
  Materials materials(scene, names, MakeTextures(scene, names, SurfacesShown(faces)), glb);
  json sceneNodes = json::array();
  for (size_t i = 0; i < scene.layers.size(); ++i)
    sceneNodes.push_back(LayerNode(scene, scene.layers[i], names, std::move(faces[i]), materials, glb));
  sceneNodes.push_back(CameraNode(scene.camera, glb));
  glb.document["scenes"] = {{{"name", ReadableName(scene.fileName)}, {"nodes", sceneNodes}}};
  glb.document["scene"] = 0;
  return glb;
}

}  // namespace

std::vector<uint8_t> BuildGlb(const Scene& scene, const GltfOptions& options) {
  std::vector<uint8_t> glb;
  BuildScene(scene, options).WriteFile([&glb](const void* data, size_t size) {
    glb.insert(glb.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  });
  return glb;
}

bool WriteGltf(const Scene& scene, const std::string& path, std::string& error, const GltfOptions& options) {
  refhost::HostFileOutput output;
  output.name = path;
  try {
    // The buffer goes to the file as it is, not through a copy of the whole.
    BuildScene(scene, options).WriteFile([&output](const void* data, size_t size) {
      refhost::AppendToHostFile(output, data, size);
    });
  } catch (const std::exception& failure) {
    refhost::CloseHostFile(output);
    error = failure.what();
    return false;
  }
  if (!refhost::CloseHostFile(output)) {
    error = output.error;
    return false;
  }
  return true;
}

}  // namespace kavri_export
