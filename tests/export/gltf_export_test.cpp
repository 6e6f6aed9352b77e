// The glTF export of scenes built through the host's services: the test
// scene (three layers, their surfaces and textures, the camera) and a small
// object whose layers make no faces or carry no surface.
#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include "export/gltf_export.h"
#include "kavri/version.h"
#include "tests/refhost/host_services.h"
#include "tests/refhost/test_scene.h"
#include "tests/support/test_files.h"

namespace {

using nlohmann::json;

json GlbJson(const std::vector<uint8_t>& glb) {
  uint32_t length;
  std::memcpy(&length, &glb[12], 4);
  return json::parse(glb.begin() + 20, glb.begin() + 20 + length);
}

TEST(Gltf, ExportsANodeAndMeshPerLayerAMaterialPerSurfaceAndTheCamera) {
  refhost::ReferenceHost host(kavri_test::TestSceneSettings());
  kavri_test::BuildTestScene(host, kavri_test::ScratchFolder());
  const std::vector<uint8_t> glb = kavri_export::BuildGlb(host.scene());
  ASSERT_GT(glb.size(), 20u);
  EXPECT_EQ(std::string(glb.begin(), glb.begin() + 4), "glTF");
  uint32_t total;
  std::memcpy(&total, &glb[8], 4);
  EXPECT_EQ(total, glb.size());
  const json doc = GlbJson(glb);
  EXPECT_EQ(doc["meshes"].size(), 3u);
  EXPECT_EQ(doc["nodes"].size(), 4u);
  EXPECT_EQ(doc["materials"].size(), 3u);
  EXPECT_EQ(doc["images"].size(), 2u);  // the card's texture carries no image
  EXPECT_EQ(doc["materials"][1]["alphaMode"], "BLEND");
  EXPECT_EQ(doc["materials"][0]["alphaMode"], "OPAQUE");
  const json& logo = doc["meshes"][1]["primitives"][0];
  EXPECT_TRUE(logo["attributes"].contains("_PSDCOLOR"));
  EXPECT_FALSE(logo["attributes"].contains("COLOR_0"));  // viewers would multiply it into the texture
  EXPECT_TRUE(logo["attributes"].contains("TEXCOORD_0"));
  // Three quads and a triangle: seven triangles.
  EXPECT_EQ(doc["accessors"][logo["indices"].get<size_t>()]["count"], 21);
  const json& camera = doc["cameras"][0]["perspective"];
  EXPECT_NEAR(camera["aspectRatio"].get<double>(), 1920.0 / 1080.0, 1e-12);
  EXPECT_NEAR(camera["yfov"].get<double>(), host.scene().camera.verticalFov, 1e-12);
  const json& eye = doc["nodes"][3]["translation"];
  EXPECT_EQ(eye, json({0.5, 1.0, 3.0}));  // Z mirrored into glTF's axes
  EXPECT_EQ(doc["asset"]["generator"], "kavri psd import reference host " KAVRI_VERSION);

  // The logo is at opacity 128 and has transparency: its opacity times its
  // pixels' alpha, 128 where a pixel is opaque and 0 where it is clear.
  const json& logoMaterial = doc["materials"][1];
  ASSERT_EQ(logoMaterial["name"], "Logo");
  const json& image = doc["images"][doc["textures"][logoMaterial["pbrMetallicRoughness"]["baseColorTexture"]["index"].get<size_t>()]["source"].get<size_t>()];
  const json& view = doc["bufferViews"][image["bufferView"].get<size_t>()];
  uint32_t jsonLength;
  std::memcpy(&jsonLength, &glb[12], 4);
  int width = 0, height = 0, channels = 0;
  stbi_uc* texels = stbi_load_from_memory(&glb[20 + jsonLength + 8 + view["byteOffset"].get<size_t>()],
                                          view["byteLength"].get<int>(), &width, &height, &channels, 4);
  ASSERT_NE(texels, nullptr);
  ASSERT_EQ(width, 12);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      EXPECT_EQ(texels[(y * width + x) * 4 + 3], x >= 8 && y < 4 ? 0 : 128) << x << ", " << y;
  stbi_image_free(texels);
}

// A layer of points that make no face is still shown, as points; faces that
// name no surface get the default material.
TEST(Gltf, ShowsLonePointsAsPointsAndUntaggedFacesInTheDefaultMaterial) {
  refhost::ReferenceHost host(refhost::HostSettings{});
  {
    kavri_test::HostServices services(host);
    ObjectImportRecord& record = *services.record;
    void* data = record.hostData;
    const float p[3] = {1, 2, 3}, q[3] = {2, 2, 3}, r[3] = {1, 3, 3};
    record.BeginLayer(data, 0, "dust");
    record.AddPoint(data, p);
    record.BeginLayer(data, 1, "plain");
    const HostPointId corners[3] = {record.AddPoint(data, p), record.AddPoint(data, q), record.AddPoint(data, r)};
    record.AddPolygon(data, KAVRI_POLY_FACE, 0, 3, corners);
  }
  ASSERT_TRUE(host.scene().problems.empty()) << host.scene().problems.front();
  const json doc = GlbJson(kavri_export::BuildGlb(host.scene()));
  ASSERT_EQ(doc["meshes"].size(), 2u);
  const json& dust = doc["meshes"][0]["primitives"];
  ASSERT_EQ(dust.size(), 1u);
  EXPECT_EQ(dust[0]["mode"], 0);
  EXPECT_FALSE(dust[0].contains("indices"));
  const json& plain = doc["meshes"][1]["primitives"][0];
  EXPECT_EQ(doc["accessors"][plain["indices"].get<size_t>()]["count"], 3);
  EXPECT_EQ(doc["materials"][plain["material"].get<size_t>()]["name"], "Default");
}

}  // namespace
