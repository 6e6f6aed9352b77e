#include "loader/geometry_builders.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "loader/host/vocabulary.h"
#include "loader/layer_eligibility.h"
#include "loader/service_cache.h"
#include "loader/surface_setup.h"

namespace kavri {

namespace {

constexpr int32_t kViewport = 0;

Vector3 EyePosition() {
  double eye[3];
  gServices.viewportInfo->ViewportEyePosition(kViewport, eye);
  return {eye[0], eye[1], eye[2]};
}

Vector3 ScreenToWorld(double x, double y, double depth) {
  const double screen[3] = {x, y, depth};
  double world[3];
  gServices.viewportInfo->ScreenToWorld(kViewport, screen, world);
  return {world[0], world[1], world[2]};
}

// The layer's distance from the eye, in single precision.
float LayerDistance(double maximumDistance, float depthOffset) {
  return static_cast<float>(maximumDistance - depthOffset);
}

HostPointId AddPoint(ObjectImportRecord* record, const Vector3& p) {
  const float position[3] = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
  return record->AddPoint(record->hostData, position);
}

void SetUv(ObjectImportRecord* record, HostPointId point, double u, double v) {
  const float uv[2] = {static_cast<float>(u), static_cast<float>(v)};
  record->SetVertexMapValue(record->hostData, point, uv);
}

// BeginLayer, pivot at the eye, and the layer's surface.
HostSurfaceId BeginMeshLayer(ObjectImportRecord* record, uint32_t layerIndex, const psd::LayerRecord& layer,
                             const char* surfaceName, const Vector3& eye) {
  record->BeginLayer(record->hostData, layerIndex, layer.name.c_str());
  const float pivot[3] = {static_cast<float>(eye.x), static_cast<float>(eye.y), static_cast<float>(eye.z)};
  record->SetLayerPivot(record->hostData, pivot);
  return gServices.surfaceFunctions->CreateSurface(record->fileName, surfaceName);
}

void AddTaggedPolygon(ObjectImportRecord* record, const char* surfaceName, int32_t count, const HostPointId* points) {
  HostPolygonId polygon = record->AddPolygon(record->hostData, KAVRI_POLY_FACE, 0, count, points);
  record->TagPolygon(record->hostData, polygon, KAVRI_PTAG_SURF, surfaceName);
}

}  // namespace

Vector3 RadialPlacement(const Vector3& eye, const Vector3& point, float r) {
  Vector3 v{point.x - eye.x, point.y - eye.y, point.z - eye.z};
  const float length = static_cast<float>(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
  if (length != 0.0f) {
    const double k = static_cast<double>(r / length);
    v.x *= k;
    v.y *= k;
    v.z *= k;
  }
  return {eye.x + v.x, eye.y + v.y, eye.z + v.z};
}

bool BuildSphereLayer(const psd::LayerRecord& layer, uint32_t layerIndex, ObjectImportRecord* record,
                      const char* surfaceName, HostImageId colorImage, HostImageId alphaImage, float depthOffset,
                      double maximumDistance, int32_t halfPadX, int32_t halfPadY, double scaleX, double scaleY,
                      int32_t subdivisions) {
  const int64_t s = subdivisions;
  const int64_t n = s + 1;
  // The point table, [column][row], zero-filled; a table that cannot be had
  // builds no layer at all.
  const bool sized = s >= 1 && n <= (int64_t{1} << 24);
  HostPointId** table = sized ? new (std::nothrow) HostPointId*[static_cast<size_t>(n)]() : nullptr;
  bool complete = table != nullptr;
  for (int64_t i = 0; complete && i < n; ++i) {
    table[i] = new (std::nothrow) HostPointId[static_cast<size_t>(n)]();
    complete = table[i] != nullptr;
  }
  if (complete) {
    const Vector3 eye = EyePosition();
    const double stepX = static_cast<double>(int64_t{layer.right} - layer.left) / static_cast<double>(s) * scaleX;
    const double stepY = static_cast<double>(int64_t{layer.bottom} - layer.top) / static_cast<double>(s) * scaleY;
    const float r = LayerDistance(maximumDistance, depthOffset);
    const HostSurfaceId surface = BeginMeshLayer(record, layerIndex, layer, surfaceName, eye);

    for (int64_t row = 0; row < n; ++row) {
      for (int64_t column = 0; column < n; ++column) {
        const double x = layer.left * scaleX + halfPadX + static_cast<double>(column) * stepX;
        const double y = layer.top * scaleY + halfPadY + static_cast<double>(row) * stepY;
        table[column][row] = AddPoint(record, RadialPlacement(eye, ScreenToWorld(x, y, 0.5), r));
      }
    }
    record->SelectVertexMap(record->hostData, KAVRI_VMAP_TXUV, 2, KAVRI_VMAP_NAME_UV);
    const double unit = 1.0 / static_cast<double>(s);
    for (int64_t row = 0; row < n; ++row)
      for (int64_t column = 0; column < n; ++column)
        SetUv(record, table[column][row], static_cast<double>(column) * unit, 1.0 - static_cast<double>(row) * unit);
    const HostVertexMapHandle uvMap = record->CurrentVertexMapHandle(record->hostData);

    for (int64_t row = 0; row < s; ++row) {
      for (int64_t column = 0; column < s; ++column) {
        const HostPointId quad[4] = {table[column][row], table[column + 1][row], table[column + 1][row + 1],
                                     table[column][row + 1]};
        AddTaggedPolygon(record, surfaceName, 4, quad);
      }
    }
    if (surface != nullptr) ApplyLayerSurface(surface, layer.opacity, colorImage, alphaImage, uvMap);
  }
  if (table != nullptr) {
    for (int64_t i = 0; i < n; ++i) delete[] table[i];
    delete[] table;
  }
  return complete || !sized;
}

bool BuildFlatLayer(const psd::LayerRecord& layer, uint32_t layerIndex, ObjectImportRecord* record,
                    const char* surfaceName, float depthOffset, double maximumDistance, int32_t frameWidth,
                    int32_t frameHeight, int32_t halfPadX, int32_t halfPadY, double scaleX, double scaleY,
                    HostImageId colorImage, HostImageId alphaImage) {
  const Vector3 eye = EyePosition();
  const Vector3 centre = ScreenToWorld(frameWidth * 0.5, frameHeight * 0.5, 1.0);
  const float r = LayerDistance(maximumDistance, depthOffset);
  const Vector3 anchor = RadialPlacement(eye, centre, r);
  const double anchorWorld[3] = {anchor.x, anchor.y, anchor.z};
  double anchorScreen[3];
  gServices.viewportInfo->WorldToScreen(kViewport, anchorWorld, anchorScreen);
  const double depth = anchorScreen[2];

  const double left = layer.left * scaleX + halfPadX;
  const double right = layer.right * scaleX + halfPadX;
  const double top = layer.top * scaleY + halfPadY;
  const double bottom = layer.bottom * scaleY + halfPadY;
  const Vector3 corners[4] = {ScreenToWorld(left, bottom, depth), ScreenToWorld(right, bottom, depth),
                              ScreenToWorld(right, top, depth), ScreenToWorld(left, top, depth)};

  const HostSurfaceId surface = BeginMeshLayer(record, layerIndex, layer, surfaceName, eye);
  HostPointId points[4];
  for (int corner = 0; corner < 4; ++corner) points[corner] = AddPoint(record, corners[corner]);
  record->SelectVertexMap(record->hostData, KAVRI_VMAP_TXUV, 2, KAVRI_VMAP_NAME_UV);
  const double uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int corner = 0; corner < 4; ++corner) SetUv(record, points[corner], uvs[corner][0], uvs[corner][1]);
  const HostVertexMapHandle uvMap = record->CurrentVertexMapHandle(record->hostData);
  const HostPointId quad[4] = {points[3], points[2], points[1], points[0]};
  AddTaggedPolygon(record, surfaceName, 4, quad);
  if (surface != nullptr) ApplyLayerSurface(surface, layer.opacity, colorImage, alphaImage, uvMap);
  return true;
}

bool BuildDenseMeshLayer(const psd::LayerRecord& layer, uint32_t layerIndex, ObjectImportRecord* record,
                         const char* surfaceName, HostImageId colorImage, HostImageId alphaImage, float depthOffset,
                         double maximumDistance, int32_t halfPadX, int32_t halfPadY, double scaleX, double scaleY) {
  const Vector3 eye = EyePosition();
  const int64_t width = int64_t{layer.right} - layer.left;
  const int64_t height = int64_t{layer.bottom} - layer.top;
  if (GeometrySkipReason(ImportDenseMesh, width, height) != nullptr) return true;
  const int64_t rows = DenseMeshGridPoints(height);
  const int64_t cols = DenseMeshGridPoints(width);
  // Both rows of point ids before anything is created: a failure leaves no partial layer.
  HostPointId* current = new (std::nothrow) HostPointId[static_cast<size_t>(cols)]();
  HostPointId* previous = new (std::nothrow) HostPointId[static_cast<size_t>(cols)]();
  if (current == nullptr || previous == nullptr) {
    delete[] current;
    delete[] previous;
    return false;
  }
  // Document pixels between neighbouring grid points.
  const int64_t pixelStepX = width / (cols - 1);
  const int64_t pixelStepY = height / (rows - 1);
  const double stepX = static_cast<double>(pixelStepX) * scaleX;
  const double stepY = static_cast<double>(pixelStepY) * scaleY;
  const float r = LayerDistance(maximumDistance, depthOffset);
  const HostSurfaceId surface = BeginMeshLayer(record, layerIndex, layer, surfaceName, eye);

  record->SelectVertexMap(record->hostData, KAVRI_VMAP_TXUV, 2, KAVRI_VMAP_NAME_UV);
  const HostVertexMapHandle uvMap = record->CurrentVertexMapHandle(record->hostData);
  record->SelectVertexMap(record->hostData, KAVRI_VMAP_RGB, 3, KAVRI_VMAP_NAME_COLOR);
  // Each point's UV is where its document pixel lies in the layer's image: the
  // grid may end up to a step short of the layer's edge, and spreading the
  // whole image over it would draw the layer shifted and squeezed.
  const double unitU = static_cast<double>(pixelStepX) / static_cast<double>(width);
  const double unitV = static_cast<double>(pixelStepY) / static_cast<double>(height);

  for (int64_t row = 0; row < rows; ++row) {
    for (int64_t column = 0; column < cols; ++column) {
      const int32_t sampleX = static_cast<int32_t>(kDenseMeshSpacing * column);
      const int32_t sampleY = static_cast<int32_t>(kDenseMeshSpacing * row);
      const double x = layer.left * scaleX + halfPadX + static_cast<double>(column) * stepX;
      const double y = layer.top * scaleY + halfPadY + static_cast<double>(row) * stepY;
      const Vector3 point = RadialPlacement(eye, ScreenToWorld(x, y, 0.5), r);
      // The alpha image is white exactly where the layer is fully transparent.
      const bool kept =
          alphaImage == nullptr || gServices.imageList->SampleImageGrey(alphaImage, sampleX, sampleY) < 1.0f;
      if (!kept) {
        current[column] = NoPoint;
        continue;
      }
      const HostPointId id = AddPoint(record, point);
      current[column] = id;
      record->SelectVertexMap(record->hostData, KAVRI_VMAP_TXUV, 2, KAVRI_VMAP_NAME_UV);
      SetUv(record, id, static_cast<double>(column) * unitU, 1.0 - static_cast<double>(row) * unitV);
      if (colorImage != nullptr) {
        record->SelectVertexMap(record->hostData, KAVRI_VMAP_RGB, 3, KAVRI_VMAP_NAME_COLOR);
        float rgb[3];
        gServices.imageList->SampleImageRGB(colorImage, sampleX, sampleY, rgb);
        record->SetVertexMapValue(record->hostData, id, rgb);
      }
    }
    if (row >= 1) {
      for (int64_t cell = 0; cell + 1 < cols; ++cell) {
        const HostPointId corners[4] = {previous[cell], previous[cell + 1], current[cell + 1], current[cell]};
        HostPointId present[4];
        int32_t count = 0;
        for (HostPointId corner : corners)
          if (corner != NoPoint) present[count++] = corner;
        if (count >= 3) AddTaggedPolygon(record, surfaceName, count, present);
      }
    }
    for (int64_t column = 0; column < cols; ++column) previous[column] = current[column];
  }
  delete[] current;
  delete[] previous;
  if (surface != nullptr) ApplyLayerSurface(surface, layer.opacity, colorImage, alphaImage, uvMap);
  return true;
}

}  // namespace kavri
