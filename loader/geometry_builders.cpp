/*
 * Builds one mesh layer per call from a document layer: a grid bent around the eye, a single flat
 * quad, or a dense grid sampled from the layer's images. Each builder asks the viewport for the
 * eye and maps screen positions to world ones, then moves each point along its ray from the eye to
 * the layer's distance. Points are checked for finite positions before BeginMeshLayer, so a failed
 * check returns before anything is made. After that come points, then UVs under a selected vertex
 * map, then tagged polygons, and last the surface, which uses the UV map handle read right after
 * the UVs are selected.
 */
#include "loader/geometry_builders.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>

#include "loader/finite_values.h"
#include "loader/host/vocabulary.h"
#include "loader/layer_eligibility.h"
#include "loader/service_cache.h"
#include "loader/surface_setup.h"
#include "psd/diagnostics.h"

namespace kavri {

namespace {

// Every viewport query here goes to viewport 0.
constexpr int32_t kViewport = 0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Out-parameters start as NaN: a host that leaves one unwritten gives no
// position, never whatever the stack held.
Vector3 EyePosition() {
  double eye[3] = {kNaN, kNaN, kNaN};
  gServices.viewportInfo->ViewportEyePosition(kViewport, eye);
  return {eye[0], eye[1], eye[2]};
}

// The depth is the third screen coordinate; callers pass 0.5 or 1.0 and then move the result
// radially, so the depth only picks a point on the eye's ray.
Vector3 ScreenToWorld(double x, double y, double depth) {
  const double screen[3] = {x, y, depth};
  double world[3] = {kNaN, kNaN, kNaN};
  gServices.viewportInfo->ScreenToWorld(kViewport, screen, world);
  return {world[0], world[1], world[2]};
}

// Whether p is a finite point once narrowed to floats, as the host gets it.
bool Placeable(const Vector3& p) { return FitsFloat(p.x) && FitsFloat(p.y) && FitsFloat(p.z); }

// The layer's distance from the eye, in single precision; an infinity when
// the distances typed are beyond float's range.
float LayerDistance(double maximumDistance, float depthOffset) {
  // The subtraction is done in double, so that 100.0 - 2.5 gives 97.5 before narrowing; distances
  // beyond float's range become an infinity, and Placeable later rejects them.
  return NarrowToFloat(maximumDistance - depthOffset);
}

// Positions already checked by Placeable, stored so that the host calls can come after every check
// has passed.
struct Point3 {
  float x, y, z;
};

// Only for a Placeable point.
Point3 ToPoint(const Vector3& p) { return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)}; }

HostPointId AddPoint(ObjectImportRecord* record, const Point3& p) {
  const float position[3] = {p.x, p.y, p.z};
  return record->AddPoint(record->hostData, position);
}

// Narrows without NarrowToFloat; every caller passes u and v within [0, 1].
void SetUv(ObjectImportRecord* record, HostPointId point, double u, double v) {
  const float uv[2] = {static_cast<float>(u), static_cast<float>(v)};
  record->SetVertexMapValue(record->hostData, point, uv);
}

// BeginLayer, pivot at the eye, and the layer's surface. The eye is Placeable.
HostSurfaceId BeginMeshLayer(ObjectImportRecord* record, uint32_t layerIndex, const psd::LayerRecord& layer,
                             const char* surfaceName, const Vector3& eye) {
  // BeginLayer comes first so that the pivot and the polygons belong to this layer.
  record->BeginLayer(record->hostData, layerIndex, layer.name.c_str());
  const Point3 pivot = ToPoint(eye);
  const float pivotValues[3] = {pivot.x, pivot.y, pivot.z};
  record->SetLayerPivot(record->hostData, pivotValues);
  // May give null; every builder then skips ApplyLayerSurface but still builds the geometry.
  return gServices.surfaceFunctions->CreateSurface(record->fileName, surfaceName);
}

