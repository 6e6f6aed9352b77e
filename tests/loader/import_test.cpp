// The import through the reference host: panel, images, geometry, surfaces and
// the driver, as a host sees them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include "export/gltf_export.h"
#include "loader/import_settings.h"
#include "refhost/images.h"
#include "tests/support/import_fixtures.h"
#include "tools/import_report.h"

namespace {

using kavri_test::Answers;
using kavri_test::Filled;
using kavri_test::ImportRun;
using kavri_test::ModuleFixture;
using kavri_test::PixelLayer;
using kavri_test::Plane;
using kavri_test::RunImport;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The platform's path separator, used to build a layer name that contains one.
constexpr char kSep =
#if defined(_WIN32)
    '\\';
#else
    '/';
#endif

// Searches the first panel's controls by label and returns null if none has that label. at(0)
// throws when no panel was shown.
const refhost::PanelControl* Control(const refhost::Scene& scene, const std::string& label) {
  for (const auto& control : scene.panels.at(0)->controls)
    if (control->label == label) return control.get();
  return nullptr;
}

// The straight-line distance of a point from the eye, used to check that a point lies at its
// layer's distance.
double Distance(const std::array<float, 3>& p, const refhost::Vec3& eye) {
  return std::sqrt((p[0] - eye[0]) * (p[0] - eye[0]) + (p[1] - eye[1]) * (p[1] - eye[1]) +
                   (p[2] - eye[2]) * (p[2] - eye[2]));
}

// Projects a world point through the host's camera. Elements 0 and 1 are screen pixels; element 2
// is the depth the Flat checks use.
refhost::Vec3 Screen(const refhost::Scene& scene, const std::array<float, 3>& p) {
  return scene.camera.WorldToScreen({p[0], p[1], p[2]});
}

// The values of the layer's "psdUV" texture map at one point. The map is dereferenced without a
// null check.
std::vector<float> Uv(const refhost::Scene& scene, const refhost::MeshLayer& layer, size_t point) {
  return layer.MapValues(scene.vertexMaps, KAVRI_VMAP_TXUV, "psdUV")->ValuesAt(point);
}

// A layer at the document's origin whose three colour planes are 200, 100 and 50 everywhere.
// Without a transparency plane it imports opaque, as the three-channel test shows.
PixelLayer OpaqueLayer(const std::string& name, int32_t width, int32_t height) {
  PixelLayer layer;
  layer.name = name;
  layer.right = width;
  layer.bottom = height;
  layer.planes = {Filled(width, height, 200), Filled(width, height, 100), Filled(width, height, 50)};
  return layer;
}

class ImportThroughHost : public testing::Test {
 protected:
  ModuleFixture module_{HostRelease2020};
};

// A plain one-layer import, to check the panel the plug-in shows and the defaults it reports.
TEST_F(ImportThroughHost, PanelShowsTheDefaultsAndTheSaverList) {
  const ImportRun run = RunImport(module_, "panel-defaults", "doc.psd", kavri_test::PixelDocument(8, 4, {OpaqueLayer("a", 8, 4)}));
  ASSERT_EQ(run.result, ResultLoaded) << run.output;
  const refhost::Scene& scene = run.scene();
  ASSERT_EQ(scene.panels.size(), 1u);
  EXPECT_EQ(scene.panels[0]->title, "kavri psd import as layer");
  // The controls are compared by position, so this table's order is the panel's order: label,
  // control type name and kind code.
  const struct {
    const char* label;
    const char* type;
    int32_t kind;
  } controls[] = {{"Save Dir", "DirControl", 1},          {"Color Format", "CustomPopupControl", 18},
                  {"Alpha Format", "CustomPopupControl", 18}, {"Minimum Distance", "FloatControl", 3},
                  {"Maximum Distance", "FloatControl", 3},    {"Import Type", "PopupControl", 9},
                  {"Subdivisions", "NumControl", 2},          {"Premultiply Alpha", "BoolButtonControl", 8}};
  ASSERT_EQ(scene.panels[0]->controls.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(scene.panels[0]->controls[i]->label, controls[i].label);
    EXPECT_EQ(scene.panels[0]->controls[i]->typeName, controls[i].type);
    EXPECT_EQ(scene.panels[0]->controls[i]->kind, controls[i].kind);
  }
  EXPECT_EQ(Control(scene, "Import Type")->items, (std::vector<std::string>{"Sphere", "Flat", "DenseMesh"}));
  EXPECT_EQ(Control(scene, "Import Type")->popupWidth, 100);
  EXPECT_EQ(Control(scene, "Color Format")->width, 250);
  EXPECT_EQ(Control(scene, "Save Dir")->width, 40);
  const std::vector<std::string>& savers = Control(scene, "Color Format")->items;
  ASSERT_FALSE(savers.empty());
  // find returns end() when the label is missing, which makes the index equal the size. ASSERT_LT
  // catches that case. ASSERT_NE keeps the saver from being first, so the default checks below
  // cannot pass on a zero.
  const long tga24 = std::find(savers.begin(), savers.end(), "LW_TGA24(.tga)") - savers.begin();
  ASSERT_LT(tga24, static_cast<long>(savers.size()));
  ASSERT_NE(tga24, 0);

  // The save folder defaults to the folder the run writes into.
  EXPECT_EQ(Control(scene, "Save Dir")->shown.text, run.folder);
  EXPECT_EQ(Control(scene, "Color Format")->shown.integer, tga24);
  EXPECT_EQ(Control(scene, "Alpha Format")->shown.integer, tga24);
  EXPECT_EQ(Control(scene, "Minimum Distance")->shown.number, 4.0);
  EXPECT_EQ(Control(scene, "Maximum Distance")->shown.number, 10.0);
  // 0 is the first item, "Sphere", which the geometry below confirms.
  EXPECT_EQ(Control(scene, "Import Type")->shown.integer, 0);
  EXPECT_EQ(Control(scene, "Subdivisions")->shown.integer, 12);
  EXPECT_EQ(Control(scene, "Premultiply Alpha")->shown.integer, 1);
  // Sphere with 12 subdivisions by default.
  ASSERT_EQ(scene.layers.size(), 1u);
  // 12 subdivisions give a 13 × 13 grid, 169 points, and 12 × 12 = 144 quads.
  EXPECT_EQ(scene.layers[0].points.size(), 169u);
  EXPECT_EQ(scene.layers[0].polygons.size(), 144u);
}

// Below one becomes one; above the bound becomes the bound (a million points
// a layer), with a message, where 2,000,000 would ask for four trillion.
TEST_F(ImportThroughHost, SubdivisionsStayBetweenOneAndTheBound) {
  const struct {
    const char* answer;
    size_t points;
    bool reduced;
  } cases[] = {{"0", 4, false}, {"-7", 4, false}, {"1", 4, false}, {"3", 16, false}, {"1000", 1001 * 1001, false},
               {"1001", 1001 * 1001, true}, {"2000000", 1001 * 1001, true}};
  for (const auto& c : cases) {
    const ImportRun run = RunImport(module_, "subdivisions", "doc.psd", kavri_test::PixelDocument(8, 4, {OpaqueLayer("a", 8, 4)}),
                           Answers({{"Subdivisions", c.answer}}));
    ASSERT_EQ(run.result, ResultLoaded);
    ASSERT_EQ(run.scene().layers.size(), 1u) << c.answer;
    EXPECT_EQ(run.scene().layers[0].points.size(), c.points) << c.answer;
    // Presence of the message is compared with the flag, so the message must also be absent where
    // no reduction happens.
    EXPECT_EQ(run.output.find("[PSD] Subdivisions " + std::string(c.answer) + " reduced to 1000") != std::string::npos,
              c.reduced)
        << c.answer << ": " << run.output;
  }
}

// A viewport of no area has nowhere to place the layers: the import declines
// with a message before it writes or builds anything.
TEST_F(ImportThroughHost, AViewportWithoutAreaDeclinesBeforeAnythingIsMade) {
  // Zero width, negative width, negative height, and INT32_MIN on both sides: none of these has
  // positive area.
  const std::pair<int32_t, int32_t> sizes[] = {{0, 600}, {-800, 600}, {800, -1}, {INT32_MIN, INT32_MIN}};
  for (const auto& size : sizes) {
    refhost::HostSettings settings;
    settings.viewport.width = size.first;
    settings.viewport.height = size.second;
    const ImportRun run = RunImport(module_, "no-area", "doc.psd", kavri_test::PixelDocument(8, 4, {OpaqueLayer("a", 8, 4)}),
                                    settings);
    const std::string what = std::to_string(size.first) + " x " + std::to_string(size.second);
    EXPECT_EQ(run.result, ResultDeclined) << what;
    EXPECT_NE(run.output.find("[PSD] Viewport 0 has no area"), std::string::npos) << what << ": " << run.output;
    EXPECT_TRUE(run.scene().saves.empty()) << what;
    EXPECT_TRUE(run.scene().layers.empty()) << what;
    // Declining before building also means the object is never finished.
    EXPECT_FALSE(run.scene().finished) << what;
  }
}

TEST_F(ImportThroughHost, CancelEndsWithNothingMade) {
  refhost::HostSettings settings;
  // The host's panel answers Cancel.
  settings.panel.cancel = true;
  const ImportRun run = RunImport(module_, "cancel", "doc.psd", kavri_test::PixelDocument(8, 4, {OpaqueLayer("a", 8, 4)}), settings);
  // Cancel produces its own result, distinct from declined, and nothing is created, saved or
  // built.
  EXPECT_EQ(run.result, ResultCancelled);
  EXPECT_FALSE(run.scene().finished);
  EXPECT_TRUE(run.scene().images.empty());
  EXPECT_TRUE(run.scene().saves.empty());
  EXPECT_TRUE(run.scene().layers.empty());
}

// Pixels with alpha 0, 1, 128, 147 and 255, as written to lossless files and read back.
std::vector<uint8_t> ComposedPixels(const ModuleFixture& module, const std::string& premultiply,
                                    std::vector<uint8_t>* alphaImage) {
  PixelLayer layer;
  layer.name = "px";
  layer.right = 5;
  layer.bottom = 1;
  // The transparency plane comes first (id −1), so planes[0] holds the alpha values 0, 1, 128, 147
  // and 255.
  layer.ids = {-1, 0, 1, 2};
  layer.planes = {{0, 1, 128, 147, 255}, {200, 200, 255, 85, 10}, {7, 255, 3, 255, 20}, {255, 0, 1, 147, 30}};
  // Lossless savers keep the bytes read back equal to the composed bytes. The folder name
  // separates the two premultiplication runs.
  const ImportRun run =
      RunImport(module, "compose-" + premultiply, "doc.psd", kavri_test::PixelDocument(5, 1, {layer}),
                Answers({{"Premultiply Alpha", premultiply}, {"Color Format", "TGA32(.tga)"},
                         {"Alpha Format", "PNG8(.png)"}}));
  EXPECT_EQ(run.result, ResultLoaded);
  const refhost::Scene& scene = run.scene();
  EXPECT_EQ(scene.listImages.size(), 2u);
  // With the wrong image count an empty vector is returned, so the caller's comparison fails
  // rather than indexing past the end.
  if (scene.listImages.size() != 2) return {};
  EXPECT_EQ(scene.listImages[1].channels, 1);
  alphaImage->clear();
  const std::vector<uint8_t> alpha = scene.listImages[1].Rgba();
  // The alpha image has one channel. Reading it back as RGBA repeats the grey, so the first byte
  // of each pixel is the stored value.
  for (size_t p = 0; p < alpha.size(); p += 4) alphaImage->push_back(alpha[p]);
  return scene.listImages[0].Rgba();
}

TEST_F(ImportThroughHost, CompositionPremultipliesInDoublePrecision) {
  std::vector<uint8_t> alpha;
  // Premultiplication on. Pixel 2 has alpha 128: 255 × 128/255 = 128, 3 × 0.502 truncates to 1,
  // and 1 × 0.502 to 0. The alpha image is 255 − a.
  const std::vector<uint8_t> on = ComposedPixels(module_, "on", &alpha);
  EXPECT_EQ(on, (std::vector<uint8_t>{0, 0, 0, 0,        // alpha 0: black, transparent
                                      0, 1, 0, 1,        // 200 × 1/255 truncates to 0
                                      128, 1, 0, 128,    // 255 × 128/255
                                      48, 147, 84, 147,  // 85 × 147/255 = 48 (not 49)
                                      10, 20, 30, 255}));
  EXPECT_EQ(alpha, (std::vector<uint8_t>{255, 254, 127, 108, 0}));
  // With premultiplication off, the colour bytes are the planes unchanged, while the fourth byte
  // still carries the layer's alpha.
  for (const char* off : {"off"}) {
    const std::vector<uint8_t> plain = ComposedPixels(module_, off, &alpha);
    EXPECT_EQ(plain, (std::vector<uint8_t>{200, 7, 255, 0, 200, 255, 0, 1, 255, 3, 1, 128, 85, 255, 147, 147, 10, 20,
                                           30, 255}))
        << off;
  }
}

TEST_F(ImportThroughHost, ThreeChannelLayerIsOpaqueWithoutAlphaImage) {
  const ImportRun run = RunImport(module_, "opaque", "doc.psd", kavri_test::PixelDocument(2, 1, {OpaqueLayer("o", 2, 1)}),
                                  Answers({{"Color Format", "TGA32(.tga)"}}));
  ASSERT_EQ(run.result, ResultLoaded);
  ASSERT_EQ(run.scene().listImages.size(), 1u);
  // Two opaque pixels: the plane values with 255 alpha, and only one image and one save.
  EXPECT_EQ(run.scene().listImages[0].Rgba(), (std::vector<uint8_t>{200, 100, 50, 255, 200, 100, 50, 255}));
  ASSERT_EQ(run.scene().saves.size(), 1u);
  const refhost::Surface& surface = run.scene().surfaces.at(0);
  EXPECT_EQ(kavri_test::TextureImage(run.scene(), surface, "BaseColor"), &run.scene().listImages[0]);
  // A negative index means no texture is attached to Transparency.
  EXPECT_LT(surface.TextureOn("Transparency"), 0);
}

TEST_F(ImportThroughHost, SphereAndFlatGeometryAndUvOrder) {
  {
    // One subdivision gives a single quad. Its corners are numbered from UV (0,1) across and then
    // down to (0,0), and the polygon walks them as 0, 1, 3, 2.
    const ImportRun run = RunImport(module_, "sphere1", "doc.psd", kavri_test::PixelDocument(8, 4, {OpaqueLayer("s", 8, 4)}),
                           Answers({{"Subdivisions", "1"}}));
    const refhost::MeshLayer& layer = run.scene().layers.at(0);
    const std::vector<std::vector<float>> uvs = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (size_t p = 0; p < 4; ++p) EXPECT_EQ(Uv(run.scene(), layer, p), uvs[p]) << p;
    ASSERT_EQ(layer.polygons.size(), 1u);
    EXPECT_EQ(layer.PolygonPoints(0), (std::vector<size_t>{0, 1, 3, 2}));
    // The polygon's surface tag is the layer's name.
    EXPECT_EQ(*layer.Tag(0, KAVRI_PTAG_SURF), "s");
  }
  {
    // A Flat quad numbers its points from UV (0,0) around to (0,1) and lists them in reverse, 3,
    // 2, 1, 0.
    const ImportRun run = RunImport(module_, "flat", "doc.psd", kavri_test::PixelDocument(8, 4, {OpaqueLayer("f", 8, 4)}),
                           Answers({{"Import Type", "Flat"}}));
    const refhost::MeshLayer& layer = run.scene().layers.at(0);
    ASSERT_EQ(layer.points.size(), 4u);
    const std::vector<std::vector<float>> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (size_t p = 0; p < 4; ++p) EXPECT_EQ(Uv(run.scene(), layer, p), uvs[p]) << p;
    ASSERT_EQ(layer.polygons.size(), 1u);
    EXPECT_EQ(layer.PolygonPoints(0), (std::vector<size_t>{3, 2, 1, 0}));
  }
}

// A 100 × 40 layer with transparency; transparentAt lists pixels of alpha 0.
ImportRun DenseMesh(const ModuleFixture& module, const std::string& folder, int32_t width, int32_t height,
              const std::vector<std::pair<int, int>>& transparentAt, bool withAlpha = true) {
  // Red equals the column x, so a sampled colour shows which pixel it came from. With alpha,
  // transparency is put in front with id −1. Premultiplication is off so the colour map carries
  // straight red.
  PixelLayer layer = OpaqueLayer("d", width, height);
  layer.planes[0] = Plane(width, height, [](int x, int) { return x; });
  if (withAlpha) {
    std::vector<uint8_t> alpha = Filled(width, height, 255);
    for (auto [x, y] : transparentAt) alpha[static_cast<size_t>(y) * width + x] = 0;
    layer.ids = {-1, 0, 1, 2};
    layer.planes.insert(layer.planes.begin(), alpha);
  }
  return RunImport(module, folder, "doc.psd", kavri_test::PixelDocument(200, 100, {layer}),
                Answers({{"Import Type", "DenseMesh"}, {"Premultiply Alpha", "off"}}));
}

// Counts the polygons with exactly the given number of corners.
size_t CountPolygons(const refhost::MeshLayer& layer, size_t corners) {
  size_t count = 0;
  for (size_t polygon = 0; polygon < layer.polygons.size(); ++polygon) count += layer.CornerCount(polygon) == corners;
  return count;
}

TEST_F(ImportThroughHost, DenseMeshLeavesOutTransparentPointsAndMakesTriangles) {
  {
    const ImportRun run = DenseMesh(module_, "dense-full", 100, 40, {});
    const refhost::MeshLayer& layer = run.scene().layers.at(0);
    // Sampling every 4 pixels of 100 × 40 gives 25 columns × 10 rows = 250 points and 24 × 9 = 216
    // quads.
    EXPECT_EQ(layer.points.size(), 250u);
    EXPECT_EQ(CountPolygons(layer, 4), 216u);
    // Colours are sampled every 4 pixels: red = x.
    const auto* colours = layer.MapValues(run.scene().vertexMaps, KAVRI_VMAP_RGB, "psdcolor");
    ASSERT_NE(colours, nullptr);
    // Point 24 ends the first row, at x = 96, so its red is 96/255.
    EXPECT_FLOAT_EQ(colours->ValuesAt(24).at(0), 96.0f / 255.0f);
    // UVs where the points' pixels lie in the image: the last point is at (96, 36) of 100 x 40.
    EXPECT_EQ(Uv(run.scene(), layer, 249), (std::vector<float>{0.96f, 0.1f}));
    // Point 26 is column 1 of row 1, pixel (4, 4): u = 4/100 = 0.04 and v = 1 − 4/40 = 0.9.
    EXPECT_EQ(Uv(run.scene(), layer, 26), (std::vector<float>{0.04f, 0.9f}));
  }
  {
    // Removing the point at (4, 4) turns the four quads around it into triangles: 212 quads and 4
    // triangles.
    const ImportRun run = DenseMesh(module_, "dense-one", 100, 40, {{4, 4}});
    const refhost::MeshLayer& layer = run.scene().layers.at(0);
    EXPECT_EQ(layer.points.size(), 249u);
    EXPECT_EQ(CountPolygons(layer, 3), 4u);
    EXPECT_EQ(CountPolygons(layer, 4), 212u);
  }
  {
    // Two neighbouring points removed touch 2 × 3 = 6 quads. The two cells they share keep only
    // two corners, so they give no polygon, and the four outer cells become triangles.
    const ImportRun run = DenseMesh(module_, "dense-two", 100, 40, {{4, 4}, {8, 4}});
    const refhost::MeshLayer& layer = run.scene().layers.at(0);
    EXPECT_EQ(CountPolygons(layer, 3), 4u);  // two cells stay open
    EXPECT_EQ(CountPolygons(layer, 4), 216u - 6u);
  }
  {
    std::vector<std::pair<int, int>> everywhere;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 100; ++x) everywhere.push_back({x, y});
    // With every pixel transparent, the layer and its surface are still made, with no points or
    // polygons.
    const ImportRun run = DenseMesh(module_, "dense-none", 100, 40, everywhere);
    ASSERT_EQ(run.scene().layers.size(), 1u);
    EXPECT_TRUE(run.scene().layers[0].points.empty());
    EXPECT_TRUE(run.scene().layers[0].polygons.empty());
    EXPECT_EQ(run.scene().surfaces.size(), 1u);
  }
  // Layers 3 and 7 pixels wide, without alpha, are too narrow for a DenseMesh. The import still
  // loads, with no layer and no surface.
  for (int32_t narrow : {3, 7}) {
    const ImportRun run = DenseMesh(module_, "dense-narrow", narrow, 40, {}, false);
    EXPECT_EQ(run.result, ResultLoaded);
    EXPECT_TRUE(run.scene().layers.empty()) << narrow;
    EXPECT_TRUE(run.scene().surfaces.empty()) << narrow;
  }
}

