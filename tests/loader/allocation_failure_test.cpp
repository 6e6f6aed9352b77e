// A whole import with one allocation of the plug-in failing, each in turn: the
// reader's blocks and the plug-in's own memory (names, tables) alike. Nothing
// may escape the import, the host's account stays clean, and every layer is
// either made whole with its own pixels or not made at all.
//
// This program replaces the global operator new to fail the chosen allocation;
// the reference host's own allocations (inside its services) never fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "loader/activation.h"
#include "loader/import_driver.h"
#include "loader/import_settings.h"
#include "loader/service_cache.h"
#include "psd/document_info.h"
#include "psd/native_file.h"
#include "refhost/guard.h"
#include "refhost/reference_host.h"
#include "tests/support/import_fixtures.h"
#include "tests/support/inside_folder.h"
#include "tools/text.h"

namespace {

// Allocations of the plug-in counted from 0 while armed; the one at failAt fails.
struct FailureSchedule {
  bool armed = false;
  long counted = 0;
  long failAt = -1;
  bool failed = false;

  bool FailNow() {
    if (!armed || refhost::HostCallDepth() != 0) return false;
    if (counted++ != failAt) return false;
    failed = true;
    return true;
  }
};

FailureSchedule gSchedule;

// The reader's allocator under the same schedule.
class ScheduledAllocator final : public psd::Allocator {
 public:
  long live = 0;

 private:
  void* AllocateBlockImpl(uint64_t size, uint64_t alignment) override {
    if (gSchedule.FailNow()) return nullptr;
    void* block = inner_.AllocateBlock(size, alignment);
    if (block != nullptr) ++live;
    return block;
  }
  void ReleaseBlockImpl(void* block) override {
    if (block != nullptr) --live;
    inner_.ReleaseBlock(block);
  }
  psd::MallocAllocator inner_;
};

}  // namespace

// These pair malloc with free; the compiler cannot see that pairing through
// the replaced operators and would warn at their inlined uses.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (gSchedule.FailNow()) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (gSchedule.FailNow()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

refhost::ReferenceHost* gHost = nullptr;
void* Lookup(const char* name, int) { return gHost->Lookup(name); }

struct Outcome {
  bool escaped = false;  // an exception left ImportLayers
  bool started = false;  // ImportLayers' result
  bool failed = false;   // the scheduled allocation was reached
};

// Layers of 12 x 8 pixels with transparency, each with pixels of its own.
std::vector<kavri_test::PixelLayer> Layers() {
  std::vector<kavri_test::PixelLayer> layers;
  for (int i = 0; i < 3; ++i) {
    kavri_test::PixelLayer layer;
    layer.name = i == 1 ? "Sky" : "sky";  // names that collide on the way
    layer.right = 12;
    layer.bottom = 8;
    layer.ids = {-1, 0, 1, 2};
    layer.planes = {kavri_test::Plane(12, 8, [i](int x, int y) { return x == 0 && y == 0 ? 0 : 200 + i; }),
                    kavri_test::Filled(12, 8, static_cast<uint8_t>(40 * i + 20)),
                    kavri_test::Plane(12, 8, [i](int x, int y) { return x + 12 * y + i; }),
                    kavri_test::Filled(12, 8, static_cast<uint8_t>(90 - i))};
    layers.push_back(layer);
  }
  return layers;
}

Outcome ImportWithFailure(const std::string& path, int32_t importType, long failAt, refhost::ReferenceHost& host,
                          ScheduledAllocator& allocator) {
  Outcome outcome;
  ObjectImportRecord* record = host.BeginRequest(path);
  gHost = &host;
  kavri::gServices = {};
  kavri::AcquireCachedServices(Lookup);
  kavri::gServices.textureFunctions =
      static_cast<TextureService*>(Lookup(HostServiceName(ServiceTextureFunctions, HostRelease2020), 0));
  psd::MallocAllocator documentAllocator;
  psd::NativeFile file(&documentAllocator);
  EXPECT_TRUE(file.OpenForRead(kavri_tools::WidePath(path).c_str()));
  psd::DocumentInfo* document = psd::ReadDocumentInfo(&file, &documentAllocator);
  kavri::ImportSettings settings{};
  kavri::PrepareDefaultSettings(path.c_str(), settings);
  settings.importType = importType;
  gSchedule = {true, 0, failAt, false};
  try {
    outcome.started = kavri::ImportLayers(document, &allocator, &file, record, settings);
  } catch (...) {
    outcome.escaped = true;
  }
  outcome.failed = gSchedule.failed;
  gSchedule = {};
  psd::ReleaseDocumentInfo(document, &documentAllocator);
  file.Close();
  host.EndRequest();
  return outcome;
}

