/*
 * Sets up a layer's surface through the host's surface and texture services held in gServices.
 * ApplyLayerSurface first writes fixed channel values and a transparency derived from the layer's
 * opacity, then attaches a colour texture built by MakeTexture. A scalar transparency texture is
 * added only for a separate alpha image.
 */
#include "loader/surface_setup.h"

#include "loader/host/vocabulary.h"
#include "loader/service_cache.h"

namespace kavri {

namespace {

constexpr const char* kTextureName = "testtexture";


// Builds a texture of the given type with one layer, projected through the UV vertex map with
// scale and size of one, and returns the texture. A null image leaves the layer without an image
// parameter, so the texture still exists but shows nothing.
HostTextureId MakeTexture(int32_t type, HostVertexMapHandle uvMap, HostImageId image) {
  TextureService* textures = gServices.textureFunctions;
  HostTextureId texture = textures->CreateTexture(type, kTextureName, 0, 0);
  HostTextureLayerId layer = textures->AddTextureLayer(texture, 0);
  const double ones[3] = {1.0, 1.0, 1.0};
  const int32_t axis = 0;
  const int32_t projection = KAVRI_TEXTURE_PROJECTION_UV;
  textures->SetTextureLayerParameter(layer, KAVRI_TEXTURE_TAG_SCALE, ones);
  textures->SetTextureLayerParameter(layer, KAVRI_TEXTURE_TAG_AXIS, &axis);
  textures->SetTextureLayerParameter(layer, KAVRI_TEXTURE_TAG_SIZE, ones);
  textures->SetTextureLayerParameter(layer, KAVRI_TEXTURE_TAG_PROJECTION, &projection);
  textures->SetTextureLayerParameter(layer, KAVRI_TEXTURE_TAG_VERTEX_MAP, &uvMap);
  if (image != nullptr) textures->SetTextureLayerParameter(layer, KAVRI_TEXTURE_TAG_IMAGE, &image);
  return texture;
}

}  // namespace

void ApplyLayerSurface(HostSurfaceId surface, uint8_t opacity, HostImageId colorImage, HostImageId alphaImage,
                       HostVertexMapHandle uvMap) {
  SurfaceService* surfaces = gServices.surfaceFunctions;
#if KAVRI_SDK_RELEASE == 1  // only release 2020 marks new surfaces with a kind
  surfaces->SetSurfaceKind(surface, "Standard");
#endif
  const double black[3] = {0.0, 0.0, 0.0};
  const double zero = 0.0;
  const double one = 1.0;
  // Opacity 255 gives transparency 0 and opacity 0 gives 1; opacity 128 gives 1 - 128/255, about
  // 0.498.
  const double transparency = 1.0 - opacity / 255.0;
  surfaces->SetSurfaceChannel(surface, KAVRI_CHANNEL_BASE_COLOR, black);
  surfaces->SetSurfaceChannel(surface, "Diffuse", &zero);
  surfaces->SetSurfaceChannel(surface, "Specularity", &zero);
  surfaces->SetSurfaceChannel(surface, "Reflectivity", &zero);
  surfaces->SetSurfaceChannel(surface, "Luminosity", &one);
  surfaces->SetSurfaceChannel(surface, KAVRI_CHANNEL_TRANSPARENCY, &transparency);
  surfaces->SetSurfaceChannel(surface, "SmoothingAngle", &one);
  surfaces->SetSurfaceChannel(surface, "IOR", &one);

  surfaces->AttachChannelTexture(surface, KAVRI_CHANNEL_BASE_COLOR,
                                 MakeTexture(KAVRI_TEXTURE_TYPE_COLOR, uvMap, colorImage));
  // With no alpha image, or one that is the colour image itself, the transparency channel keeps
  // only the value derived from opacity.
  if (alphaImage != nullptr && alphaImage != colorImage) {
    surfaces->AttachChannelTexture(surface, KAVRI_CHANNEL_TRANSPARENCY,
                                   MakeTexture(KAVRI_TEXTURE_TYPE_SCALAR, uvMap, alphaImage));
  }
}

}  // namespace kavri