// Every point lies at the layer's distance from the eye and on the ray through
// the screen position of its document pixel.
struct FramingCase {
  // name labels the test. kind and the viewport size are given to the host. The paddings and frame
  // size are the screen pixels the document's frame should occupy.
  const char* name;
  int32_t kind, viewportWidth, viewportHeight;
  int32_t halfPadX, halfPadY, frameWidth, frameHeight;
};

class Placement : public testing::TestWithParam<FramingCase> {
 protected:
  ModuleFixture module_{HostRelease2020};
};

TEST_P(Placement, PointsReprojectToTheirDocumentPixels) {
  const FramingCase& c = GetParam();
  // A 60 × 40 layer at (20, 30) to (80, 70) in a 200 × 100 document. Each document pixel maps to
  // the frame by the frame-to-document ratio plus the half padding.
  const uint32_t docWidth = 200, docHeight = 100;
  PixelLayer layer = OpaqueLayer("l", 60, 40);
  layer.left = 20;
  layer.right = 80;
  layer.top = 30;
  layer.bottom = 70;
  const double scaleX = static_cast<double>(c.frameWidth) / docWidth;
  const double scaleY = static_cast<double>(c.frameHeight) / docHeight;
  for (const char* type : {"Sphere", "Flat", "DenseMesh"}) {
    refhost::HostSettings settings = Answers({{"Import Type", type}, {"Subdivisions", "4"}});
    settings.viewport.kind = c.kind;
    settings.viewport.width = c.viewportWidth;
    settings.viewport.height = c.viewportHeight;
    // An eye off the origin and a rotated camera make the checks depend on the camera, not on
    // world axes.
    settings.camera.position = {1.0, -2.0, 0.5};
    settings.camera.rotation = {20.0, -10.0, 5.0};
    const ImportRun run = RunImport(module_, std::string("placement-") + c.name + "-" + type, "doc.psd", kavri_test::PixelDocument(docWidth, docHeight, {layer}), settings);
    ASSERT_EQ(run.result, ResultLoaded) << type;
    const refhost::Scene& scene = run.scene();
    ASSERT_EQ(scene.layers.size(), 1u) << type;
    const refhost::MeshLayer& mesh = scene.layers[0];
    const refhost::Vec3 eye = scene.camera.eye;
    std::vector<std::pair<double, double>> expected;
    if (std::string(type) == "Sphere") {
      // Four subdivisions give a 5 × 5 grid, in steps of 60/4 = 15 and 40/4 = 10 pixels, one row
      // at a time from the top.
      for (int n = 0; n <= 4; ++n)
        for (int i = 0; i <= 4; ++i)
          expected.push_back({(20 + 15.0 * i) * scaleX + c.halfPadX, (30 + 10.0 * n) * scaleY + c.halfPadY});
    } else if (std::string(type) == "Flat") {
      // The Flat corners in order: bottom-left, bottom-right, top-right, top-left.
      expected = {{20 * scaleX + c.halfPadX, 70 * scaleY + c.halfPadY}, {80 * scaleX + c.halfPadX, 70 * scaleY + c.halfPadY},
                  {80 * scaleX + c.halfPadX, 30 * scaleY + c.halfPadY}, {20 * scaleX + c.halfPadX, 30 * scaleY + c.halfPadY}};
    } else {
      // 60 / 14 and 40 / 9 are both integer 4, the DenseMesh sampling step. That gives 15 columns
      // from x = 20 to 76 and 10 rows from y = 30 to 66, 150 points.
      for (int n = 0; n < 10; ++n)
        for (int i = 0; i < 15; ++i)
          expected.push_back({(20 + (60 / 14) * i) * scaleX + c.halfPadX, (30 + (40 / 9) * n) * scaleY + c.halfPadY});
    }
    ASSERT_EQ(mesh.points.size(), expected.size()) << type;
    for (size_t p = 0; p < expected.size(); ++p) {
      const refhost::Vec3 screen = Screen(scene, mesh.points[p]);
      EXPECT_NEAR(screen[0], expected[p].first, 0.02) << type << " point " << p;
      EXPECT_NEAR(screen[1], expected[p].second, 0.02) << type << " point " << p;
      if (std::string(type) != "Flat") {
        // With one layer at record 0, Sphere and DenseMesh points lie at the default maximum
        // distance of 10. A Flat quad's corners are checked by depth elsewhere.
        EXPECT_NEAR(Distance(mesh.points[p], eye), 10.0, 1e-4) << type << " point " << p;
      }
    }
    // The layer's pivot shares the eye's x coordinate.
    EXPECT_NEAR(mesh.pivot[0], eye[0], 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Framings, Placement,
    testing::Values(FramingCase{"exact", 9, 800, 600, 0, 0, 800, 600},
                    FramingCase{"wide", 9, 1000, 500, 167, 0, 666, 500},
                    FramingCase{"tall", 9, 600, 800, 0, 175, 600, 450},
                    // odd paddings: the frame's offset is half of it, truncated
                    FramingCase{"wide_odd", 9, 803, 600, 1, 0, 800, 600},
                    FramingCase{"tall_odd", 9, 800, 605, 0, 2, 800, 600},
                    FramingCase{"other_kind", 2, 700, 300, 0, 0, 700, 300}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// Every builder puts layer i at maximum − i × step, skipped records counted:
// Sphere and DenseMesh points at that distance from the eye, a Flat quad at
// that screen depth (the frame's centre lies straight ahead by default).
TEST_F(ImportThroughHost, LayersStepFromMaximumToMinimumDistanceCountingSkippedRecords) {
  // A group's closing record of zero size, with section type 3. It is counted as record 2 but
  // builds nothing.
  PixelLayer groupEnd = OpaqueLayer("</group>", 0, 0);
  groupEnd.sectionType = 3;
  const std::vector<PixelLayer> layers = {OpaqueLayer("far", 8, 8), OpaqueLayer("middle", 8, 8), groupEnd,
                                          OpaqueLayer("near", 8, 8)};
  const struct {
    const char* minimum;
    const char* maximum;
    std::vector<double> distances;  // of the layers built: records 0, 1 and 3
  } steps[] = {{"4", "10", {10.0, 8.0, 4.0}}, {"20", "5", {5.0, 10.0, 20.0}}};  // a minimum above the maximum as given
  for (const char* type : {"Sphere", "Flat", "DenseMesh"}) {
    for (const auto& step : steps) {
      const std::string label = std::string(type) + " " + step.minimum + ".." + step.maximum;
      const ImportRun run = RunImport(
          module_, "depths", "doc.psd", kavri_test::PixelDocument(8, 8, layers),
          Answers({{"Import Type", type}, {"Minimum Distance", step.minimum}, {"Maximum Distance", step.maximum}}));
      const refhost::Scene& scene = run.scene();
      ASSERT_EQ(scene.layers.size(), 3u) << label;
      const std::vector<uint32_t> indices = {scene.layers[0].index, scene.layers[1].index, scene.layers[2].index};
      EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 3})) << label;
      for (size_t l = 0; l < 3; ++l) {
        ASSERT_FALSE(scene.layers[l].points.empty()) << label;
        for (const auto& point : scene.layers[l].points) {
          // Flat is measured by screen depth, the other builders by straight-line distance from
          // the eye.
          const double distance =
              std::string(type) == "Flat" ? Screen(scene, point)[2] : Distance(point, scene.camera.eye);
          EXPECT_NEAR(distance, step.distances[l], 1e-4) << label << " layer " << l;
        }
      }
    }
  }
}

// Which channel lists each colour mode imports, and what each imported layer
// shows: one 1 × 1 layer per case, channel k holding the value 10 + 40k, so
// that a channel read in the wrong place shows.
TEST_F(ImportThroughHost, ChannelCountAdmitsEveryLayerWithNoMaskToLose) {
  // Each case gives the colour mode and channel ids of one 1 × 1 layer, the expected colour pixel,
  // and the expected alpha byte or why the layer is refused.
  struct Case {
    const char* what;
    uint32_t colorMode;
    std::vector<int16_t> ids;
    std::vector<uint8_t> rgba;  // the colour image's pixel; empty: not imported
    int alpha;                  // the alpha image's value; -1: no alpha image
    const char* reason = nullptr;  // not imported: why, on the layer's report line
    bool layerMask = false;
  };
  const char* const masked = "has a layer mask (masked layers are not imported)";
  const uint8_t a = 10 + 40 * 0;  // the value of the first channel, transparency in these lists
  // Premultiplies a value by the first channel's 10/255, truncating. For example, 50 × 10/255 ≈
  // 1.96 gives 1.
  const auto premultiplied = [a](int v) { return static_cast<uint8_t>(v * (a / 255.0)); };
  const std::vector<Case> cases = {
      {"RGB, one channel", 3, {0}, {}, -1, "fewer than two channels"},
      {"RGB, two channels", 3, {0, 1}, {10, 50, 0, 255}, -1},
      {"RGB with transparency", 3, {-1, 0, 1, 2}, {premultiplied(50), premultiplied(90), premultiplied(130), a}, 255 - a},
      {"RGB with transparency and an extra channel", 3, {-1, 0, 1, 2, 3},
       {premultiplied(50), premultiplied(90), premultiplied(130), a}, 255 - a},
      {"RGB with two extra channels", 3, {0, 1, 2, 3, 4, 5}, {10, 50, 90, 255}, -1},
      {"grey, one channel", 1, {0}, {10, 10, 10, 255}, -1},
      {"grey, transparency alone", 1, {-1}, {}, -1, "fewer than two channels"},
      {"grey with transparency", 1, {-1, 0}, {premultiplied(50), premultiplied(50), premultiplied(50), a}, 255 - a},
      {"CMYK, four inks", 4, {0, 1, 2, 3}, {(10 * 130 + 127) / 255, (50 * 130 + 127) / 255, (90 * 130 + 127) / 255, 255}, -1},
      {"CMYK, four inks and transparency", 4, {-1, 0, 1, 2, 3},
       {premultiplied((50 * 170 + 127) / 255), premultiplied((90 * 170 + 127) / 255),
        premultiplied((130 * 170 + 127) / 255), a},
       255 - a},
      {"CMYK, inks, transparency and an extra channel", 4, {-1, 0, 1, 2, 3, 4},
       {premultiplied((50 * 170 + 127) / 255), premultiplied((90 * 170 + 127) / 255),
        premultiplied((130 * 170 + 127) / 255), a},
       255 - a},
      {"CMYK, inks and transparency twice", 4, {-1, 0, 1, 2, 3, -1}, {}, -1, "more than four channels"},
      {"RGB, transparency and a user mask", 3, {-1, 0, 1, 2, -2}, {}, -1, masked, true},
      {"CMYK, inks, transparency and a user mask", 4, {-1, 0, 1, 2, 3, -2}, {}, -1, masked, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PixelLayer layer = OpaqueLayer("layer", 1, 1);
    layer.ids = c.ids;
    layer.layerMask = c.layerMask;
    layer.planes.clear();
    for (size_t k = 0; k < c.ids.size(); ++k) layer.planes.push_back({static_cast<uint8_t>(10 + 40 * k)});
    // A group record comes first, so the layer under test is record 1, and the report has two
    // lines.
    PixelLayer group = OpaqueLayer("group", 1, 1);
    group.sectionType = 1;
    const ImportRun run = RunImport(module_, "eligibility", "doc.psd",
                                    kavri_test::PixelDocument(1, 1, {group, layer}, c.colorMode),
                                    Answers({{"Color Format", "TGA32(.tga)"}, {"Alpha Format", "PNG8(.png)"}}));
    ASSERT_EQ(run.result, ResultLoaded);
    const refhost::Scene& scene = run.scene();
    if (c.rgba.empty()) {
      EXPECT_TRUE(scene.layers.empty());
      EXPECT_TRUE(scene.saves.empty());
      // A refused layer appears only in the report, which gives the reason on its line.
      const kavri_import::ImportReport report = kavri_import::BuildImportReport(run.folder + "doc.psd", scene);
      ASSERT_EQ(report.layers.size(), 2u);
      EXPECT_EQ(report.layers[1].reason, c.reason);
      continue;
    }
    ASSERT_EQ(scene.layers.size(), 1u);
    EXPECT_EQ(scene.layers[0].index, 1u);
    // The alpha image exists exactly when the case expects an alpha value.
    ASSERT_EQ(scene.listImages.size(), c.alpha < 0 ? 1u : 2u);
    EXPECT_EQ(scene.listImages[0].Rgba(), c.rgba);
    if (c.alpha >= 0) {
      EXPECT_EQ(scene.listImages[1].Rgba()[0], c.alpha);
    }
  }
}

// A colour channel whose record stores only its compression code reads as
// zeros; the channels after it keep their own pixels.
TEST_F(ImportThroughHost, AColourChannelThatStoresNothingReadsAsZeros) {
  PixelLayer layer = OpaqueLayer("no green", 3, 1);
  layer.ids = {-1, 0, 1, 2};
  // The green plane is empty and its record stores only a compression code. Green reads as zero
  // while red and blue keep their own values.
  layer.planes = {{255, 255, 255}, {200, 201, 202}, {}, {50, 51, 52}};
  layer.storesNothing = {1};
  const ImportRun run = RunImport(module_, "stores-nothing", "doc.psd", kavri_test::PixelDocument(3, 1, {layer}),
                                  Answers({{"Color Format", "TGA32(.tga)"}}));
  ASSERT_EQ(run.result, ResultLoaded);
  ASSERT_EQ(run.scene().layers.size(), 1u);
  ASSERT_FALSE(run.scene().listImages.empty());
  EXPECT_EQ(run.scene().listImages[0].Rgba(), (std::vector<uint8_t>{200, 0, 50, 255, 201, 0, 51, 255, 202, 0, 52, 255}));
}

// A layer whose channel data the file ends inside (its transparency or a
// colour channel) is not imported: the others are, the reader's caller says
// why, and the report counts it as lost, which makes the import incomplete.
TEST_F(ImportThroughHost, ALayerWithAChannelCutShortIsLostToDamage) {
  // Transparency first or last: either way the cut falls in the last channel written, whichever
  // channel that is.
  for (const std::vector<int16_t>& ids : {std::vector<int16_t>{-1, 0, 1, 2}, std::vector<int16_t>{0, 1, 2, -1}}) {
    SCOPED_TRACE(ids.front());
    PixelLayer whole = OpaqueLayer("whole", 8, 8);
    PixelLayer cut = OpaqueLayer("cut", 8, 8);
    cut.ids = ids;
    // The cut layer gets a fourth plane, so its channel list has four entries.
    cut.planes.push_back(Filled(8, 8, 255));
    std::vector<uint8_t> bytes = kavri_test::PixelDocument(8, 8, {whole, cut});
    // The last channel's 64 bytes end before the global mask length (4) and the
    // raw merged image (2 + 8 · 8 · 3); the file ends half-way through them.
    bytes.resize(bytes.size() - (4 + 2 + 8 * 8 * 3) - 32);
    const ImportRun run = RunImport(module_, "cut-channel", "doc.psd", bytes);
    // The import still loads, with only the undamaged layer 0 built.
    ASSERT_EQ(run.result, ResultLoaded);
    ASSERT_EQ(run.scene().layers.size(), 1u);
    EXPECT_EQ(run.scene().layers[0].index, 0u);
    EXPECT_NE(run.output.find("A channel of layer 1 could not be decoded; the layer is not imported."),
              std::string::npos) << run.output;
    const kavri_import::ImportReport report = kavri_import::BuildImportReport(run.folder + "doc.psd", run.scene());
    ASSERT_EQ(report.layers.size(), 2u);
    EXPECT_EQ(report.layers[0].outcome, kavri_import::Outcome::Imported);
    EXPECT_EQ(report.layers[1].outcome, kavri_import::Outcome::Lost);
    EXPECT_EQ(report.layers[1].reason, "no mesh built: a channel could not be decoded");
    EXPECT_EQ(report.lostToDamage, 1u);
    EXPECT_TRUE(kavri_import::Incomplete(report));
  }
}

// The merged image of a document without layers follows the same rule: cut
// inside a channel's data, or before its compression code, nothing is
// imported, and the report counts the image as lost.
TEST_F(ImportThroughHost, AMergedImageCutShortIsLostToDamage) {
  const std::vector<uint8_t> document = kavri_test::ReadWholeFile(kavri_test::CorpusFolder() + "psdtools__0layers_tblocks.psd");
  // The exact size pins the file, so the cut offsets below mean what they say.
  ASSERT_EQ(document.size(), 21426u);
  const struct {
    size_t size;
    const char* what;
  } cuts[] = {{document.size() - 100, "inside the last channel's PackBits"}, {17689, "inside the compression code"}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.what);
    const ImportRun run = RunImport(module_, "cut-merged", "flat.psd",
                                    std::vector<uint8_t>(document.begin(), document.begin() + cut.size));
    ASSERT_EQ(run.result, ResultLoaded);
    EXPECT_TRUE(run.scene().layers.empty());
    EXPECT_TRUE(run.scene().saves.empty());
    EXPECT_TRUE(run.output.find("could not be decoded") != std::string::npos) << run.output;
    const kavri_import::ImportReport report = kavri_import::BuildImportReport(run.folder + "flat.psd", run.scene());
    ASSERT_EQ(report.layers.size(), 1u);
    EXPECT_EQ(report.layers[0].outcome, kavri_import::Outcome::Lost);
    EXPECT_EQ(report.layers[0].reason, "no mesh built: a channel could not be decoded");
    EXPECT_EQ(report.lostToDamage, 1u);
    EXPECT_TRUE(kavri_import::Incomplete(report));
  }
}

// A host that makes an image smaller than asked (for the colour or the alpha
// image) has the layer left out, said on standard output and on the layer's
// report line; the import is incomplete.
TEST_F(ImportThroughHost, AnImageSmallerThanAskedLeavesTheLayerOut) {
  PixelLayer layer = OpaqueLayer("layer", 8, 8);
  layer.ids = {-1, 0, 1, 2};
  layer.planes.insert(layer.planes.begin(), Filled(8, 8, 255));
  // NewImage calls: colour and alpha of layer 0, then of layer 1.
  for (size_t smaller : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(smaller);
    refhost::HostSettings settings = Answers({});
    settings.smallerNewImages = {smaller};
    const ImportRun run = RunImport(module_, "smaller", "doc.psd", kavri_test::PixelDocument(8, 8, {layer, layer}),
                                    settings);
    ASSERT_EQ(run.result, ResultLoaded);
    ASSERT_EQ(run.scene().layers.size(), 1u);
    EXPECT_EQ(run.scene().layers[0].index, 1u);
    EXPECT_NE(run.output.find("The host made the image of layer 0 smaller than asked; it is not imported."),
              std::string::npos) << run.output;
    const kavri_import::ImportReport report = kavri_import::BuildImportReport(run.folder + "doc.psd", run.scene());
    ASSERT_EQ(report.layers.size(), 2u);
    EXPECT_EQ(report.layers[0].outcome, kavri_import::Outcome::Lost);
    EXPECT_EQ(report.layers[0].reason, "not imported: the host made its image smaller than asked");
    EXPECT_EQ(report.layers[1].outcome, kavri_import::Outcome::Imported);
    EXPECT_TRUE(kavri_import::Incomplete(report));
  }
}

TEST_F(ImportThroughHost, FileNamesTakeTheSaversExtension) {
  PixelLayer logo = OpaqueLayer("Logo.old", 4, 4);
  logo.ids = {-1, 0, 1, 2};
  logo.planes.insert(logo.planes.begin(), Filled(4, 4, 255));
  // Files are named after the document's base name, "_", and the layer name, with the saver's
  // extension. "Logo.old" gives "poster_Logo.tga", and its alpha file takes an "A_" prefix with
  // the alpha saver's .png extension.
  const ImportRun run = RunImport(module_, "names", "poster.psd", kavri_test::PixelDocument(8, 4, {OpaqueLayer("Sky", 4, 4), logo}),
                         Answers({{"Alpha Format", "PNG24(.png)"}}));
  std::vector<std::string> files;
  for (const auto& save : run.scene().saves) files.push_back(save.file);
  EXPECT_EQ(files, (std::vector<std::string>{run.folder + "poster_Sky.tga", run.folder + "poster_Logo.tga",
                                             run.folder + "poster_A_Logo.png"}));
  for (const auto& save : run.scene().saves) EXPECT_TRUE(save.written) << save.file << ": " << save.error;
  EXPECT_EQ(run.scene().listImages.size(), 3u);

  // A save folder typed without a separator is a plain prefix.
  const std::string elsewhere = kavri_test::FreshScratchFolder("names-prefix");
  const ImportRun prefixed = RunImport(module_, "names2", "poster.psd", kavri_test::PixelDocument(8, 4, {OpaqueLayer("Sky", 4, 4)}),
                              Answers({{"Save Dir", elsewhere + "out-"}}));
  ASSERT_EQ(prefixed.scene().saves.size(), 1u);
  EXPECT_EQ(prefixed.scene().saves[0].file, elsewhere + "out-poster_Sky.tga");
}

TEST_F(ImportThroughHost, LayerNamesNeverLeaveTheSaveFolderAndNeverCollide) {
  const std::string separated = std::string("a") + kSep + "b";
  // Parent references, a separator, an empty name, a dot, a repeated name, and a name with a colon
  // and a control character.
  const std::vector<std::string> names = {"..", "../escape", separated, "", ".", "Sky", "Sky", "con:trol\x01"};
  std::vector<PixelLayer> layers;
  for (const std::string& name : names) layers.push_back(OpaqueLayer(name, 2, 2));
  const ImportRun run = RunImport(module_, "unsafe", "doc.psd", kavri_test::PixelDocument(4, 4, layers));
  ASSERT_EQ(run.result, ResultLoaded);
  std::vector<std::string> files;
  for (const auto& save : run.scene().saves) {
    EXPECT_TRUE(save.written) << save.file;
    files.push_back(save.file.substr(0, run.folder.size()) == run.folder ? save.file.substr(run.folder.size())
                                                                         : "outside: " + save.file);
  }
  // Separators and characters file systems reject become '_'; empty and dot
  // names follow "doc_" and stay; later uses of a file name take the index.
  EXPECT_EQ(files, (std::vector<std::string>{"doc_..tga", "doc_.._escape.tga", "doc_a_b.tga", "doc_.tga",
                                             "doc__4.tga", "doc_Sky.tga", "doc_Sky_6.tga", "doc_con_trol_.tga"}));
  std::vector<std::string> surfaces;
  for (const auto& surface : run.scene().surfaces) surfaces.push_back(surface.name);
  // Surface names keep the layer names unchanged. Only the repeated "Sky" takes its index, 6, as
  // its file name does.
  EXPECT_EQ(surfaces, (std::vector<std::string>{"..", "../escape", separated, "", ".", "Sky", "Sky_6", "con:trol\x01"}));
  // Each layer's first polygon is tagged with the surface of the same position.
  for (size_t l = 0; l < run.scene().layers.size(); ++l)
    EXPECT_EQ(*run.scene().layers.at(l).Tag(0, KAVRI_PTAG_SURF), surfaces.at(l)) << l;
}

// A document without layer records shows its merged image: one layer named
// after the file, at the maximum distance, covering the whole frame, its
// pixels those psd-tools decodes.
TEST_F(ImportThroughHost, DocumentWithoutLayersImportsItsMergedImage) {
  // A layer and mask section without records, and colour channels that differ.
  const std::string oracle = std::string(KAVRI_CHANNEL_ORACLE_DIR) + "/merged/corpus_psdtools__0layers_tblocks.ch";
  std::vector<std::vector<uint8_t>> planes;
  for (int c = 0; c < 3; ++c) planes.push_back(kavri_test::ReadWholeFile(oracle + std::to_string(c)));
  if (planes[0].empty()) KAVRI_MISSING_TOOL("psd-tools wrote no merged image oracle");
  const ImportRun run = RunImport(module_, "merged", "flat picture.psd",
                                  kavri_test::ReadWholeFile(kavri_test::CorpusFolder() + "psdtools__0layers_tblocks.psd"),
                                  Answers({{"Import Type", "Flat"}}));
  ASSERT_EQ(run.result, ResultLoaded);
  const refhost::Scene& scene = run.scene();
  ASSERT_EQ(scene.layers.size(), 1u);
  EXPECT_EQ(scene.layers[0].name, "flat picture");
  ASSERT_EQ(scene.saves.size(), 1u);
  // The merged image takes the file's base name for both the layer and the saved image: "flat
  // picture" gives "flat picture_flat picture.tga".
  EXPECT_EQ(scene.saves[0].file, run.folder + "flat picture_flat picture.tga");
  const refhost::Surface* surface = kavri_test::SurfaceOf(scene, scene.layers[0]);
  ASSERT_NE(surface, nullptr);
  const refhost::ListImage* image = kavri_test::TextureImage(scene, *surface, "BaseColor");
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->width * image->height, 150 * 150);
  ASSERT_EQ(planes[0].size(), 150u * 150u);
  // The red and blue planes differ, so swapped channels would not go unnoticed.
  ASSERT_NE(planes[0], planes[2]);
  const std::vector<uint8_t> rgba = image->Rgba();
  size_t wrong = 0;
  for (size_t p = 0; p < planes[0].size(); ++p)
    for (size_t c = 0; c < 3; ++c) wrong += rgba[4 * p + c] != planes[c][p];
  EXPECT_EQ(wrong, 0u) << "samples that differ from psd-tools' merged image";
  // The frame is 800 x 600 with no padding: the quad's corners are its corners.
  const std::vector<std::pair<double, double>> corners = {{0, 600}, {800, 600}, {800, 0}, {0, 0}};
  ASSERT_EQ(scene.layers[0].points.size(), 4u);
  for (size_t p = 0; p < 4; ++p) {
    const refhost::Vec3 screen = Screen(scene, scene.layers[0].points[p]);
    EXPECT_NEAR(screen[0], corners[p].first, 1e-3) << p;
    EXPECT_NEAR(screen[1], corners[p].second, 1e-3) << p;
    EXPECT_NEAR(screen[2], 10.0, 1e-4) << p << ": at the maximum distance";
  }
}

