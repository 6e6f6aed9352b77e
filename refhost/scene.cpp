/*
 * Implements the scene's helper methods. Pixel blocks are allocated with huge-page advice for
 * large sizes. Queries over append-only logs of surfaces, textures and tags return the value set
 * last. Mesh layers resolve a polygon's corners from consecutive start offsets and its tags from a
 * backward chain. Problem reports are capped.
 */
#include "refhost/scene.h"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace refhost {

namespace {
constexpr size_t kProblemsKept = 1000;
}  // namespace

uint8_t* NewPixelBlock(size_t bytes, bool zeroed) {
  // Requesting zeroed memory uses calloc, so fresh system pages are not cleared twice.
  auto* block = static_cast<uint8_t*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // A large block comes fresh from the system, a page fault for each page
  // first written; in huge pages, where the system grants them, that is one
  // fault for 512 pages. Advice only: nothing changes where it is not taken.
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  // Only blocks of at least 8 MiB are advised. The start is rounded up and the end down to 2 MiB
  // boundaries, so only whole huge pages inside the block are named. Example: a block at 0x1000100
  // of 8 MiB gives 0x1200000 to 0x1800000, three huge pages.
  if (block != nullptr && bytes >= 4 * kHugePage) {
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
#endif
  return block;
}

std::array<uint8_t, 4> ListImage::Rgba(int32_t x, int32_t y) const {
  // x and y must lie inside the image. The pixel's bytes start at (y * width + x) * components.
  const size_t k = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
  const uint8_t* p = &pixels[k * static_cast<size_t>(components)];
  switch (components) {
    case 1: return {p[0], p[0], p[0], 255};
    case 2: return {p[0], p[0], p[0], p[1]};
    case 3: return {p[0], p[1], p[2], 255};
    default: return {p[0], p[1], p[2], p[3]};
  }
}

std::vector<uint8_t> ListImage::Rgba() const {
  std::vector<uint8_t> rgba;
  // Reserved at four bytes per pixel, since every pixel is widened to RGBA whatever components it
  // keeps.
  rgba.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const std::array<uint8_t, 4> pixel = Rgba(x, y);
      rgba.insert(rgba.end(), pixel.begin(), pixel.end());
    }
  return rgba;
}

const std::vector<double>* Surface::Channel(const std::string& channel) const {
  // Searching from the back makes the last value set on a channel win.
  for (auto it = channelSets.rbegin(); it != channelSets.rend(); ++it)
    if (it->channel == channel) return &it->values;
  return nullptr;
}

long Surface::TextureOn(const std::string& channel) const {
  for (auto it = attachments.rbegin(); it != attachments.rend(); ++it)
    if (it->channel == channel) return static_cast<long>(it->texture);
  return -1;
}

const TextureParameter* TextureLayer::Parameter(int32_t tag) const {
  for (auto it = parameters.rbegin(); it != parameters.rend(); ++it)
    if (it->tag == tag) return &*it;
  return nullptr;
}

const float* LayerMapValues::At(size_t point) const {
  // Null both for a point past the end and for a point with no value.
  return point < set.size() && set[point] ? values.data() + point * dimension : nullptr;
}

std::vector<float> LayerMapValues::ValuesAt(size_t point) const {
  const float* found = At(point);
  return found != nullptr ? std::vector<float>(found, found + dimension) : std::vector<float>();
}

size_t LayerMapValues::Count() const { return static_cast<size_t>(std::count(set.begin(), set.end(), true)); }

size_t MeshLayer::CornerCount(size_t polygon) const {
  // A polygon's corners run to the next polygon's start, and the last polygon's run to the end of
  // corners. With starts 0 and 4 and seven corners, the counts are 4 and 3.
  const size_t end = polygon + 1 < polygons.size() ? polygons[polygon + 1].firstCorner : corners.size();
  return end - polygons[polygon].firstCorner;
}

const uint32_t* MeshLayer::Corners(size_t polygon) const { return corners.data() + polygons[polygon].firstCorner; }

std::vector<size_t> MeshLayer::PolygonPoints(size_t polygon) const {
  const uint32_t* first = Corners(polygon);
  return std::vector<size_t>(first, first + CornerCount(polygon));
}

std::vector<std::pair<uint32_t, const std::string*>> MeshLayer::Tags(size_t polygon) const {
  std::vector<std::pair<uint32_t, const std::string*>> found;
  // The chain runs from the newest tag back to the first, so the list is reversed to give the tags
  // in the order given.
  for (uint32_t tag = polygons[polygon].lastTag; tag != kNoTag; tag = tags[tag].previous)
    found.emplace_back(tags[tag].type, &tagTexts[tags[tag].text]);
  std::reverse(found.begin(), found.end());
  return found;
}

const std::string* MeshLayer::Tag(size_t polygon, uint32_t type) const {
  // Walking from the newest tag returns the last tag of the type.
  for (uint32_t tag = polygons[polygon].lastTag; tag != kNoTag; tag = tags[tag].previous)
    if (tags[tag].type == type) return &tagTexts[tags[tag].text];
  return nullptr;
}

const LayerMapValues* MeshLayer::MapValues(const std::vector<VertexMapInfo>& maps, uint32_t type,
                                           const std::string& mapName) const {
  // Linear search; a map matches only when both type and name agree.
  for (const LayerMapValues& values : mapValues)
    if (maps[values.map].type == type && maps[values.map].name == mapName) return &values;
  return nullptr;
}

void Scene::Problem(std::string text) {
  // At most 1000 problems keep their text; later ones are only counted.
  if (problems.size() < kProblemsKept)
    problems.push_back(std::move(text));
  else
    ++problemsNotKept;
}

}  // namespace refhost
