/*
 * Loads the plug-in module built for each of three host releases and drives its import activation
 * through the reference host. The tests check which file names are declined before any service is
 * looked up, which services the first and later activations look up and in what order, and the
 * exact stdout text for bad names, missing files, bad headers and corrupt resources. They also
 * check the fixed layout of the module's descriptor. SetUp loads a fresh module for each test and
 * TearDown unloads it, and Settings puts the parameter's release into strict host settings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refhost/plugin_module.h"
#include "refhost/reference_host.h"
#include "tests/support/host_account.h"
#include "tests/support/psd_bytes.h"
#include "tests/support/test_files.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

struct Release {
  HostRelease release;
  const char* label;
  // What the module looks up on its first activation, in order, written out
  // here rather than taken from the table the plug-in uses.
  std::vector<std::string> firstLookups;
};

// Each list has fourteen names in lookup order, with the item info service twice, so both repeats
// and order are compared. The releases differ only in the version numbers. "Host Display Info" and
// "System ID" carry no version in any release, and 11.6 asks for 2015's surface, image list,
// message, utility, panel and texture versions but older camera, item, viewport and scene info.
const Release k2015{HostRelease2015, "2015",
                    {"Surface Functions 4", "LW Image List 6", "Info Messages 3", "Image Utility 4",
                     "LW Camera Info 9", "LW Item Info 8", "LW Interface Info 7", "LW Item Info 8",
                     "LW Viewport Info 7", "LW Scene Info 10", "Host Display Info", "LWPanelServices 2", "System ID",
                     "Texture Functions 4"}};
const Release k2020{HostRelease2020, "2020",
                    {"Surface Functions 6", "LW Image List 9", "Info Messages 4", "Image Utility 6",
                     "LW Camera Info 10", "LW Item Info 9", "LW Interface Info 8", "LW Item Info 9",
                     "LW Viewport Info 9", "LW Scene Info 12", "Host Display Info", "LWPanelServices 3", "System ID",
                     "Texture Functions 6"}};
const Release k11_6{HostRelease11_6, "11.6",
                    {"Surface Functions 4", "LW Image List 6", "Info Messages 3", "Image Utility 4",
                     "LW Camera Info 8", "LW Item Info 7", "LW Interface Info 7", "LW Item Info 7",
                     "LW Viewport Info 6", "LW Scene Info 9", "Host Display Info", "LWPanelServices 2", "System ID",
                     "Texture Functions 4"}};

// The minimal documents of these tests have no layer and mask section.
constexpr const char* kNoLayerSection = "\n***ERROR*** [PSD] Document does not contain a layer mask section.";
// A header alone holds no merged image either.
constexpr const char* kNoMergedImage = "\n***ERROR*** [PSD] The merged image could not be decoded; it is not imported.";

// Lets gtest print a parameter by its label instead of the struct's raw bytes.
void PrintTo(const Release& release, std::ostream* os) { *os << release.label; }

class Activation : public testing::TestWithParam<Release> {
 protected:
  void SetUp() override {
    // The label picks the module file, so each release loads its own build from the program's
    // folder.
    const std::string path = kavri_test::ProgramFolder() + refhost::ModuleFileName(GetParam().label);
    std::string error;
    ASSERT_TRUE(refhost::LoadPluginModule(path, module_, error)) << error;
  }
  void TearDown() override { refhost::UnloadPluginModule(module_); }

  refhost::HostSettings Settings() const {
    refhost::HostSettings settings = kavri_test::Strict();
    settings.release = GetParam().release;
    return settings;
  }

  // Service names depend on the release, so withheld names are taken for the release under test.
  std::string Name(HostService service) const { return HostServiceName(service, GetParam().release); }

  std::vector<std::string> Names(const refhost::ReferenceHost& host) const {
    std::vector<std::string> names;
    for (const auto& lookup : host.lookups()) names.push_back(lookup.name);
    return names;
  }

  refhost::PluginModule module_;
};

TEST_P(Activation, DeclinesNamesThatAreNotPsdNamesBeforeAnything) {
  // These names are declined with no output and no lookups at all, which shows the name check
  // comes before any service is asked for; the same names include a bare ".psd", the wrong case, a
  // trailing extension, no dot and the empty name.
  for (const char* name : {".psd", "x.PSD", "picture.psd.txt", "psd", ""}) {
    refhost::ReferenceHost host(Settings());
    CaptureStdout();
    EXPECT_EQ(host.ImportFile(module_, name), ResultDeclined) << name;
    EXPECT_EQ(GetCapturedStdout(), "") << name;
    EXPECT_TRUE(host.lookups().empty()) << name;
    EXPECT_FALSE(host.objectFinished());
  }
}

TEST_P(Activation, LooksUpTheReleasesServicesAndLoadsAValidFile) {
  const std::string path = kavri_test::WriteScratchFile("valid.psd", kavri_test::MinimalPsd());
  refhost::ReferenceHost host(Settings());
  CaptureStdout();
  EXPECT_EQ(host.ImportFile(module_, path), ResultLoaded);
  // A header-only document still loads, with two error lines, each beginning with a newline.
  EXPECT_EQ(GetCapturedStdout(), std::string(kNoLayerSection) + kNoMergedImage);
  EXPECT_TRUE(host.objectFinished());
  EXPECT_EQ(Names(host), GetParam().firstLookups);

  // A second request asks only for "System ID" and the texture service again.
  refhost::ReferenceHost second(Settings());
  EXPECT_EQ(second.ImportFile(module_, path), ResultLoaded);
  // The second host uses the same loaded module, and only "System ID" and the last
  // first-activation service, texture functions, are looked up again.
  EXPECT_EQ(Names(second), (std::vector<std::string>{"System ID", GetParam().firstLookups.back()}));
}

TEST_P(Activation, TheDescriptorHasItsFixedWordsAndOneObjectLoader) {
  // The first sixteen bytes are read as 32-bit words, and the same descriptor is read as pointers
  // for slot 2, a startup function expected to return 4, and slot 4, the server list.
  const auto* words = reinterpret_cast<const uint32_t*>(module_.descriptor);
  EXPECT_EQ(words[0], 0x04121994u);
  EXPECT_EQ(words[1], 3u);
  EXPECT_EQ(words[2], 0x300u);
  EXPECT_EQ(words[3], 0u);
  const auto* pointers = reinterpret_cast<void* const*>(module_.descriptor);
  auto startup = reinterpret_cast<int (*)()>(pointers[2]);
  EXPECT_EQ(startup(), 4);
  const auto* servers = static_cast<void* const*>(pointers[4]);
  // The list holds a class name, a server name and a non-null entry, then nulls from index 3
  // through 7.
  EXPECT_STREQ(static_cast<const char*>(servers[0]), "ObjectLoader");
  EXPECT_STREQ(static_cast<const char*>(servers[1]), "kavri_Quor");
  EXPECT_NE(servers[2], nullptr);
  EXPECT_EQ(servers[3], nullptr);
  for (int field = 4; field < 8; ++field) EXPECT_EQ(servers[field], nullptr) << "the list ends with four nulls";
}

TEST_P(Activation, ShortestPsdNameIsAcceptedAndAMissingFileDeclined) {
  refhost::ReferenceHost host(Settings());
  CaptureStdout();
  // "a.psd" passes the name check, so services are looked up, and then the open fails with the
  // NativeFile message and a decline.
  EXPECT_EQ(host.ImportFile(module_, "a.psd"), ResultDeclined);
  EXPECT_EQ(GetCapturedStdout(), "\n***ERROR*** [NativeFile] Cannot obtain handle for file \"a.psd\".");
  EXPECT_FALSE(host.lookups().empty());
}

TEST_P(Activation, AFileNameThatDoesNotConvertIsDeclinedWithAMessage) {
  // Not a multibyte sequence of the "C" locale the tests run in.
  refhost::ReferenceHost host(Settings());
  CaptureStdout();
  // The bytes E9 FF form no valid multibyte sequence in the "C" locale, so conversion to a wide
  // path fails before any open.
  EXPECT_EQ(host.ImportFile(module_, "caf\xE9\xFF.psd"), ResultDeclined);
  const std::string output = GetCapturedStdout();
#if defined(_WIN32)
  // The Windows run time takes every byte as a character: the name converts and the file is not there.
  EXPECT_EQ(output, "\n***ERROR*** [NativeFile] Cannot obtain handle for file \"caf\xE9\xFF.psd\".");
#else
  EXPECT_EQ(output, "\n***ERROR*** [NativeFile] Cannot convert the file name to a wide path in the current locale.");
#endif
  EXPECT_FALSE(host.objectFinished());
}

TEST_P(Activation, DeclinesOutsideTheLoaderComponentWithoutOpening) {
  // Each of these ids has a nonzero top four bits. They are declined right after "System ID", the
  // last lookup, and print nothing, though opening the missing folder's file would have printed an
  // error.
  for (uint32_t systemId : {0x10000000u, 0x80000001u, 0xF0000000u}) {
    refhost::HostSettings settings = Settings();
    settings.systemId = systemId;
    refhost::ReferenceHost host(settings);
    CaptureStdout();
    EXPECT_EQ(host.ImportFile(module_, "no-such-folder/picture.psd"), ResultDeclined);
    EXPECT_EQ(GetCapturedStdout(), "");  // the file was never opened
    const std::vector<std::string> names = Names(host);
    EXPECT_EQ(names.back(), "System ID");
  }
  // Component 0 with other bits set works.
  refhost::HostSettings settings = Settings();
  // Here the top four bits are clear and all the others are set, and the file loads.
  settings.systemId = 0x0FFFFFFF;
  refhost::ReferenceHost host(settings);
  const std::string path = kavri_test::WriteScratchFile("component.psd", kavri_test::MinimalPsd());
  EXPECT_EQ(host.ImportFile(module_, path), ResultLoaded);
}

TEST_P(Activation, AMissingServiceDeclinesAndIsAskedForAgainNextTime) {
  const std::string path = kavri_test::WriteScratchFile("services.psd", kavri_test::MinimalPsd());
  for (HostService withheld : {ServiceViewportInfo, ServicePanelServices, ServiceTextureFunctions}) {
    // The module is reloaded for each withheld service, so nothing carries over from the previous
    // round; SetUp is called directly to do this.
    refhost::UnloadPluginModule(module_);
    SetUp();
    refhost::HostSettings settings = Settings();
    settings.withheldServices.insert(Name(withheld));
    refhost::ReferenceHost host(settings);
    CaptureStdout();
    EXPECT_EQ(host.ImportFile(module_, path), ResultDeclined) << Name(withheld);
    EXPECT_EQ(GetCapturedStdout(), "");
    refhost::ReferenceHost later(Settings());
    // On the same module, a host that withholds nothing loads the file, and its lookups include
    // the withheld name again.
    EXPECT_EQ(later.ImportFile(module_, path), ResultLoaded) << Name(withheld);
    const std::vector<std::string> names = Names(later);
    EXPECT_NE(std::find(names.begin(), names.end(), Name(withheld)), names.end()) << Name(withheld);
  }
}

TEST_P(Activation, DeclinesAFileWithABadHeader) {
  std::vector<uint8_t> bytes = kavri_test::MinimalPsd();
  // Only the first byte of the signature is changed.
  bytes[0] = 'X';
  const std::string path = kavri_test::WriteScratchFile("bad-signature.psd", bytes);
  refhost::ReferenceHost host(Settings());
  CaptureStdout();
  EXPECT_EQ(host.ImportFile(module_, path), ResultDeclined);
  EXPECT_EQ(GetCapturedStdout(),
            "\n***ERROR*** [PsdExtract] File seems to be corrupt, signature does not match \"8BPS\".");
  EXPECT_FALSE(host.objectFinished());
}

TEST_P(Activation, ReadsTheImageResourcesAndGoesOnWhenTheyAreCorrupt) {
  // A 12-byte resources section whose one block has a wrong signature.
  kavri_test::ByteWriter w = kavri_test::PsdHeader(4, 2);
  // This writes a zero colour-mode length, then a 12-byte resources section: the "8BIX" signature,
  // a 2-byte id, 2 zero bytes and a zero 4-byte size. A trailing zero length follows where the
  // layer and mask section would start.
  w.U32(0).U32(12).Text("8BIX").U16(1057).U16(0).U32(0).U32(0);
  const std::string path = kavri_test::WriteScratchFile("corrupt-resources.psd", w.bytes);
  refhost::ReferenceHost host(Settings());
  CaptureStdout();
  EXPECT_EQ(host.ImportFile(module_, path), ResultLoaded);
  // The resources error is printed first, and loading still goes on to the other two messages.
  EXPECT_EQ(GetCapturedStdout(),
            "\n***ERROR*** [ImageResources] Image resources section seems to be corrupt, signature does not match "
            "\"8BIM\"." +
                std::string(kNoLayerSection) + kNoMergedImage);
  EXPECT_TRUE(host.objectFinished());
}

INSTANTIATE_TEST_SUITE_P(Releases, Activation,
                         testing::Values(k2015, k2020, k11_6),
                         [](const testing::TestParamInfo<Release>& info) {
                           // The 11.6 label has a dot, which gtest does not allow in parameter
                           // names, so "11_6" is used in its place.
                           return std::string("release_") + (info.param.release == HostRelease11_6 ? "11_6" : info.param.label);
                         });

}  // namespace
