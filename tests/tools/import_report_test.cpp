// kavri-import's account of an import, layer by layer: a layer whose image the
// host could not save or load back is there, and said to be without it; a
// layer without a mesh says why, and one that damage kept out is lost; every
// line is UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/import_fixtures.h"
#include "loader/host/exchanged_names.h"
#include "tools/import_report.h"
#include "tools/stdout_capture.h"

namespace {

kavri_test::PixelLayer Layer(const std::string& name) {
  kavri_test::PixelLayer layer;
  layer.name = name;
  layer.right = 4;
  layer.bottom = 4;
  layer.ids = {-1, 0, 1, 2};
  layer.planes = {kavri_test::Filled(4, 4, 255), kavri_test::Filled(4, 4, 9), kavri_test::Filled(4, 4, 8),
                  kavri_test::Filled(4, 4, 7)};
  return layer;
}

// The report of a whole import of the file at path through a host of settings.
kavri_import::ImportReport ReportOfImport(const std::string& path, const refhost::HostSettings& settings) {
  kavri_test::ModuleFixture module(HostRelease2020);
  refhost::ReferenceHost host(settings);
  {
    kavri_tools::StdoutCapture quiet(kavri_tools::StdoutCapture::Into::NullDevice);  // the reader's lines
    EXPECT_EQ(host.ImportFile(module.module(), path), ResultLoaded);
  }
  return kavri_import::BuildImportReport(path, host.scene());
}

TEST(ImportReport, ALayerWhoseImageWasLostIsIncompleteAndSoIsTheImport) {
  kavri_test::ModuleFixture module(HostRelease2020);
  using kavri_import::Outcome;
  const struct {
    const char* name;
    std::set<size_t> failedSaves, failedLoads;
    std::vector<Outcome> outcomes;
    std::vector<std::string> reasons;  // per layer
  } cases[] = {
      {"whole", {}, {}, {Outcome::Imported, Outcome::Imported, Outcome::Imported}, {"", "", ""}},
      // Saves: colour and alpha of each layer in turn; the third is layer 1's colour.
      {"save", {2}, {}, {Outcome::Imported, Outcome::WithoutImage, Outcome::Imported},
       {"", "its image was not saved", ""}},
      {"load", {}, {5}, {Outcome::Imported, Outcome::Imported, Outcome::WithoutImage},
       {"", "", "its image could not be loaded back"}},
  };
  for (const auto& c : cases) {
    refhost::HostSettings settings = kavri_test::Strict();
    settings.failedSaves = c.failedSaves;
    settings.failedLoads = c.failedLoads;
    const std::string folder = kavri_test::FreshScratchFolder(std::string("report-") + c.name);
    const std::string path = kavri_test::WriteScratchFile(std::string("report-") + c.name + "/doc.psd",
                                                          kavri_test::PixelDocument(4, 4, {Layer("a"), Layer("b"), Layer("c")}));
    refhost::ReferenceHost host(settings);
    {
      kavri_tools::StdoutCapture quiet(kavri_tools::StdoutCapture::Into::NullDevice);  // the reader's lines
      ASSERT_EQ(host.ImportFile(module.module(), path), ResultLoaded) << c.name;
    }
    const kavri_import::ImportReport report = kavri_import::BuildImportReport(path, host.scene());
    ASSERT_EQ(report.layers.size(), 3u) << c.name;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(report.layers[i].outcome, c.outcomes[i]) << c.name << " " << i;
      EXPECT_EQ(report.layers[i].reason, c.reasons[i]) << c.name << " " << i;
      EXPECT_EQ(report.layers[i].polygons, 144u) << c.name << " " << i;
    }
    const size_t lost = c.failedSaves.size() + c.failedLoads.size();
    EXPECT_EQ(report.imported, 3u - lost) << c.name;
    EXPECT_EQ(report.withoutImage, lost) << c.name;
    EXPECT_EQ(kavri_import::Incomplete(report), lost > 0) << c.name;
    EXPECT_EQ(report.imagesFailed, c.failedSaves.size()) << c.name;
    // The layer's line names the host's reason; its own problem line is not repeated.
    if (!c.failedSaves.empty()) {
      EXPECT_EQ(report.layers[1].error, "not enough memory to save the image");
      EXPECT_TRUE(kavri_import::UntoldProblems(host.scene()).empty());
    }
  }
}

