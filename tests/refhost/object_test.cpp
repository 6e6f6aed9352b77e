/*
 * Tests the reference host's object import record and its surface and texture services. The first
 * test drives a whole import with BuildTestScene and reads the layers, vertex maps, surfaces,
 * textures and list images from host.scene(). The others call the record's functions directly,
 * passing its hostData, and count the problems left by calls the host refuses. Ids of points and
 * polygons stay tied to their own layer, while vertex maps are kept per object and shared by name.
 * A strict host dies on a call to an unlisted table slot, a lenient one records it, and FourCcText
 * shows codes as text or hex.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "refhost/object.h"
#include "tests/refhost/host_services.h"
#include "tests/refhost/test_scene.h"
#include "tests/support/test_files.h"

namespace {

TEST(Object, KeepsLayersPointsMapsPolygonsSurfacesAndTextures) {
  // The test-scene settings and the scratch folder give the import the settings and the files it
  // needs.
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
  // Corners are listed in the order the quad was added; the step of 4 between points 1 and 5
  // matches 12 points arranged 4 per row.
  EXPECT_EQ(sky.PolygonPoints(0), (std::vector<size_t>{0, 1, 5, 4}));
  EXPECT_EQ(sky.polygons[0].type, KAVRI_POLY_FACE);
  ASSERT_NE(sky.Tag(0, KAVRI_PTAG_SURF), nullptr);
  EXPECT_EQ(*sky.Tag(0, KAVRI_PTAG_SURF), "Sky");
  const auto* uvs = sky.MapValues(scene.vertexMaps, KAVRI_VMAP_TXUV, "psdUV");
  ASSERT_NE(uvs, nullptr);
  // Point 0 and point 11 take opposite corners of the UV square.
  EXPECT_EQ(uvs->ValuesAt(0), (std::vector<float>{0.0f, 1.0f}));
  EXPECT_EQ(uvs->ValuesAt(11), (std::vector<float>{1.0f, 0.0f}));
  // The layer's pivot is the camera eye, narrowed from double to float.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sky.pivot[i], static_cast<float>(scene.camera.eye[i]));

  // The left-out corner makes one triangle among the quads; every kept point has a colour.
  const refhost::MeshLayer& logo = scene.layers[1];
  EXPECT_EQ(logo.index, 1u);
  EXPECT_EQ(logo.points.size(), 8u);
  std::vector<size_t> sizes;
  for (size_t polygon = 0; polygon < logo.polygons.size(); ++polygon) sizes.push_back(logo.CornerCount(polygon));
  // Four polygons with one triangle: the left-out corner removes one point from one quad.
  EXPECT_EQ(sizes, (std::vector<size_t>{4, 3, 4, 4}));
  const auto* colours = logo.MapValues(scene.vertexMaps, KAVRI_VMAP_RGB, "psdcolor");
  ASSERT_NE(colours, nullptr);
  // One colour for each of the 8 kept points.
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
  // BaseColor is set to black while a texture is attached to that channel.
  EXPECT_EQ(surface.channelSets[0].values, (std::vector<double>{0.0, 0.0, 0.0}));
  // The channel holds 1 minus the opacity: 128 gives 1 - 0.50196 = 0.49804.
  EXPECT_EQ(*surface.Channel("Transparency"), (std::vector<double>{1.0 - 128 / 255.0}));
  ASSERT_EQ(surface.attachments.size(), 2u);
  // TextureOn gives an index into scene.textures.
  const refhost::Texture& colourTexture = scene.textures[static_cast<size_t>(surface.TextureOn("BaseColor"))];
  EXPECT_EQ(colourTexture.type, 1);
  EXPECT_EQ(colourTexture.name, "testtexture");
  const refhost::TextureLayer& layer = scene.textureLayers[colourTexture.layers.at(0)];
  std::vector<int32_t> tags;
  for (const auto& parameter : layer.parameters) tags.push_back(parameter.tag);
  // Parameters are kept in the order they were set.
  EXPECT_EQ(tags, (std::vector<int32_t>{12, 20, 0, 4, 10, 9}));
  EXPECT_EQ(layer.Parameter(12)->numbers, (std::vector<double>{1.0, 1.0, 1.0}));
  EXPECT_EQ(layer.Parameter(4)->integer, 5);
  size_t image;
  // IdIndex turns the handle into a list-image index, checking both its kind and that it is below
  // the given count.
  ASSERT_TRUE(refhost::IdIndex(reinterpret_cast<void*>(layer.Parameter(9)->handle), refhost::IdKind::ListImage,
                               scene.listImages.size(), image));
  EXPECT_NE(scene.listImages[image].file.find("scene_Logo.png"), std::string::npos);
  EXPECT_EQ(scene.textures[static_cast<size_t>(surface.TextureOn("Transparency"))].type, 3);
}

TEST(Object, RefusesCallsWithUnknownIdsAndKeepsGoing) {
  refhost::ReferenceHost host(refhost::HostSettings{});
  kavri_test::HostServices services(host);
  ObjectImportRecord& record = *services.record;
  // hostData is passed back with every record call so the host can tell which request the call
  // belongs to.
  void* data = record.hostData;
  const float p[3] = {1, 2, 3};
  HostPointId early = record.AddPoint(data, p);  // before any layer: a layer of its own
  EXPECT_NE(early, nullptr);
  record.BeginLayer(data, 4, "L");
  HostPointId a = record.AddPoint(data, p), b = record.AddPoint(data, p), c = record.AddPoint(data, p);
  const HostPointId stale[3] = {a, b, early};  // a point of another layer
  EXPECT_EQ(record.AddPolygon(data, KAVRI_POLY_FACE, 0, 3, stale), nullptr);
  // An id with all bits set names no point.
  const HostPointId withNone[3] = {a, b, reinterpret_cast<HostPointId>(~uintptr_t{0})};
  EXPECT_EQ(record.AddPolygon(data, KAVRI_POLY_FACE, 0, 3, withNone), nullptr);
  const HostPointId good[3] = {a, b, c};
  // A polygon with no corners is refused even when its corner ids are valid.
  EXPECT_EQ(record.AddPolygon(data, KAVRI_POLY_FACE, 0, 0, good), nullptr);
  EXPECT_NE(record.AddPolygon(data, KAVRI_POLY_FACE, 0, 3, good), nullptr);
  record.TagPolygon(data, nullptr, KAVRI_PTAG_SURF, "x");
  record.SetVertexMapValue(data, a, p);  // no map selected
  record.SelectVertexMap(data, KAVRI_VMAP_TXUV, 2, "psdUV");
  record.SetVertexMapValue(data, nullptr, p);
  record.SelectVertexMap(data, KAVRI_VMAP_TXUV, 3, "psdUV");  // the map has dimension 2
  // After the select with the wrong dimension, no map is current.
  EXPECT_EQ(record.CurrentVertexMapHandle(data), nullptr);
  const float nan[3] = {0.0f, NAN, 0.0f};
  // A point with a NaN coordinate is refused.
  EXPECT_EQ(record.AddPoint(data, nan), nullptr);
  // Host data that is not this request's is ignored.
  record.BeginLayer(reinterpret_cast<void*>(0x10), 9, "other");

  // A surface with no name is refused.
  EXPECT_EQ(services.CreateSurface("o", nullptr), nullptr);
  HostSurfaceId surface = services.CreateSurface("o", "S");
  // A second create with the same object and name returns the existing surface.
  EXPECT_EQ(services.CreateSurface("o", "S"), surface);  // one surface per name and object
  EXPECT_NE(services.CreateSurface("p", "S"), surface);
  services.SetSurfaceChannel(reinterpret_cast<HostSurfaceId>(a), "Diffuse", nullptr);  // a point is no surface
  services.AttachChannelTexture(surface, "BaseColor", nullptr);
  EXPECT_EQ(services.textures->AddTextureLayer(nullptr, 0), nullptr);
  services.textures->SetTextureLayerParameter(nullptr, 9, nullptr);

  const refhost::Scene& scene = host.scene();
  // Two layers: the one the early point opened and "L"; the BeginLayer with foreign host data
  // added none.
  ASSERT_EQ(scene.layers.size(), 2u);
  EXPECT_EQ(scene.layers[1].polygons.size(), 1u);
  // Every refused call above is counted, fourteen in all.
  EXPECT_EQ(scene.problems.size(), 14u) << ::testing::PrintToString(scene.problems);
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
  // A layer that gets nothing in between must not stand in the way of ids that reach back past it.
  record.BeginLayer(data, 1, "B");  // no points, no polygons
  record.BeginLayer(data, 2, "C");
  const HostPointId c0 = record.AddPoint(data, p), c1 = record.AddPoint(data, p), c2 = record.AddPoint(data, p);
  const HostPointId mixed[3] = {c0, c1, a2};
  // Corners from two layers are refused, and this is the one problem the test expects.
  EXPECT_EQ(record.AddPolygon(data, KAVRI_POLY_FACE, 0, 3, mixed), nullptr);
  const HostPointId cCorners[3] = {c2, c1, c0};
  const HostPolygonId cFace = record.AddPolygon(data, KAVRI_POLY_FACE, 0, 3, cCorners);

  // The map is selected only after all the layers have begun, yet the values still reach each
  // point's own layer.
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
  // In layer A only a1, point 1, has a value, so point 0 has none.
  EXPECT_EQ(uvA->Count(), 1u);
  EXPECT_EQ(uvA->ValuesAt(1), (std::vector<float>{0.75f, 1.0f}));
  EXPECT_EQ(uvA->At(0), nullptr);
  // c2 is point 2 of layer C and takes the first value.
  EXPECT_EQ(layerC.MapValues(scene.vertexMaps, KAVRI_VMAP_TXUV, "psdUV")->ValuesAt(2),
            (std::vector<float>{0.25f, 0.5f}));
  // Layer B has no points, so it has no values in the map.
  EXPECT_EQ(scene.layers[1].MapValues(scene.vertexMaps, KAVRI_VMAP_TXUV, "psdUV"), nullptr);
  // The refused polygon left nothing behind.
  ASSERT_EQ(layerC.polygons.size(), 1u);
  EXPECT_EQ(layerC.PolygonPoints(0), (std::vector<size_t>{2, 1, 0}));
  // The refused polygon added no corners: three remain, all from cFace.
  EXPECT_EQ(layerC.corners.size(), 3u);
  const auto tags = layerA.Tags(0);
  // aFace keeps three tag entries in the order they were set, with "left" second, while the SURF
  // lookup gives "ground", the value set last.
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(*tags[1].second, "left");
  EXPECT_EQ(*layerA.Tag(0, KAVRI_PTAG_SURF), "ground");
  EXPECT_EQ(*layerC.Tag(0, KAVRI_PTAG_SURF), "sky");

}

// Under the 2015 release, surfaces have no kind and there is no SetSurfaceKind, but channels and
// textures work the same.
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
  // The first texture created has index 0.
  EXPECT_EQ(kept.TextureOn("Transparency"), 0);
  EXPECT_TRUE(host.scene().problems.empty());
}

}  // namespace

namespace {

using SlotFunc = uintptr_t (*)();

// Casts a table entry to a no-argument function so the test can call it as the plug-in would.
SlotFunc Slot(void* pointer) { return reinterpret_cast<SlotFunc>(pointer); }

// Operations of a record that the host interface does not list: a strict host
// stops the plug-in there, naming the slot; a lenient one records it.
TEST(UnlistedSlots, AStrictHostStopsOnACallAndNamesTheSlot) {
  refhost::HostSettings settings;
  settings.strict = true;
  refhost::ReferenceHost host(settings);
  kavri_test::HostServices services(host);
  // reserved1 is the table entry the death message below names as slot 3.
  auto* surfaces = static_cast<SurfaceService2020*>(host.Lookup("Surface Functions 6"));
  ASSERT_NE(surfaces, nullptr);
  // EXPECT_DEATH runs the call in a child process, so the strict host's stop does not end this
  // test.
  EXPECT_DEATH(Slot(surfaces->reserved1)(), "slot 3 of \"Surface Functions 6\", which the host interface does not list");
  // The camera table is read as an array of pointers so that entry 5 can be called directly.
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
  // A lenient host returns 0 from the unlisted slot and records exactly one problem naming it.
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
  // Four printable ASCII bytes show as four characters; if any byte is not printable, all four
  // show as 0x and eight hex digits, so 'A','B','C',0x1F gives 0x4142431F.
  for (const auto& c : cases) EXPECT_EQ(refhost::FourCcText(c.code), c.text);
}

}  // namespace