// The host release, the surface kind that release should report (empty for 2015 and 11.6), and the
// import type.
struct SurfaceCase {
  HostRelease release;
  const char* kind;
  const char* importType;
};

class Surfaces : public testing::TestWithParam<SurfaceCase> {};

TEST_P(Surfaces, ChannelValuesAndTexturesPerRelease) {
  ModuleFixture module(GetParam().release);
  // 8 pixels on a side: the smallest layer a DenseMesh builds.
  PixelLayer layer = OpaqueLayer("glass", 8, 8);
  // Layer opacity 128 sets the surface's Transparency value to 1 − 128/255.
  layer.opacity = 128;
  layer.ids = {-1, 0, 1, 2};
  layer.planes.insert(layer.planes.begin(), Filled(8, 8, 128));
  refhost::HostSettings settings = Answers({{"Import Type", GetParam().importType}}, GetParam().release);
  const ImportRun run = RunImport(module, "surfaces", "doc.psd", kavri_test::PixelDocument(8, 8, {layer}), settings);
  ASSERT_EQ(run.result, ResultLoaded);
  const refhost::Scene& scene = run.scene();
  ASSERT_EQ(scene.surfaces.size(), 1u);
  const refhost::Surface& surface = scene.surfaces[0];
  EXPECT_EQ(surface.name, "glass");
  EXPECT_EQ(surface.kind, GetParam().kind);
  // The channel values the surface is set up with, compared in this order.
  const std::vector<std::pair<std::string, std::vector<double>>> expected = {
      {"BaseColor", {0, 0, 0}}, {"Diffuse", {0}},         {"Specularity", {0}}, {"Reflectivity", {0}},
      {"Luminosity", {1}},      {"Transparency", {1.0 - 128 / 255.0}}, {"SmoothingAngle", {1}}, {"IOR", {1}}};
  ASSERT_EQ(surface.channelSets.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(surface.channelSets[i].channel, expected[i].first);
    EXPECT_EQ(surface.channelSets[i].values, expected[i].second) << expected[i].first;
  }
  // Colour is attached first, then transparency, each by its own texture.
  ASSERT_EQ(surface.attachments.size(), 2u);
  EXPECT_EQ(surface.attachments[0].channel, "BaseColor");
  EXPECT_EQ(surface.attachments[1].channel, "Transparency");
  // The images the textures show are the ones loaded back from the layer's
  // colour and alpha files, by identity; their UVs the layer's "psdUV" map.
  ASSERT_EQ(scene.loads.size(), 2u);
  ASSERT_EQ(scene.saves.size(), 2u);
  // Loads pair with saves in order, so each texture shows an image loaded back from a file the
  // plug-in wrote.
  EXPECT_EQ(scene.loads[0].file, scene.saves[0].file);
  EXPECT_EQ(scene.loads[1].file, scene.saves[1].file);
  EXPECT_NE(scene.saves[1].file.find("_A_"), std::string::npos);
  for (size_t a = 0; a < 2; ++a) {
    const refhost::Texture& texture = scene.textures.at(surface.attachments[a].texture);
    const refhost::TextureLayer& wired = scene.textureLayers.at(texture.layers.at(0));
    size_t image = 0, map = 0;
    // The handle in parameter 9 must name a list image, and in parameter 10 a vertex map. IdIndex
    // turns each handle into an index into the scene's lists.
    ASSERT_TRUE(refhost::IdIndex(reinterpret_cast<const void*>(wired.Parameter(9)->handle), refhost::IdKind::ListImage,
                                 scene.listImages.size(), image));
    EXPECT_EQ(static_cast<long>(image), scene.loads[a].listImage) << surface.attachments[a].channel;
    ASSERT_TRUE(refhost::IdIndex(reinterpret_cast<const void*>(wired.Parameter(10)->handle), refhost::IdKind::VertexMap,
                                 scene.vertexMaps.size(), map));
    EXPECT_EQ(scene.vertexMaps[map].name, "psdUV");
    EXPECT_EQ(scene.vertexMaps[map].type, KAVRI_VMAP_TXUV);
    EXPECT_EQ(texture.name, "testtexture");
    // The colour texture and the transparency texture carry different type codes, 1 and 3.
    EXPECT_EQ(texture.type, a == 0 ? 1 : 3);
    ASSERT_EQ(texture.layers.size(), 1u);
    const refhost::TextureLayer& textureLayer = scene.textureLayers.at(texture.layers[0]);
    std::vector<int32_t> tags;
    for (const auto& parameter : textureLayer.parameters) tags.push_back(parameter.tag);
    // The texture layer's parameters are checked in the order they were set.
    EXPECT_EQ(tags, (std::vector<int32_t>{12, 20, 0, 4, 10, 9}));
    EXPECT_EQ(textureLayer.Parameter(12)->numbers, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(textureLayer.Parameter(4)->integer, 5);
    EXPECT_EQ(textureLayer.Parameter(20)->integer, 0);
  }
}

// Every release with one import type, and every import type with one release:
// each builder hands the surface set-up its own "psdUV" map.
INSTANTIATE_TEST_SUITE_P(Releases, Surfaces,
                         testing::Values(SurfaceCase{HostRelease2015, "", "Flat"},
                                         SurfaceCase{HostRelease2020, "Standard", "Flat"},
                                         SurfaceCase{HostRelease11_6, "", "Flat"},
                                         SurfaceCase{HostRelease2020, "Standard", "Sphere"},
                                         SurfaceCase{HostRelease2020, "Standard", "DenseMesh"}),
                         [](const testing::TestParamInfo<SurfaceCase>& info) {
                           // Builds names such as "release_2020_Sphere" from the release and the
                           // import type.
                           return std::string("release_") +
                                  (info.param.release == HostRelease11_6   ? "11_6"
                                   : info.param.release == HostRelease2015 ? "2015"
                                                                           : "2020") +
                                  "_" + info.param.importType;
                         });


// The glTF texture of a one-layer document whose alpha is the row (0 to 255)
// and whose colour covers every value along each row.
std::vector<uint8_t> ExportedTexture(const ModuleFixture& module, const std::string& premultiply,
                                     const std::string& colourSaver, const PixelLayer& layer) {
  const ImportRun run = RunImport(module, "gltf-" + premultiply + "-" + colourSaver, "doc.psd",
                                  kavri_test::PixelDocument(256, 256, {layer}),
                                  Answers({{"Premultiply Alpha", premultiply}, {"Color Format", colourSaver},
                                           {"Import Type", "Flat"}}));
  EXPECT_EQ(run.result, ResultLoaded) << run.output;
  // In a GLB, the JSON chunk's length sits at byte 12 and its text begins at byte 20. The binary
  // chunk's data follows after its own 8-byte header.
  const std::vector<uint8_t> glb = kavri_export::BuildGlb(run.scene());
  uint32_t jsonLength = 0;
  std::memcpy(&jsonLength, &glb[12], 4);
  const nlohmann::json doc = nlohmann::json::parse(glb.begin() + 20, glb.begin() + 20 + jsonLength);
  if (!doc.contains("images") || doc["images"].size() != 1) {
    ADD_FAILURE() << "expected one image";
    return {};
  }
  // The image's buffer view gives the offset and length of the encoded texture inside the binary
  // chunk.
  const nlohmann::json& view = doc["bufferViews"][doc["images"][0]["bufferView"].get<size_t>()];
  const size_t binStart = 20 + jsonLength + 8;
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(&glb[binStart + view["byteOffset"].get<size_t>()],
                                          view["byteLength"].get<int>(), &width, &height, &channels, 4);
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 256);
  std::vector<uint8_t> rgba;
  // Pixels are copied only for the expected 256 × 256 size. Otherwise the empty vector fails the
  // caller's size check.
  if (pixels != nullptr && width == 256 && height == 256) rgba.assign(pixels, pixels + 256 * 256 * 4);
  stbi_image_free(pixels);
  return rgba;
}