// A layer whose image the host could not make (memory ran out in NewImage, for
// its colour or its alpha image) is missing, says why, and makes the import
// incomplete; so does any host call memory failed.
TEST(ImportReport, ALayerWhoseImageTheHostCouldNotMakeIsMissingAndTheImportIncomplete) {
  kavri_test::ModuleFixture module(HostRelease2020);
  // NewImage calls: colour and alpha of each layer in turn.
  for (size_t failed : {size_t{2}, size_t{3}}) {
    refhost::HostSettings settings = kavri_test::Strict();
    settings.failedNewImages = {failed};
    const std::string folder = kavri_test::FreshScratchFolder("report-newimage");
    const std::string path = kavri_test::WriteScratchFile(
        "report-newimage/doc.psd", kavri_test::PixelDocument(4, 4, {Layer("a"), Layer("b"), Layer("c")}));
    refhost::ReferenceHost host(settings);
    {
      kavri_tools::StdoutCapture quiet(kavri_tools::StdoutCapture::Into::NullDevice);
      ASSERT_EQ(host.ImportFile(module.module(), path), ResultLoaded);
    }
    const kavri_import::ImportReport report = kavri_import::BuildImportReport(path, host.scene());
    ASSERT_EQ(report.layers.size(), 3u);
    EXPECT_EQ(report.layers[0].outcome, kavri_import::Outcome::Imported);
    EXPECT_EQ(report.layers[1].outcome, kavri_import::Outcome::Lost);
    EXPECT_EQ(report.layers[1].lostTo, kavri_import::LostTo::Host);
    EXPECT_EQ(report.layers[1].reason, "not imported: the host could not make its image (not enough memory)");
    EXPECT_EQ(report.layers[2].outcome, kavri_import::Outcome::Imported) << report.layers[2].reason;
    EXPECT_EQ(report.lostToHost, 1u);
    EXPECT_TRUE(kavri_import::Incomplete(report));
  }
  // Whole: nothing missing.
  const std::string path = kavri_test::WriteScratchFile("report-newimage/doc.psd",
                                                        kavri_test::PixelDocument(4, 4, {Layer("a"), Layer("b")}));
  refhost::ReferenceHost host(kavri_test::Strict());
  {
    kavri_tools::StdoutCapture quiet(kavri_tools::StdoutCapture::Into::NullDevice);
    ASSERT_EQ(host.ImportFile(module.module(), path), ResultLoaded);
  }
  EXPECT_FALSE(kavri_import::Incomplete(kavri_import::BuildImportReport(path, host.scene())));
}

// A layer whose channel data the file cut short builds nothing: it is lost to
// damage, the report says why in the plug-in's words, and the import is
// incomplete; so is one whose records end before its channel data.
TEST(ImportReport, ALayerWhoseChannelsCouldNotBeDecodedIsLostToDamage) {
  const std::string folder = kavri_test::FreshScratchFolder("report-cut");
  const std::string path = kavri_test::WriteScratchFile(
      "report-cut/cut.psd", kavri_test::ReadWholeFile(kavri_test::CorpusFolder() + "derived__2layers_cut5000.psd"));
  const kavri_import::ImportReport report = ReportOfImport(path, kavri_test::Strict());
  ASSERT_EQ(report.layers.size(), 2u);
  EXPECT_EQ(report.layers[0].outcome, kavri_import::Outcome::Imported);
  EXPECT_EQ(report.layers[1].outcome, kavri_import::Outcome::Lost);
  EXPECT_EQ(report.layers[1].reason, "no mesh built: a channel could not be decoded");
  EXPECT_EQ(report.lostToDamage, 1u);
  EXPECT_TRUE(kavri_import::Incomplete(report));

  const std::string records = kavri_test::WriteScratchFile(
      "report-cut/records.psd", kavri_test::ReadWholeFile(kavri_test::CorpusFolder() + "derived__2layers_cut200.psd"));
  const kavri_import::ImportReport early = ReportOfImport(records, kavri_test::Strict());
  ASSERT_EQ(early.layers.size(), 1u);
  EXPECT_EQ(early.layers[0].outcome, kavri_import::Outcome::Lost);
  EXPECT_EQ(early.lostToDamage, 1u);
}

