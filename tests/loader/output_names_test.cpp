// The names of an import's files and surfaces: the layer's own name first,
// never two layers in one file, every component within 255 bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "loader/output_names.h"
#include "loader/service_cache.h"
#include "tests/support/import_fixtures.h"

namespace {

using kavri_test::Filled;
using kavri_test::PixelLayer;

// The plug-in's saver look-ups answered by a table of labels.
class SaverLabels {
 public:
  explicit SaverLabels(std::vector<const char*> labels) {
    labels_() = std::move(labels);
    service_.SaverCount = [] { return static_cast<int32_t>(labels_().size()); };
    service_.SaverLabel = [](int32_t index) -> const char* {
      return index >= 0 && static_cast<size_t>(index) < labels_().size() ? labels_()[static_cast<size_t>(index)]
                                                                          : nullptr;
    };
    saved_ = kavri::gServices.imageUtility;
    kavri::gServices.imageUtility = &service_;
  }
  ~SaverLabels() { kavri::gServices.imageUtility = saved_; }
  SaverLabels(const SaverLabels&) = delete;
  SaverLabels& operator=(const SaverLabels&) = delete;

 private:
  static std::vector<const char*>& labels_() {
    static std::vector<const char*> labels;
    return labels;
  }
  ImageUtilityService service_{};
  ImageUtilityService* saved_ = nullptr;
};

TEST(OutputNames, TheSaversExtensionReplacesAShortDotTailOfTheLastComponent) {
  SaverLabels savers({"LW_TGA24(.tga)", "PLAIN", "Odd(.x", "Two(.a)(.bmp)", "Up(/../x)", "Dots(..)", "Empty()"});
  const struct {
    const char* name;
    int32_t saver;
    const char* expected;
  } cases[] = {
      {"d/doc_Logo.old", 0, "d/doc_Logo.tga"},    {"d/doc_v1.2", 0, "d/doc_v1.tga"},
      {"d/doc_Sky.", 0, "d/doc_Sky.tga"},         {"d/doc_a.bcdef", 0, "d/doc_a.bcdef.tga"},
      // tails of one to four letters are replaced, one of five is kept
      {"d/doc_photo.j", 0, "d/doc_photo.tga"},    {"d/doc_photo.jp", 0, "d/doc_photo.tga"},
      {"d/doc_photo.jpg", 0, "d/doc_photo.tga"},  {"d/doc_photo.jpeg", 0, "d/doc_photo.tga"},
      {"d/doc_photo.jpegs", 0, "d/doc_photo.jpegs.tga"},
      {"d/doc_Logo.old", 1, "d/doc_Logo.old"},    // no "(": the name stays as it is
      {"d/doc_x", 2, "d/doc_x.x"},                // no ")": to the end of the label
      {"d/doc_x.y", 3, "d/doc_x.bmp"},            // the last "("
      {"a.b/_", 0, "a.b/_.tga"},                  // a folder's dot is not the file's tail
      {"d/doc_x", 9, "d/doc_x"},                  // no such saver
      {"d/doc_x", -1, "d/doc_x"},
      {"d/doc_x.y", 4, "d/doc_x.y"},              // labels that could move the file or name none
      {"d/doc_x.y", 5, "d/doc_x.y"},              {"d/doc_x.y", 6, "d/doc_x.y"},
  };
  for (const auto& c : cases) EXPECT_EQ(kavri::ApplySaverExtension(c.name, c.saver), c.expected) << c.name;
}

// A saver the host does not list, or whose label would add more than a plain
// extension (a folder, "..", over-long or non-ASCII text), is never used.
TEST(OutputNames, ASaverThatCannotNameAFileSafelyFallsBackToOneThatCan) {
  const std::string overLong = "Long(." + std::string(300, 'x') + ")";
  SaverLabels savers({"Up(/../x)", "LW_TGA24(.tga)", "PNG(.png)", "Win(.\\x)", overLong.c_str(), "Bytes(.\xC3\xA9)"});
  kavri::SaverExtension extension;
  EXPECT_EQ(kavri::UsableSaver(2, 1, extension), 2);
  EXPECT_EQ(extension.text, ".png");
  for (int32_t refused : {0, 3, 4, 5, 6, -1, INT32_MAX}) {
    EXPECT_EQ(kavri::UsableSaver(refused, 1, extension), 1) << refused;
    EXPECT_EQ(extension.text, ".tga") << refused;
    EXPECT_EQ(kavri::UsableSaver(refused, -1, extension), 1) << refused << ": the first saver that can";
  }
  SaverLabels none({"Up(/../x)", "Dots(..)", nullptr});
  EXPECT_EQ(kavri::UsableSaver(0, 1, extension), -1);
  EXPECT_EQ(kavri::SaverIndexByLabel("Dots(..)"), 1);
  EXPECT_EQ(kavri::SaverIndexByLabel("LW_TGA24(.tga)"), -1);
}

TEST(OutputNames, KeysFoldCaseAsCaseInsensitiveFileSystemsDo) {
  EXPECT_EQ(kavri::FileNameKey("D/Sky.TGA"), kavri::FileNameKey("d/sky.tga"));
  EXPECT_EQ(kavri::FileNameKey("\xC3\x89t\xC3\xA9"), kavri::FileNameKey("\xC3\xA9T\xC3\xA9"));  // Été, éTé
  EXPECT_EQ(kavri::FileNameKey("\xD0\x96"), kavri::FileNameKey("\xD0\xB6"));                  // Ж, ж
  EXPECT_EQ(kavri::FileNameKey("\xCE\xA3"), kavri::FileNameKey("\xCF\x83"));                  // Σ, σ
  EXPECT_EQ(kavri::FileNameKey("name. "), kavri::FileNameKey("name"));  // trailing dots and blanks go
  EXPECT_NE(kavri::FileNameKey("a_b"), kavri::FileNameKey("a-b"));
  EXPECT_EQ(kavri::FileNameKey("\xFF\xC3"), "\xFF\xC3");  // bytes that are not UTF-8 stay
}

TEST(OutputNames, LongNamesAreShortenedBetweenCharactersAndStayUnique) {
  const kavri::SaverExtension tga{true, ".tga"};
  kavri::OutputNames names;
  names.prefix = "out/doc";
  const std::string ascii(300, 'L');
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xE9\x9D\x9E";  // 300 bytes of three-byte characters
  const std::string first = kavri::LayerFileName(names, "_", ascii.c_str(), tga, 1);
  EXPECT_EQ(first, "out/doc_" + std::string(247, 'L') + ".tga");
  EXPECT_EQ(kavri::LayerFileName(names, "_", ascii.c_str(), tga, 2), "out/doc_" + std::string(245, 'L') + "_2.tga");
  const std::string cut = kavri::LayerFileName(names, "_A_", wide.c_str(), tga, 3);
  EXPECT_EQ(cut, "out/doc_A_" + wide.substr(0, 243) + ".tga");  // 81 whole characters, 255 bytes
  // A base name that alone is too long is cut too, never past the folder.
  kavri::OutputNames longBase;
  longBase.prefix = "out/" + std::string(260, 'b');
  const std::string squeezed = kavri::LayerFileName(longBase, "_", "x", tga, 4);
  EXPECT_EQ(squeezed, "out/" + std::string(251, 'b') + ".tga");
}

TEST(OutputNames, SurfacesKeepTheLayersNameAlsoWhenEmpty) {
  kavri::OutputNames names;
  EXPECT_EQ(kavri::LayerSurfaceName(names, "", 0), "");
  EXPECT_EQ(kavri::LayerSurfaceName(names, "", 3), "_3");
  EXPECT_EQ(kavri::LayerSurfaceName(names, "Sky", 4), "Sky");
  EXPECT_EQ(kavri::LayerSurfaceName(names, "sky", 5), "sky");  // hosts name surfaces by their exact text
  EXPECT_EQ(kavri::LayerSurfaceName(names, "Sky", 6), "Sky_6");
}

// Names as real documents carry them, each layer with transparency and pixels
// of its own: every layer gets two files, and its textures show its pixels,
// on a host that folds case and caches what it loaded by file name.
TEST(OutputNames, EveryLayerOfADocumentWithCollidingNamesKeepsItsOwnImages) {
  const std::string longAscii(255, 'L');
  std::string longWide;
  for (int i = 0; i < 85; ++i) longWide += "\xE9\x9D\x9E";  // 255 bytes
  const std::string hidden = "Hidden \xE9\x9D\x9E\xE8\xA1\xA8\xE7\xA4\xBA";
  const std::vector<std::string> layerNames = {"Logo.old", "Logo.new", "v1.2",    "v1.2",    "Sky.",   "Sky",
                                               "sky",      "A_Sky",    longAscii, longWide,  hidden,   "Logo.old",
                                               "Sky",      longAscii,  "",        ".."};
  std::vector<PixelLayer> layers;
  for (size_t i = 0; i < layerNames.size(); ++i) {
    PixelLayer layer;
    layer.name = layerNames[i];
    layer.right = 3;
    layer.bottom = 2;
    layer.ids = {-1, 0, 1, 2};
    const auto v = static_cast<uint8_t>(i);
    layer.planes = {Filled(3, 2, static_cast<uint8_t>(255 - v)), Filled(3, 2, static_cast<uint8_t>(10 + 15 * v)),
                    Filled(3, 2, static_cast<uint8_t>(200 - 9 * v)), Filled(3, 2, static_cast<uint8_t>(7 * v))};
    if (layerNames[i] == hidden) layer.flags = 2;
    layers.push_back(layer);
  }
  kavri_test::ModuleFixture module(HostRelease2020);
  const kavri_test::ImportRun run =
      kavri_test::RunImport(module, "colliding-names", "names.psd", kavri_test::PixelDocument(3, 2, layers),
                            kavri_test::Answers({{"Import Type", "Flat"}, {"Premultiply Alpha", "off"}}));
  ASSERT_EQ(run.result, ResultLoaded) << run.output;
  const refhost::Scene& scene = run.scene();

  const std::string f = run.folder + "names_";
  const std::string a = run.folder + "names_A_";
  const std::vector<std::string> expectedFiles = {
      f + "Logo.tga",      a + "Logo.tga",      f + "Logo_1.tga",  a + "Logo_1.tga",  f + "v1.tga",
      a + "v1.tga",        f + "v1_3.tga",      a + "v1_3.tga",    f + "Sky.tga",     a + "Sky.tga",
      f + "Sky_5.tga",     a + "Sky_5.tga",     f + "sky_6.tga",   a + "sky_6.tga",   f + "A_Sky_7.tga",
      a + "A_Sky.tga",     f + std::string(245, 'L') + ".tga",    a + std::string(243, 'L') + ".tga",
      f + longWide.substr(0, 243) + ".tga",   a + longWide.substr(0, 243) + ".tga",
      f + hidden + ".tga", a + hidden + ".tga", f + "Logo_11.tga", a + "Logo_11.tga", f + "Sky_12.tga",
      a + "Sky_12.tga",    f + std::string(242, 'L') + "_13.tga", a + std::string(240, 'L') + "_13.tga",
      f + ".tga",          a + ".tga",          f + "..tga",       a + "..tga"};
  std::vector<std::string> files;
  for (const refhost::SavedFile& save : scene.saves) {
    files.push_back(save.file);
    EXPECT_TRUE(save.written) << save.file << ": " << save.error;
  }
  EXPECT_EQ(files, expectedFiles);
  const std::vector<std::string> expectedSurfaces = {
      "Logo.old", "Logo.new", "v1.2",      "v1.2_3",    "Sky.",   "Sky",         "sky",         "A_Sky", longAscii,
      longWide,   hidden,     "Logo.old_11", "Sky_12", longAscii + "_13", "", ".."};
  std::vector<std::string> surfaces;
  for (const refhost::Surface& surface : scene.surfaces) surfaces.push_back(surface.name);
  EXPECT_EQ(surfaces, expectedSurfaces);

  ASSERT_EQ(scene.layers.size(), layerNames.size());
  for (size_t i = 0; i < scene.layers.size(); ++i) {
    const refhost::MeshLayer& mesh = scene.layers[i];
    const refhost::Surface* surface = kavri_test::SurfaceOf(scene, mesh);
    ASSERT_NE(surface, nullptr) << i;
    const refhost::ListImage* colour = kavri_test::TextureImage(scene, *surface, "BaseColor");
    const refhost::ListImage* alpha = kavri_test::TextureImage(scene, *surface, "Transparency");
    ASSERT_TRUE(colour != nullptr && alpha != nullptr) << i;
    EXPECT_NE(colour, alpha) << i;
    const auto v = static_cast<uint8_t>(i);
    const std::vector<uint8_t> colours = colour->Rgba(), alphas = alpha->Rgba();
    for (size_t p = 0; p < 6; ++p) {
      const uint8_t* rgba = &colours[4 * p];
      EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 3), (std::vector<uint8_t>{static_cast<uint8_t>(10 + 15 * v),
                                                                             static_cast<uint8_t>(200 - 9 * v),
                                                                             static_cast<uint8_t>(7 * v)}))
          << "layer " << i << " colour";
      EXPECT_EQ(alphas[4 * p], v) << "layer " << i << " alpha holds 255 - alpha";
    }
  }
}

}  // namespace