void AddTaggedPolygon(ObjectImportRecord* record, const char* surfaceName, int32_t count, const HostPointId* points) {
  // Each polygon is tagged with the layer's surface name right after it is added.
  HostPolygonId polygon = record->AddPolygon(record->hostData, KAVRI_POLY_FACE, 0, count, points);
  record->TagPolygon(record->hostData, polygon, KAVRI_PTAG_SURF, surfaceName);
}

// A colour sample as the vertex map gets it: the host's out-values start at
// black, and a sample that is not finite counts as black.
void SampleColor(HostImageId image, int32_t x, int32_t y, float rgb[3]) {
  // Starts at black so that a host that writes nothing yields black.
  rgb[0] = rgb[1] = rgb[2] = 0.0f;
  gServices.imageList->SampleImageRGB(image, x, y, rgb);
  for (int c = 0; c < 3; ++c)
    if (!std::isfinite(rgb[c])) rgb[c] = 0.0f;
}

}  // namespace

// Scales the eye-to-point vector to length r. For eye (0,0,0), point (3,4,0) and r 10: length 5, k
// 2, result (6,8,0). A zero length returns the eye itself. A length beyond float's range returns
// NaN, which Placeable rejects, as it does an infinite r.
Vector3 RadialPlacement(const Vector3& eye, const Vector3& point, float r) {
  Vector3 v{point.x - eye.x, point.y - eye.y, point.z - eye.z};
  const double exactLength = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!FitsFloat(exactLength)) return {kNaN, kNaN, kNaN};
  const float length = static_cast<float>(exactLength);
  if (length != 0.0f) {
    const double k = static_cast<double>(r / length);
    v.x *= k;
    v.y *= k;
    v.z *= k;
  }
  return {eye.x + v.x, eye.y + v.y, eye.z + v.z};
}

BuildResult BuildSphereLayer(const psd::LayerRecord& layer, uint32_t layerIndex, ObjectImportRecord* record,
                             const char* surfaceName, HostImageId colorImage, HostImageId alphaImage,
                             float depthOffset, double maximumDistance, int32_t halfPadX, int32_t halfPadY,
                             double scaleX, double scaleY, int32_t subdivisions) {
  // The panel keeps subdivisions within these bounds; a caller that did not is held to them too.
  const int64_t s = subdivisions < 1 ? 1 : subdivisions > kMaxSubdivisions ? kMaxSubdivisions : subdivisions;
  // Points per side. With s = 4 the grid has n = 5, so 25 points and 16 quads.
  const int64_t n = s + 1;
  const size_t count = static_cast<size_t>(n * n);
  // The point ids, [column][row], and the points themselves, every one placed
  // before the layer begins: a point the host gives no position leaves no
  // partial layer behind. A table that cannot be had builds nothing either.
  std::unique_ptr<HostPointId[]> ids(new (std::nothrow) HostPointId[count]());
  // Left uninitialised on purpose: every entry is written in the placing loop before it is read.
  std::unique_ptr<Point3[]> points(new (std::nothrow) Point3[count]);
  if (ids == nullptr || points == nullptr) return BuildResult::OutOfMemory;
  // Column-major index, column * n + row; with n = 5, column 2 and row 1 gives 11.
  const auto at = [n](int64_t column, int64_t row) { return static_cast<size_t>(column * n + row); };

  const Vector3 eye = EyePosition();
  if (!Placeable(eye)) return BuildResult::NoPosition;
  // Screen distance between neighbouring columns. With left 0, right 100, s 4 and scaleX 2 this is
  // 25 * 2 = 50.
  const double stepX = static_cast<double>(int64_t{layer.right} - layer.left) / static_cast<double>(s) * scaleX;
  const double stepY = static_cast<double>(int64_t{layer.bottom} - layer.top) / static_cast<double>(s) * scaleY;
  const float r = LayerDistance(maximumDistance, depthOffset);
  for (int64_t row = 0; row < n; ++row) {
    for (int64_t column = 0; column < n; ++column) {
      // Layer-relative pixel positions are scaled to the viewport and then shifted by the half
      // padding.
      const double x = layer.left * scaleX + halfPadX + static_cast<double>(column) * stepX;
      const double y = layer.top * scaleY + halfPadY + static_cast<double>(row) * stepY;
      const Vector3 point = RadialPlacement(eye, ScreenToWorld(x, y, 0.5), r);
      if (!Placeable(point)) return BuildResult::NoPosition;
      points[at(column, row)] = ToPoint(point);
    }
  }

  // Reached only when the eye and all n * n points are placeable.
  const HostSurfaceId surface = BeginMeshLayer(record, layerIndex, layer, surfaceName, eye);
  for (int64_t row = 0; row < n; ++row)
    for (int64_t column = 0; column < n; ++column) ids[at(column, row)] = AddPoint(record, points[at(column, row)]);
  // The UV map must be selected before SetUv writes into it.
  record->SelectVertexMap(record->hostData, KAVRI_VMAP_TXUV, 2, KAVRI_VMAP_NAME_UV);
  const double unit = 1.0 / static_cast<double>(s);
  // Row 0, the layer's top, gets v = 1 and the last row gets v = 0, so v rises towards the top.
  for (int64_t row = 0; row < n; ++row)
    for (int64_t column = 0; column < n; ++column)
      SetUv(record, ids[at(column, row)], static_cast<double>(column) * unit, 1.0 - static_cast<double>(row) * unit);
  // Read while the UV map is still the current map; ApplyLayerSurface is handed this handle.
  const HostVertexMapHandle uvMap = record->CurrentVertexMapHandle(record->hostData);

  // Cells run over s by s. Each quad goes (column,row), (column+1,row), (column+1,row+1),
  // (column,row+1).
  for (int64_t row = 0; row < s; ++row) {
    for (int64_t column = 0; column < s; ++column) {
      const HostPointId quad[4] = {ids[at(column, row)], ids[at(column + 1, row)], ids[at(column + 1, row + 1)],
                                   ids[at(column, row + 1)]};
      AddTaggedPolygon(record, surfaceName, 4, quad);
    }
  }
  if (surface != nullptr) ApplyLayerSurface(surface, layer.opacity, colorImage, alphaImage, uvMap);
  return BuildResult::Built;
}

