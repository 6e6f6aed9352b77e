// The scene JSON of scenes built through the host's services: what the host
// kept, with ids as 1-based serials of their kind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/scene_json.h"
#include "tests/refhost/host_services.h"
#include "tests/refhost/test_scene.h"
#include "tests/support/test_files.h"

namespace {

using nlohmann::json;

TEST(SceneJson, CarriesTheTestSceneWithIdsAsSerials) {
  refhost::ReferenceHost host(kavri_test::TestSceneSettings());
  kavri_test::BuildTestScene(host, kavri_test::ScratchFolder());
  const json dump = json::parse(kavri_export::SceneJsonText(host));
  EXPECT_EQ(dump["layers"][1]["polygons"][1]["points"].size(), 3u);
  EXPECT_EQ(dump["layers"][1]["polygons"][1]["tags"][0]["type"], "SURF");
  EXPECT_EQ(dump["textures"][0]["layers"][0]["parameters"][5]["name"], "image");
  EXPECT_EQ(dump["textures"][0]["layers"][0]["parameters"][5]["value"], 1);
  EXPECT_EQ(dump["surfaces"][1]["textures"]["Transparency"], 3);
  EXPECT_EQ(dump["camera"]["framePlacement"]["height"], 450);
  EXPECT_EQ(dump["images"]["saved"].size(), 3u);
}

// A vertex map lists only the points that have a value, by point; a
// polygon's tags come in the order they were given.
TEST(SceneJson, ListsMapValuesByPointAndTagsInTheirOrder) {
  refhost::ReferenceHost host(refhost::HostSettings{});
  {
    kavri_test::HostServices services(host);
    ObjectImportRecord& record = *services.record;
    void* data = record.hostData;
    const float p[3] = {1, 2, 3};
    record.BeginLayer(data, 0, "A");
    const HostPointId corners[3] = {record.AddPoint(data, p), record.AddPoint(data, p), record.AddPoint(data, p)};
    const HostPolygonId face = record.AddPolygon(data, KAVRI_POLY_FACE, 0, 3, corners);
    record.SelectVertexMap(data, KAVRI_VMAP_TXUV, 2, "psdUV");
    const float uv[2] = {0.75f, 1.0f};
    record.SetVertexMapValue(data, corners[1], uv);
    record.TagPolygon(data, face, KAVRI_PTAG_SURF, "sky");
    record.TagPolygon(data, face, KAVRI_FOURCC('P', 'A', 'R', 'T'), "left");
  }
  ASSERT_TRUE(host.scene().problems.empty()) << host.scene().problems.front();
  const json layer = json::parse(kavri_export::SceneJsonText(host))["layers"][0];
  EXPECT_EQ(layer["vertexMaps"][0]["values"], json::parse(R"([{"point": 1, "value": [0.75, 1.0]}])"));
  EXPECT_EQ(layer["polygons"][0]["tags"],
            json::parse(R"([{"type": "SURF", "text": "sky"}, {"type": "PART", "text": "left"}])"));
}

}  // namespace