TEST(AllocationFailure, EveryFailedAllocationEndsItsLayerOrTheImportCleanly) {
  const std::vector<kavri_test::PixelLayer> layers = Layers();
  for (int32_t importType : {kavri::ImportSphere, kavri::ImportFlat, kavri::ImportDenseMesh}) {
    long runs = 0;
    for (long failAt = 0;; ++failAt) {
      SCOPED_TRACE("import type " + std::to_string(importType) + ", allocation " + std::to_string(failAt) + " fails");
      const std::string folder = kavri_test::FreshScratchFolder("allocation-failure");
      const std::string path = kavri_test::WriteScratchFile("allocation-failure/doc.psd",
                                                            kavri_test::PixelDocument(12, 8, layers));
      refhost::ReferenceHost host(kavri_test::Strict());
      ScheduledAllocator allocator;
      testing::internal::CaptureStdout();
      const Outcome outcome = ImportWithFailure(path, importType, failAt, host, allocator);
      const std::string output = testing::internal::GetCapturedStdout();
      ++runs;
      EXPECT_FALSE(outcome.escaped);
      EXPECT_EQ(allocator.live, 0) << "reader blocks left";
      const refhost::Scene& scene = host.scene();
      kavri_test::ExpectCleanAccount(scene);
      for (const refhost::SavedFile& saved : scene.saves)
        EXPECT_TRUE(kavri_test::InsideFolder(std::filesystem::path(folder).parent_path(), saved.file)) << saved.file;
      if (outcome.failed) {
        EXPECT_NE(output.find("***"), std::string::npos) << "a failure says so";
      }
      if (!outcome.started) {
        EXPECT_TRUE(scene.layers.empty());
      }

      // Every layer made is whole and shows its own pixels.
      for (const refhost::MeshLayer& mesh : scene.layers) {
        const size_t index = mesh.index;
        ASSERT_LT(index, layers.size());
        const size_t points = importType == kavri::ImportSphere ? 169 : importType == kavri::ImportFlat ? 4 : 5;
        EXPECT_EQ(mesh.points.size(), points) << "layer " << index;
        const refhost::Surface* surface = kavri_test::SurfaceOf(scene, mesh);
        ASSERT_NE(surface, nullptr) << "layer " << index;
        const refhost::ListImage* colour = kavri_test::TextureImage(scene, *surface, "BaseColor");
        const refhost::ListImage* alpha = kavri_test::TextureImage(scene, *surface, "Transparency");
        ASSERT_TRUE(colour != nullptr && alpha != nullptr) << "layer " << index;
        const kavri_test::PixelLayer& source = layers[index];
        const std::vector<uint8_t> colours = colour->Rgba(), alphas = alpha->Rgba();
        for (size_t p = 0; p < 96; ++p) {
          const uint8_t a = source.planes[0][p];
          for (size_t c = 0; c < 3; ++c)
            ASSERT_EQ(colours[4 * p + c], static_cast<uint8_t>(source.planes[c + 1][p] * (a / 255.0)))
                << "layer " << index << " pixel " << p;
          ASSERT_EQ(alphas[4 * p], 255 - a) << "layer " << index << " pixel " << p;
        }
      }
      if (!outcome.failed) {
        // Nothing failed: the allocations are all counted, and the import was whole.
        EXPECT_EQ(scene.layers.size(), layers.size());
        break;
      }
    }
    EXPECT_GT(runs, 20) << "the import allocates";
  }
}

// An exception from inside the import (here a host callback of this test,
// which no real host throws across) is the last resort's: the request is
// declined with the exception's message, nothing escapes to the host, and the
// object is not finished as if whole.
TEST(LastResort, AnExceptionInsideTheImportDeclinesWithItsMessage) {
  kavri_test::FreshScratchFolder("last-resort");
  const std::string path = kavri_test::WriteScratchFile("last-resort/doc.psd", kavri_test::PixelDocument(12, 8, Layers()));
  refhost::ReferenceHost host(kavri_test::Strict());
  ObjectImportRecord* record = host.BeginRequest(path);
  record->BeginLayer = [](void*, uint32_t, const char*) { throw std::runtime_error("planted failure"); };
  gHost = &host;
  kavri::gServices = {};
  testing::internal::CaptureStdout();
  int returned = -1;
  bool escaped = false;
  try {
    returned = kavri::ActivateLoader(0, Lookup, record, nullptr);
  } catch (...) {
    escaped = true;
  }
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(escaped);
  EXPECT_EQ(returned, 0);
  EXPECT_EQ(record->result, ResultDeclined);
  EXPECT_NE(output.find("\n***ERROR*** [PSD] The import failed unexpectedly: planted failure"), std::string::npos) << output;
  EXPECT_FALSE(host.scene().finished);
  host.EndRequest();
}

}  // namespace