BuildResult BuildFlatLayer(const psd::LayerRecord& layer, uint32_t layerIndex, ObjectImportRecord* record,
                           const char* surfaceName, float depthOffset, double maximumDistance, int32_t frameWidth,
                           int32_t frameHeight, int32_t halfPadX, int32_t halfPadY, double scaleX, double scaleY,
                           HostImageId colorImage, HostImageId alphaImage) {
  const Vector3 eye = EyePosition();
  if (!Placeable(eye)) return BuildResult::NoPosition;
  // The frame's centre, pushed out to the layer's distance, gives the anchor whose screen depth
  // all four corners share.
  const Vector3 centre = ScreenToWorld(frameWidth * 0.5, frameHeight * 0.5, 1.0);
  const float r = LayerDistance(maximumDistance, depthOffset);
  const Vector3 anchor = RadialPlacement(eye, centre, r);
  const double anchorWorld[3] = {anchor.x, anchor.y, anchor.z};
  // Starts as NaN like the other out-values; if it stays unwritten, the corners are asked for at a
  // NaN depth.
  double anchorScreen[3] = {kNaN, kNaN, kNaN};
  gServices.viewportInfo->WorldToScreen(kViewport, anchorWorld, anchorScreen);
  const double depth = anchorScreen[2];

  // Screen rectangle of the layer, scaled and padded the same way as the sphere grid.
  const double left = layer.left * scaleX + halfPadX;
  const double right = layer.right * scaleX + halfPadX;
  const double top = layer.top * scaleY + halfPadY;
  const double bottom = layer.bottom * scaleY + halfPadY;
  // Order: left-bottom, right-bottom, right-top, left-top, matching the UVs (0,0), (1,0), (1,1),
  // (0,1).
  const Vector3 corners[4] = {ScreenToWorld(left, bottom, depth), ScreenToWorld(right, bottom, depth),
                              ScreenToWorld(right, top, depth), ScreenToWorld(left, top, depth)};
  for (const Vector3& corner : corners)
    if (!Placeable(corner)) return BuildResult::NoPosition;

  const HostSurfaceId surface = BeginMeshLayer(record, layerIndex, layer, surfaceName, eye);
  HostPointId points[4];
  for (int corner = 0; corner < 4; ++corner) points[corner] = AddPoint(record, ToPoint(corners[corner]));
  record->SelectVertexMap(record->hostData, KAVRI_VMAP_TXUV, 2, KAVRI_VMAP_NAME_UV);
  const double uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int corner = 0; corner < 4; ++corner) SetUv(record, points[corner], uvs[corner][0], uvs[corner][1]);
  const HostVertexMapHandle uvMap = record->CurrentVertexMapHandle(record->hostData);
  // The polygon lists the corners in reverse: left-top, right-top, right-bottom, left-bottom.
  const HostPointId quad[4] = {points[3], points[2], points[1], points[0]};
  AddTaggedPolygon(record, surfaceName, 4, quad);
  if (surface != nullptr) ApplyLayerSurface(surface, layer.opacity, colorImage, alphaImage, uvMap);
  return BuildResult::Built;
}