// The colour savers to try: the default (the file keeps no alpha) and one whose
// file keeps it, when the host has one.
std::vector<std::string> ColourSavers() {
  // The default saver first, then the first host saver whose label contains "32", if there is one.
  std::vector<std::string> savers = {kavri::kDefaultSaverLabel};
  for (int32_t i = 0; i < refhost::SaverCountOfHost(); ++i) {
    const std::string label = refhost::SaverLabelOfHost(i);
    if (label.find("32") != std::string::npos) {
      savers.push_back(label);
      break;
    }
  }
  return savers;
}

TEST_F(ImportThroughHost, GltfTextureHoldsStraightColourAndOpacityWithOrWithoutPremultiplication) {
  PixelLayer layer;
  layer.right = layer.bottom = 256;
  layer.ids = {-1, 0, 1, 2};
  // Alpha equals the row y. Red is x, green 255 − x, and blue a mix of both, so every colour value
  // appears at every alpha.
  layer.planes = {Plane(256, 256, [](int, int y) { return y; }), Plane(256, 256, [](int x, int) { return x; }),
                  Plane(256, 256, [](int x, int) { return 255 - x; }),
                  Plane(256, 256, [](int x, int y) { return (x * 7 + y * 3) & 255; })};
  // The test needs a saver whose file keeps alpha, as well as the default.
  ASSERT_GE(ColourSavers().size(), 2u) << "no saver whose file keeps alpha";
  for (const std::string& saver : ColourSavers()) {
    const std::vector<uint8_t> straight = ExportedTexture(module_, "off", saver, layer);
    const std::vector<uint8_t> premultiplied = ExportedTexture(module_, "on", saver, layer);
    ASSERT_EQ(straight.size(), 256u * 256u * 4u) << saver;
    ASSERT_EQ(premultiplied.size(), straight.size()) << saver;
    int wrong = 0;
    // Checking stops after ten failures.
    for (int y = 0; y < 256 && wrong < 10; ++y) {
      for (int x = 0; x < 256 && wrong < 10; ++x) {
        const size_t p = (static_cast<size_t>(y) * 256 + static_cast<size_t>(x)) * 4;
        const int document[3] = {layer.planes[1][p / 4], layer.planes[2][p / 4], layer.planes[3][p / 4]};
        // Row 0 has alpha 0, where colour is not visible, so colour is checked only from row 1 on.
        for (int c = 0; c < 3 && y > 0; ++c) {
          // Straight colour as stored; recovered colour exact at alpha 255 and
          // within one step of the premultiplied value elsewhere.
          const int step = std::abs(premultiplied[p + c] - document[c]) * y;
          const bool ok = straight[p + c] == document[c] && (y == 255 ? step == 0 : step <= 255);
          if (!ok) {
            ADD_FAILURE() << saver << ": alpha " << y << " colour " << document[c] << " exported " << int{straight[p + c]}
                          << " straight, " << int{premultiplied[p + c]} << " recovered";
            ++wrong;
          }
        }
        // Opacity is the layer's alpha, not applied to the colour a second time.
        EXPECT_EQ(straight[p + 3], y) << saver;
        EXPECT_EQ(premultiplied[p + 3], y) << saver;
        // Texels no one sees take a nearest visible colour, not black.
        if (y == 0) {
          EXPECT_EQ(0, std::memcmp(&straight[p], &straight[p + 256 * 4], 3)) << saver << " x " << x;
          EXPECT_EQ(0, std::memcmp(&premultiplied[p], &premultiplied[p + 256 * 4], 3)) << saver << " x " << x;
        }
      }
    }
  }
}

}  // namespace
