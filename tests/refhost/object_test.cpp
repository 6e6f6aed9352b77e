#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include "kavri/version.h"

#include "refhost/gltf_export.h"
#include "refhost/object.h"
#include "refhost/scene_json.h"
#include "tests/refhost/host_services.h"
#include "tests/refhost/test_scene.h"
#include "tests/support/test_files.h"

namespace {

using nlohmann::json;

TEST(Object, KeepsLayersPointsMapsPolygonsSurfacesAndTextures) {
  refhost::ReferenceHost host(kavri_test::TestSceneSettings());
  kavri_test::BuildTestScene(host, kavri_test::ScratchFolder());
  const refhost::Scene& scene = host.scene();
  EXPECT_TRUE(scene.problems.empty()) << scene.problems.front();
  EXPECT_TRUE(scene.finished);
  EXPECT_EQ(scene.result, ResultLoaded);

  ASSERT_EQ(scene.layers.size(), 3u);
  const refhost::MeshLayer& sky = scene.layers[0];
  EXPECT_EQ(sky.name, "Sky");
  EXPECT_EQ(sky.points.size(), 12u);
  EXPECT_EQ(sky.polygons.size(), 6u);
  EXPECT_EQ(sky.PolygonPoints(0), (std::vector<size_t>{0, 1, 5, 4}));
  EXPECT_EQ(sky.polygons[0].type, KAVRI_POLY_FACE);
  ASSERT_NE(sky.Tag(0, KAVRI_PTAG_SURF), nullptr);
  EXPECT_EQ(*sky.Tag(0, KAVRI_PTAG_SURF), "Sky");
  const auto* uvs = sky.MapValues(scene.vertexMaps, KAVRI_VMAP_TXUV, "psdUV");
  ASSERT_NE(uvs, nullptr);
  EXPECT_EQ(uvs->ValuesAt(0), (std::vector<float>{0.0f, 1.0f}));
  EXPECT_EQ(uvs->ValuesAt(11), (std::vector<float>{1.0f, 0.0f}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sky.pivot[i], static_cast<float>(scene.camera.eye[i]));

  // The left-out corner makes one triangle among the quads; every kept point has a colour.
  const refhost::MeshLayer& logo = scene.layers[1];
  EXPECT_EQ(logo.index, 1u);
  EXPECT_EQ(logo.points.size(), 8u);
  std::vector<size_t> sizes;
  for (size_t polygon = 0; polygon < logo.polygons.size(); ++polygon) sizes.push_back(logo.CornerCount(polygon));
  EXPECT_EQ(sizes, (std::vector<size_t>{4, 3, 4, 4}));
  const auto* colours = logo.MapValues(scene.vertexMaps, KAVRI_VMAP_RGB, "psdcolor");
  ASSERT_NE(colours, nullptr);
  EXPECT_EQ(colours->Count(), 8u);
  EXPECT_EQ(colours->ValuesAt(0), (std::vector<float>{200 / 255.0f, 0.0f, 0.0f}));
  // Vertex maps are the object's, shared by name across layers.
  EXPECT_EQ(scene.vertexMaps.size(), 2u);

  ASSERT_EQ(scene.surfaces.size(), 3u);
  const refhost::Surface& surface = scene.surfaces[1];
  EXPECT_EQ(surface.name, "Logo");
  EXPECT_EQ(surface.object, scene.fileName);
  EXPECT_EQ(surface.kind, "Standard");
  ASSERT_EQ(surface.channelSets.size(), 8u);
  EXPECT_EQ(surface.channelSets[0].channel, "BaseColor");
  EXPECT_EQ(surface.channelSets[0].values, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(*surface.Channel("Transparency"), (std::vector<double>{1.0 - 128 / 255.0}));
  ASSERT_EQ(surface.attachments.size(), 2u);
  const refhost::Texture& colourTexture = scene.textures[static_cast<size_t>(surface.TextureOn("BaseColor"))];
  EXPECT_EQ(colourTexture.type, 1);
  EXPECT_EQ(colourTexture.name, "testtexture");
  const refhost::TextureLayer& layer = scene.textureLayers[colourTexture.layers.at(0)];
  std::vector<int32_t> tags;
  for (const auto& parameter : layer.parameters) tags.push_back(parameter.tag);
  EXPECT_EQ(tags, (std::vector<int32_t>{12, 20, 0, 4, 10, 9}));
  EXPECT_EQ(layer.Parameter(12)->numbers, (std::vector<double>{1.0, 1.0, 1.0}));
  EXPECT_EQ(layer.Parameter(4)->integer, 5);
  size_t image;
  ASSERT_TRUE(refhost::IdIndex(reinterpret_cast<void*>(layer.Parameter(9)->handle), refhost::IdKind::ListImage,
                               scene.listImages.size(), image));
  EXPECT_NE(scene.listImages[image].file.find("scene_Logo.png"), std::string::npos);
  EXPECT_EQ(scene.textures[static_cast<size_t>(surface.TextureOn("Transparency"))].type, 3);

  // The JSON dump carries the same, with ids as serials.
  const json dump = json::parse(refhost::SceneJsonText(host));
  EXPECT_EQ(dump["layers"][1]["polygons"][1]["points"].size(), 3u);
  EXPECT_EQ(dump["layers"][1]["polygons"][1]["tags"][0]["type"], "SURF");
  EXPECT_EQ(dump["textures"][0]["layers"][0]["parameters"][5]["name"], "image");
  EXPECT_EQ(dump["textures"][0]["layers"][0]["parameters"][5]["value"], 1);
  EXPECT_EQ(dump["surfaces"][1]["textures"]["Transparency"], 3);
  EXPECT_EQ(dump["camera"]["framePlacement"]["height"], 450);
  EXPECT_EQ(dump["images"]["saved"].size(), 3u);
}

json GlbJson(const std::vector<uint8_t>& glb) {
  uint32_t length;
  std::memcpy(&length, &glb[12], 4);
  return json::parse(glb.begin() + 20, glb.begin() + 20 + length);
}

TEST(Gltf, ExportsANodeAndMeshPerLayerAMaterialPerSurfaceAndTheCamera) {
  refhost::ReferenceHost host(kavri_test::TestSceneSettings());
  kavri_test::BuildTestScene(host, kavri_test::ScratchFolder());
  const std::vector<uint8_t> glb = refhost::BuildGlb(host.scene());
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

TEST(Object, RefusesCallsWithUnknownIdsAndKeepsGoing) {
  refhost::ReferenceHost host(refhost::HostSettings{});
  kavri_test::HostServices services(host);
  ObjectImportRecord& record = *services.record;
  void* data = record.hostData;
  const float p[3] = {1, 2, 3};
  HostPointId early = record.AddPoint(data, p);  // before any layer: a layer of its own
  EXPECT_NE(early, nullptr);
  record.BeginLayer(data, 4, "L");
  HostPointId a = record.AddPoint(data, p), b = record.AddPoint(data, p), c = record.AddPoint(data, p);
  const HostPointId stale[3] = {a, b, early};  // a point of another layer
  EXPECT_EQ(record.AddPolygon(data, KAVRI_POLY_FACE, 0, 3, stale), nullptr);
  const HostPointId withNone[3] = {a, b, reinterpret_cast<HostPointId>(~uintptr_t{0})};
  EXPECT_EQ(record.AddPolygon(data, KAVRI_POLY_FACE, 0, 3, withNone), nullptr);
  const HostPointId good[3] = {a, b, c};
  EXPECT_EQ(record.AddPolygon(data, KAVRI_POLY_FACE, 0, 0, good), nullptr);
  EXPECT_NE(record.AddPolygon(data, KAVRI_POLY_FACE, 0, 3, good), nullptr);
  record.TagPolygon(data, nullptr, KAVRI_PTAG_SURF, "x");
  record.SetVertexMapValue(data, a, p);  // no map selected
  record.SelectVertexMap(data, KAVRI_VMAP_TXUV, 2, "psdUV");
  record.SetVertexMapValue(data, nullptr, p);
  record.SelectVertexMap(data, KAVRI_VMAP_TXUV, 3, "psdUV");  // the map has dimension 2
  EXPECT_EQ(record.CurrentVertexMapHandle(data), nullptr);
  const float nan[3] = {0.0f, NAN, 0.0f};
  EXPECT_EQ(record.AddPoint(data, nan), nullptr);
  // Host data that is not this request's is ignored.
  record.BeginLayer(reinterpret_cast<void*>(0x10), 9, "other");

  EXPECT_EQ(services.CreateSurface("o", nullptr), nullptr);
  HostSurfaceId surface = services.CreateSurface("o", "S");
  EXPECT_EQ(services.CreateSurface("o", "S"), surface);  // one surface per name and object
  EXPECT_NE(services.CreateSurface("p", "S"), surface);
  services.SetSurfaceChannel(reinterpret_cast<HostSurfaceId>(a), "Diffuse", nullptr);  // a point is no surface
  services.AttachChannelTexture(surface, "BaseColor", nullptr);
  EXPECT_EQ(services.textures->AddTextureLayer(nullptr, 0), nullptr);
  services.textures->SetTextureLayerParameter(nullptr, 9, nullptr);

  const refhost::Scene& scene = host.scene();
  ASSERT_EQ(scene.layers.size(), 2u);
  EXPECT_EQ(scene.layers[1].polygons.size(), 1u);
  EXPECT_EQ(scene.problems.size(), 14u) << ::testing::PrintToString(scene.problems);
  // The export still makes a valid file of what was kept.
  const json doc = GlbJson(refhost::BuildGlb(scene));
  EXPECT_EQ(doc["meshes"].size(), 2u);
  EXPECT_EQ(doc["meshes"][0]["primitives"][0]["mode"], 0);  // a lone point is shown as a point
}

// Ids stay valid when later layers have begun: values and tags reach the
// layer the point or polygon belongs to, past layers with none.
TEST(Object, IdsOfEarlierLayersReachTheirLayer) {
  refhost::ReferenceHost host(refhost::HostSettings{});
  kavri_test::HostServices services(host);
  ObjectImportRecord& record = *services.record;
  void* data = record.hostData;
  const float p[3] = {1, 2, 3};
  record.BeginLayer(data, 0, "A");
  const HostPointId a0 = record.AddPoint(data, p), a1 = record.AddPoint(data, p), a2 = record.AddPoint(data, p);
  const HostPointId aCorners[3] = {a0, a1, a2};
  const HostPolygonId aFace = record.AddPolygon(data, KAVRI_POLY_FACE, 0, 3, aCorners);
  record.BeginLayer(data, 1, "B");  // no points, no polygons
  record.BeginLayer(data, 2, "C");
  const HostPointId c0 = record.AddPoint(data, p), c1 = record.AddPoint(data, p), c2 = record.AddPoint(data, p);
  const HostPointId mixed[3] = {c0, c1, a2};
  EXPECT_EQ(record.AddPolygon(data, KAVRI_POLY_FACE, 0, 3, mixed), nullptr);
  const HostPointId cCorners[3] = {c2, c1, c0};
  const HostPolygonId cFace = record.AddPolygon(data, KAVRI_POLY_FACE, 0, 3, cCorners);

  record.SelectVertexMap(data, KAVRI_VMAP_TXUV, 2, "psdUV");
  const float first[2] = {0.25f, 0.5f}, second[2] = {0.75f, 1.0f};
  record.SetVertexMapValue(data, a1, first);
  record.SetVertexMapValue(data, a1, second);  // the last value counts
  record.SetVertexMapValue(data, c2, first);
  record.TagPolygon(data, aFace, KAVRI_PTAG_SURF, "sky");
  record.TagPolygon(data, cFace, KAVRI_PTAG_SURF, "sky");
  record.TagPolygon(data, aFace, KAVRI_FOURCC('P', 'A', 'R', 'T'), "left");
  record.TagPolygon(data, aFace, KAVRI_PTAG_SURF, "ground");

  const refhost::Scene& scene = host.scene();
  EXPECT_EQ(scene.problems.size(), 1u) << ::testing::PrintToString(scene.problems);
  ASSERT_EQ(scene.layers.size(), 3u);
  const refhost::MeshLayer& layerA = scene.layers[0];
  const refhost::MeshLayer& layerC = scene.layers[2];
  const auto* uvA = layerA.MapValues(scene.vertexMaps, KAVRI_VMAP_TXUV, "psdUV");
  ASSERT_NE(uvA, nullptr);
  EXPECT_EQ(uvA->Count(), 1u);
  EXPECT_EQ(uvA->ValuesAt(1), (std::vector<float>{0.75f, 1.0f}));
  EXPECT_EQ(uvA->At(0), nullptr);
  EXPECT_EQ(layerC.MapValues(scene.vertexMaps, KAVRI_VMAP_TXUV, "psdUV")->ValuesAt(2),
            (std::vector<float>{0.25f, 0.5f}));
  EXPECT_EQ(scene.layers[1].MapValues(scene.vertexMaps, KAVRI_VMAP_TXUV, "psdUV"), nullptr);
  // The refused polygon left nothing behind.
  ASSERT_EQ(layerC.polygons.size(), 1u);
  EXPECT_EQ(layerC.PolygonPoints(0), (std::vector<size_t>{2, 1, 0}));
  EXPECT_EQ(layerC.corners.size(), 3u);
  const auto tags = layerA.Tags(0);
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(*tags[1].second, "left");
  EXPECT_EQ(*layerA.Tag(0, KAVRI_PTAG_SURF), "ground");
  EXPECT_EQ(*layerC.Tag(0, KAVRI_PTAG_SURF), "sky");

  const json dump = json::parse(refhost::SceneJsonText(host));
  EXPECT_EQ(dump["layers"][0]["vertexMaps"][0]["values"],
            json::parse(R"([{"point": 1, "value": [0.75, 1.0]}])"));
  EXPECT_EQ(dump["layers"][0]["polygons"][0]["tags"][2], json::parse(R"({"type": "SURF", "text": "ground"})"));
}

TEST(Surfaces, TheEarlierLayoutServesTheSameOperationsWithoutKinds) {
  refhost::HostSettings settings;
  settings.release = HostRelease2015;
  refhost::ReferenceHost host(settings);
  kavri_test::HostServices services(host);
  EXPECT_EQ(services.SetSurfaceKind, nullptr);
  HostSurfaceId surface = services.CreateSurface("o", "S");
  const double colour[3] = {0.1, 0.2, 0.3};
  services.SetSurfaceChannel(surface, "BaseColor", colour);
  HostTextureId texture = services.textures->CreateTexture(3, "t", 0, 0);
  services.AttachChannelTexture(surface, "Transparency", texture);
  const refhost::Surface& kept = host.scene().surfaces.at(0);
  EXPECT_EQ(kept.kind, "");
  EXPECT_EQ(*kept.Channel("BaseColor"), (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ(kept.TextureOn("Transparency"), 0);
  EXPECT_TRUE(host.scene().problems.empty());
}

}  // namespace

namespace {

using SlotFunc = uintptr_t (*)();

SlotFunc Slot(void* pointer) { return reinterpret_cast<SlotFunc>(pointer); }

// Operations of a record that the host interface does not list: a strict host
// stops the plug-in there, naming the slot; a lenient one records it.
TEST(UnlistedSlots, AStrictHostStopsOnACallAndNamesTheSlot) {
  refhost::HostSettings settings;
  settings.strict = true;
  refhost::ReferenceHost host(settings);
  kavri_test::HostServices services(host);
  auto* surfaces = static_cast<SurfaceService2020*>(host.Lookup("Surface Functions 6"));
  ASSERT_NE(surfaces, nullptr);
  EXPECT_DEATH(Slot(surfaces->reserved1)(), "slot 3 of \"Surface Functions 6\", which the host interface does not list");
  auto* cameraInfo = static_cast<void**>(host.Lookup("LW Camera Info 10"));
  ASSERT_NE(cameraInfo, nullptr);
  EXPECT_DEATH(Slot(cameraInfo[5])(), "slot 5 of \"LW Camera Info 10\"");
}

TEST(UnlistedSlots, ALenientHostRecordsTheCall) {
  refhost::HostSettings settings;
  settings.release = HostRelease2015;
  refhost::ReferenceHost host(settings);
  kavri_test::HostServices services(host);
  auto* surfaces = static_cast<SurfaceService2015*>(host.Lookup("Surface Functions 4"));
  EXPECT_EQ(Slot(surfaces->reserved0)(), 0u);
  EXPECT_EQ(host.scene().problems,
            (std::vector<std::string>{
                "the plug-in called slot 1 of \"Surface Functions 4\", which the host interface does not list"}));
}

// Codes are shown as their characters in the scene JSON and by psdinfo; one
// byte outside printable ASCII (at either end) shows the whole code in hex.
TEST(Object, FourCharacterCodesShowAsTextOrHex) {
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {KAVRI_POLY_FACE, "FACE"},
      {KAVRI_VMAP_RGB, "RGB "},
      {KAVRI_FOURCC('n', 'o', 'r', 'm'), "norm"},
      {KAVRI_FOURCC('A', 'B', 'C', 0x1F), "0x4142431F"},
      {KAVRI_FOURCC(0x7F, 'B', 'C', 'D'), "0x7F424344"},
      {KAVRI_FOURCC(0xE9, 0, 0, 0xFF), "0xE90000FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(refhost::FourCcText(c.code), c.text);
}

}  // namespace