// A DenseMesh keeps the grid points (every 4 pixels) where the layer shows
// something: the report tells a layer that shows nothing from one whose
// visible pixels the grid misses.
TEST(ImportReport, ADenseMeshLayerThatKeepsNoPolygonSaysWhy) {
  auto layer = [](const std::string& name, auto visible) {
    kavri_test::PixelLayer l = Layer(name);
    l.right = l.bottom = 16;
    l.planes = {kavri_test::Plane(16, 16, [&](int x, int y) { return visible(x, y) ? 255 : 0; }),
                kavri_test::Filled(16, 16, 9), kavri_test::Filled(16, 16, 8), kavri_test::Filled(16, 16, 7)};
    return l;
  };
  const std::vector<kavri_test::PixelLayer> layers = {
      layer("clear", [](int, int) { return false; }),
      layer("between", [](int x, int y) { return x % 4 == 2 || y % 4 == 2; }),
      layer("apart", [](int x, int y) { return (x == 0 && y == 0) || (x == 8 && y == 8); }),
      layer("cells", [](int x, int y) { return x <= 4 && y <= 4; }),
  };
  kavri_test::FreshScratchFolder("report-dense");
  const std::string path =
      kavri_test::WriteScratchFile("report-dense/doc.psd", kavri_test::PixelDocument(16, 16, layers));
  refhost::HostSettings settings = kavri_test::Strict();
  settings.panel.values = {{"Import Type", "DenseMesh"}};
  const kavri_import::ImportReport report = ReportOfImport(path, settings);
  ASSERT_EQ(report.layers.size(), 4u);
  EXPECT_EQ(report.layers[0].reason, "no mesh built: fully transparent");
  EXPECT_EQ(report.layers[1].reason, "no mesh built: no grid point is visible");
  EXPECT_EQ(report.layers[2].reason, "no mesh built: no grid cell has three visible corners");
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(report.layers[i].outcome, kavri_import::Outcome::Skipped) << i;
  EXPECT_EQ(report.layers[3].outcome, kavri_import::Outcome::Imported) << report.layers[3].reason;
  EXPECT_FALSE(kavri_import::Incomplete(report));
}

// Every line the report writes is UTF-8: a name stored in a legacy code page
// shows its bytes as Windows-1252, with the unicode name beside it where that
// says more.
TEST(ImportReport, NamesInALegacyCodePageAreShownAsUtf8) {
  const std::string path = kavri_test::CorpusFolder() + "edt__UnicodeNames__UnicodeLayerNames.psd";
  refhost::HostSettings settings = kavri_test::Strict();
  settings.panel.values = {{"Save Dir", kavri_test::FreshScratchFolder("report-legacy")}};
  const kavri_import::ImportReport report = ReportOfImport(path, settings);
  ASSERT_EQ(report.layers.size(), 5u);
  // Stored as Latin-1 "UnicodeNameäää", which its unicode name repeats.
  EXPECT_EQ(report.layers[0].name, "UnicodeName\xE4\xE4\xE4");
  EXPECT_FALSE(kavri_import::UnicodeNameSaysMore(report.layers[0]));
  EXPECT_EQ(report.layers[1].unicodeName.rfind("äüöUnicodeNameOverflowPascalString---", 0), 0u);

  testing::internal::CaptureStderr();
  kavri_import::PrintImportReport(report);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("layer 0 \"UnicodeNameäää\": imported"), std::string::npos) << printed;
  EXPECT_NE(printed.find("layer 3 \"??????psd ??????\" (请问可以修改psd 的画板尺寸吗): skipped (empty rectangle)"),
            std::string::npos)
      << printed;
  EXPECT_TRUE(KavriIsUtf8(printed.data(), printed.size()));
}

}  // namespace