BuildResult BuildDenseMeshLayer(const psd::LayerRecord& layer, uint32_t layerIndex, ObjectImportRecord* record,
                                const char* surfaceName, HostImageId colorImage, HostImageId alphaImage,
                                float depthOffset, double maximumDistance, int32_t halfPadX, int32_t halfPadY,
                                double scaleX, double scaleY) {
  const Vector3 eye = EyePosition();
  const int64_t width = int64_t{layer.right} - layer.left;
  const int64_t height = int64_t{layer.bottom} - layer.top;
  // A layer that GeometrySkipReason rules out yields Built with nothing made, and this is checked
  // before the eye.
  if (GeometrySkipReason(ImportDenseMesh, width, height) != nullptr) return BuildResult::Built;
  if (!Placeable(eye)) return BuildResult::NoPosition;
  const int64_t rows = DenseMeshGridPoints(height);
  const int64_t cols = DenseMeshGridPoints(width);
  // Both rows of point ids before anything is created: a failure leaves no partial layer.
  std::unique_ptr<HostPointId[]> current(new (std::nothrow) HostPointId[static_cast<size_t>(cols)]());
  std::unique_ptr<HostPointId[]> previous(new (std::nothrow) HostPointId[static_cast<size_t>(cols)]());
  if (current == nullptr || previous == nullptr) return BuildResult::OutOfMemory;
  // Document pixels between neighbouring grid points.
  const int64_t pixelStepX = width / (cols - 1);
  // Whole pixels between grid rows. Integer division can leave the grid short of the edge: width
  // 100 with 4 columns gives 33, and the last column falls on pixel 99.
  const int64_t pixelStepY = height / (rows - 1);
  const double stepX = static_cast<double>(pixelStepX) * scaleX;
  const double stepY = static_cast<double>(pixelStepY) * scaleY;
  const float r = LayerDistance(maximumDistance, depthOffset);
  // Recomputes a point's position each time it is called, so a corner is asked for twice: once in
  // the check and once in the main loop.
  const auto place = [&](int64_t column, int64_t row) {
    const double x = layer.left * scaleX + halfPadX + static_cast<double>(column) * stepX;
    const double y = layer.top * scaleY + halfPadY + static_cast<double>(row) * stepY;
    return RadialPlacement(eye, ScreenToWorld(x, y, 0.5), r);
  };
  // The grid is too large to place whole before the layer begins: its corners
  // stand for it, and a point between them without a position is left out.
  for (const int64_t row : {int64_t{0}, rows - 1})
    for (const int64_t column : {int64_t{0}, cols - 1})
      if (!Placeable(place(column, row))) return BuildResult::NoPosition;
  // Only the four corners have been checked at this point; inner points are checked one by one
  // below.
  const HostSurfaceId surface = BeginMeshLayer(record, layerIndex, layer, surfaceName, eye);

  // The UV map handle is taken while UV is current, and then the colour map is selected.
  record->SelectVertexMap(record->hostData, KAVRI_VMAP_TXUV, 2, KAVRI_VMAP_NAME_UV);
  const HostVertexMapHandle uvMap = record->CurrentVertexMapHandle(record->hostData);
  record->SelectVertexMap(record->hostData, KAVRI_VMAP_RGB, 3, KAVRI_VMAP_NAME_COLOR);
  // Each point's UV is where its document pixel lies in the layer's image: the
  // grid may end up to a step short of the layer's edge, and spreading the
  // whole image over it would draw the layer shifted and squeezed.
  const double unitU = static_cast<double>(pixelStepX) / static_cast<double>(width);
  // With pixelStepY 33 and height 100, unitV is 0.33 and row 3 gets v = 1 - 0.99 = 0.01.
  const double unitV = static_cast<double>(pixelStepY) / static_cast<double>(height);

  // Counts only kept points that had no position; fully transparent points are left out without
  // being counted.
  uint64_t unplaced = 0;
  for (int64_t row = 0; row < rows; ++row) {
    for (int64_t column = 0; column < cols; ++column) {
      // Image sample coordinates step by kDenseMeshSpacing per grid point.
      const int32_t sampleX = static_cast<int32_t>(kDenseMeshSpacing * column);
      const int32_t sampleY = static_cast<int32_t>(kDenseMeshSpacing * row);
      const Vector3 point = place(column, row);
      // The alpha image is white exactly where the layer is fully transparent.
      const bool kept =
          alphaImage == nullptr || gServices.imageList->SampleImageGrey(alphaImage, sampleX, sampleY) < 1.0f;
      if (!kept || !Placeable(point)) {
        unplaced += kept ? 1 : 0;
        // NoPoint marks a hole; cells that touch it lose that corner.
        current[column] = NoPoint;
        continue;
      }
      const HostPointId id = AddPoint(record, ToPoint(point));
      current[column] = id;
      // Re-selected for each point because the colour selection below switches the current map.
      record->SelectVertexMap(record->hostData, KAVRI_VMAP_TXUV, 2, KAVRI_VMAP_NAME_UV);
      SetUv(record, id, static_cast<double>(column) * unitU, 1.0 - static_cast<double>(row) * unitV);
      if (colorImage != nullptr) {
        record->SelectVertexMap(record->hostData, KAVRI_VMAP_RGB, 3, KAVRI_VMAP_NAME_COLOR);
        float rgb[3];
        SampleColor(colorImage, sampleX, sampleY, rgb);
        record->SetVertexMapValue(record->hostData, id, rgb);
      }
    }
    // Each row after the first closes the strip of cells between it and the previous row.
    if (row >= 1) {
      for (int64_t cell = 0; cell + 1 < cols; ++cell) {
        const HostPointId corners[4] = {previous[cell], previous[cell + 1], current[cell + 1], current[cell]};
        HostPointId present[4];
        int32_t count = 0;
        for (HostPointId corner : corners)
          if (corner != NoPoint) present[count++] = corner;
        // Four present corners make a quad and three make a triangle; with fewer, the cell is left
        // empty.
        if (count >= 3) AddTaggedPolygon(record, surfaceName, count, present);
      }
    }
    // The current row becomes the previous row for the next strip.
    for (int64_t column = 0; column < cols; ++column) previous[column] = current[column];
  }
  // The id tables are freed before the report and the surface call.
  current.reset();
  previous.reset();
  if (unplaced > 0)
    psd::ReportError("[PSD]", "The host gave %llu points of layer %u no finite position; they are left out.",
                     static_cast<unsigned long long>(unplaced), layerIndex);
  // The surface is applied even when some points were left out.
  if (surface != nullptr) ApplyLayerSurface(surface, layer.opacity, colorImage, alphaImage, uvMap);
  return BuildResult::Built;
}

}  // namespace kavri
