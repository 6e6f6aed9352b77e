#include "tools/import_report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "loader/host/host_types.h"
#include "loader/host/vocabulary.h"
#include "loader/layer_eligibility.h"
#include "psd/psd.h"
#include "refhost/host_files.h"
#include "tools/stdout_capture.h"
#include "tools/text.h"

namespace kavri_import {

namespace {

struct RecordFacts {
  std::string name;
  std::string unicodeName;
  int64_t width = 0, height = 0;
  const char* skipReason = nullptr;    // from the plug-in's eligibility rules; static text
  const char* decodeReason = nullptr;  // likewise, once its channels are loaded (layers without a mesh only)
  bool decoded = false;                // its channels were loaded again here
  bool decodeOutOfMemory = false;      // they could not be, for want of memory
};

// The C heap through the reader's allocator, counting the blocks it could not
// give: a channel that did not load for want of memory is no damage of the file.
class CountingAllocator final : public psd::Allocator {
 public:
  uint64_t failures = 0;

 private:
  void* AllocateBlockImpl(uint64_t size, uint64_t alignment) override {
    void* block = inner_.AllocateBlock(size, alignment);
    if (block == nullptr) ++failures;
    return block;
  }
  void ReleaseBlockImpl(void* block) override { inner_.ReleaseBlock(block); }
  psd::MallocAllocator inner_;
};

struct DocumentFacts {
  bool read = false;
  const char* documentReason = nullptr;
  int32_t colorMode = -1, depth = 0;
  int64_t width = 0, height = 0;
  std::vector<RecordFacts> records;
  RecordFacts merged;  // without records: the merged image, decoded again when it built no mesh
};

// Decodes the merged image of a document without layers as the plug-in does,
// to learn whether damage is why it built nothing.
void DecodeMergedImageAgain(const psd::DocumentInfo& document, psd::File& file, CountingAllocator& allocator,
                            bool firstAlphaIsTransparency, RecordFacts& merged) {
  const uint64_t failuresBefore = allocator.failures;
  psd::MergedImage* image = psd::LoadMergedImage(&document, &file, &allocator);
  merged.decoded = true;
  if (image == nullptr) {
    merged.decodeReason = kavri::kChannelNotDecoded;
  } else {
    psd::LayerRecord layer;
    std::memset(&layer, 0, sizeof layer);
    psd::ChannelRecord channels[5] = {};
    layer.channelRecords = channels;
    layer.channelRecordCount = kavri::MergedImageChannels(document, *image, firstAlphaIsTransparency, channels);
    merged.decodeReason = kavri::LoadedLayerSkipReason(document, layer);
    psd::ReleaseMergedImage(image, &allocator);
  }
  merged.decodeOutOfMemory = allocator.failures != failuresBefore;
}

// withMesh: the records that built a mesh; the channels of the others are
// decoded again to learn whether that is why they built none.
DocumentFacts ReadDocumentFacts(const std::string& fileName, const std::set<uint32_t>& withMesh) {
  DocumentFacts facts;
  const std::wstring wide = kavri_tools::WidePath(fileName);
  if (wide.empty()) return facts;

  // The reader's diagnostics about this file were already printed once, during the import.
  kavri_tools::StdoutCapture quiet(kavri_tools::StdoutCapture::Into::NullDevice);
  CountingAllocator allocator;
  psd::NativeFile file(&allocator);
  if (!file.OpenForRead(wide.c_str())) return facts;
  psd::DocumentInfo* document = psd::ReadDocumentInfo(&file, &allocator);
  if (document != nullptr) {
    facts.read = true;
    facts.documentReason = kavri::DocumentSkipReason(*document);
    facts.colorMode = document->colorMode;
    facts.depth = document->depth;
    facts.width = document->width;
    facts.height = document->height;
    psd::LayerMaskSection* section = psd::LoadLayerMaskSection(document, &file, &allocator);
    if (section != nullptr && section->layerRecords != nullptr) {
      for (uint32_t i = 0; i < section->layerRecordCount; ++i) {
        psd::LayerRecord& layer = section->layerRecords[i];
        RecordFacts record;
        record.name = layer.name.c_str();
        record.unicodeName = kavri_tools::Utf16ToUtf8(layer.unicodeName);
        record.width = int64_t{layer.right} - layer.left;
        record.height = int64_t{layer.bottom} - layer.top;
        record.skipReason = kavri::LayerSkipReason(*document, layer);
        if (record.skipReason == nullptr && withMesh.count(i) == 0) {
          const uint64_t failuresBefore = allocator.failures;
          psd::LoadLayerChannels(document, &file, &allocator, &layer);
          record.decodeReason = kavri::LoadedLayerSkipReason(*document, layer);
          record.decoded = true;
          record.decodeOutOfMemory = allocator.failures != failuresBefore;
          psd::ReleaseLayerPlanes(layer, &allocator);
        }
        facts.records.push_back(std::move(record));
      }
    }
    if (facts.records.empty() && facts.documentReason == nullptr && withMesh.count(0) == 0)
      DecodeMergedImageAgain(*document, file, allocator, section != nullptr && section->firstAlphaIsTransparency,
                             facts.merged);
    if (section != nullptr) psd::ReleaseLayerMaskSection(section, &allocator);
    psd::ReleaseDocumentInfo(document, &allocator);
  }
  file.Close();
  return facts;
}

// The import type the panel ended with; -1 if unknown.
int32_t ImportTypeOf(const refhost::Scene& scene) {
  for (const auto& panel : scene.panels)
    for (const auto& control : panel->controls)
      if (control->label == KAVRI_PANEL_LABEL_IMPORT_TYPE && control->value.kind == refhost::ControlValue::Integer)
        return control->value.integer;
  return -1;
}

std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The layer's alpha image as the host loaded it back, or null without one.
const refhost::ListImage* LoadedAlphaImage(const refhost::Scene& scene, const refhost::MeshLayer& mesh) {
  if (mesh.imageGroup == 0) return nullptr;
  for (const refhost::SavedFile& saved : scene.saves) {
    if (saved.group != mesh.imageGroup || scene.images[saved.image].type != KAVRI_IMAGE_TYPE_GREY) continue;
    for (const refhost::ImageLoad& load : scene.loads)
      if (load.group == mesh.imageGroup && load.file == saved.file && load.listImage >= 0)
        return &scene.listImages[static_cast<size_t>(load.listImage)];
  }
  return nullptr;
}

// Whether any pixel of the alpha image (255 − alpha) shows something.
bool AnyPixelVisible(const refhost::ListImage& alpha) {
  for (int32_t y = 0; y < alpha.height; ++y)
    for (int32_t x = 0; x < alpha.width; ++x)
      if (alpha.Rgba(x, y)[0] < 255) return true;
  return false;
}

// Whether an eligible layer without a mesh lacks one for no reason of its own.
bool MissingForMemory(const RecordFacts& record, int32_t importType) {
  return record.decoded && record.decodeReason == nullptr && record.width > 0 && record.height > 0 &&
         kavri::GeometrySkipReason(importType, record.width, record.height) == nullptr;
}

// Why an eligible layer ended with no polygons.
std::string NoMeshDetail(const refhost::Scene& scene, const RecordFacts& record, const refhost::MeshLayer* mesh,
                         int32_t importType) {
  if (record.width <= 0 || record.height <= 0) return "no mesh built: empty rectangle";
  if (mesh != nullptr) {
    // A DenseMesh keeps the grid points whose pixel shows something; a layer
    // whose visible pixels all lie between them keeps none.
    const refhost::ListImage* alpha = LoadedAlphaImage(scene, *mesh);
    if (importType == kavri::ImportDenseMesh && (alpha == nullptr || AnyPixelVisible(*alpha))) {
      return mesh->points.empty() ? "no mesh built: no grid point is visible"
                                  : "no mesh built: no grid cell has three visible corners";
    }
    return "no mesh built: fully transparent";
  }
  if (const char* reason = kavri::GeometrySkipReason(importType, record.width, record.height))
    return std::string("no mesh built: ") + reason;
  return "no mesh built";
}

// Why the images made for a mesh layer did not reach it (with the host's
// reason for a save), or false when they did.
bool LostImage(const refhost::Scene& scene, const refhost::MeshLayer& mesh, std::string& reason, std::string& error) {
  if (mesh.imageGroup == 0) return false;
  for (const refhost::SavedFile& saved : scene.saves) {
    if (saved.group == mesh.imageGroup && !saved.written) {
      reason = "its image was not saved";
      error = saved.error;
      return true;
    }
  }
  for (const refhost::ImageLoad& load : scene.loads) {
    if (load.group == mesh.imageGroup && load.listImage < 0) {
      reason = "its image could not be loaded back";
      return true;
    }
  }
  return false;
}

// The image files the host wrote for a mesh layer, colour first.
std::vector<std::string> WrittenFiles(const refhost::Scene& scene, const refhost::MeshLayer& mesh) {
  std::vector<std::string> files;
  if (mesh.imageGroup == 0) return files;
  for (const refhost::SavedFile& saved : scene.saves)
    if (saved.group == mesh.imageGroup && saved.written) files.push_back(saved.file);
  return files;
}

// Whether a skip reason is damage of the file (not the plug-in's rules).
bool DamageReason(const char* reason) {
  return reason != nullptr && std::strcmp(reason, kavri::kNoChannelData) == 0;
}

// The images the plug-in asked the host for, one attempt per layer: a colour
// image (RGBA) and the grey images asked for after it.
struct ImageAttempt {
  int32_t width = 0, height = 0;
  refhost::ImageGroup group = 0;  // the group its colour image began; 0 when the host made none
  bool refused = false;  // the host made not all of them
  bool outOfMemory = false;
  bool smaller = false;  // the host made one smaller than asked
};

std::vector<ImageAttempt> ImageAttempts(const refhost::Scene& scene) {
  std::vector<ImageAttempt> attempts;
  refhost::ImageGroup groups = 0;
  for (const refhost::ImageRequest& request : scene.imageRequests) {
    if (request.type == KAVRI_IMAGE_TYPE_RGBA || attempts.empty()) {
      ImageAttempt attempt;
      attempt.width = request.width;
      attempt.height = request.height;
      if (request.type == KAVRI_IMAGE_TYPE_RGBA && request.image >= 0) attempt.group = ++groups;
      attempts.push_back(attempt);
    }
    ImageAttempt& attempt = attempts.back();
    attempt.refused = attempt.refused || request.image < 0;
    attempt.outOfMemory = attempt.outOfMemory || request.outOfMemory;
    if (request.image >= 0) {
      const refhost::WorkImage& made = scene.images[static_cast<size_t>(request.image)];
      attempt.smaller = attempt.smaller || made.width < request.width || made.height < request.height;
    }
  }
  return attempts;
}

// The panel's Subdivisions answer, where the plug-in took less; else 0.
int32_t ReducedSubdivisions(const refhost::Scene& scene) {
  for (const auto& panel : scene.panels)
    for (const auto& control : panel->controls)
      if (control->label == KAVRI_PANEL_LABEL_SUBDIVISIONS && control->value.kind == refhost::ControlValue::Integer &&
          control->value.integer > kavri::kMaxSubdivisions)
        return control->value.integer;
  return 0;
}

// Empty for a file in the current folder.
std::string FolderOf(const std::string& file) {
  const size_t separator = file.find_last_of(KAVRI_FOLDER_SEPARATORS);
  return separator == std::string::npos ? std::string() : file.substr(0, separator + 1);
}

}  // namespace

ImportReport BuildImportReport(const std::string& fileName, const refhost::Scene& scene) {
  ImportReport report;
  std::map<uint32_t, const refhost::MeshLayer*> meshes;
  std::set<uint32_t> withMesh;
  for (const refhost::MeshLayer& mesh : scene.layers) {
    meshes.emplace(mesh.index, &mesh);
    withMesh.insert(mesh.index);
  }
  const DocumentFacts facts = ReadDocumentFacts(fileName, withMesh);
  report.documentRead = facts.read;
  report.documentReason = facts.documentReason;
  report.colorMode = facts.colorMode;
  report.depth = facts.depth;
  report.width = facts.width;
  report.height = facts.height;
  auto meshOf = [&meshes](uint32_t index) -> const refhost::MeshLayer* {
    const auto found = meshes.find(index);
    return found != meshes.end() ? found->second : nullptr;
  };
  const int32_t importType = ImportTypeOf(scene);
  // The plug-in asks for each eligible layer's images in record order: the
  // attempts are matched to the layers in that order, a layer with a mesh by
  // its images, a layer without one by the next attempt of its size.
  const std::vector<ImageAttempt> attempts = ImageAttempts(scene);
  size_t nextAttempt = 0;

  auto outcome = [&](uint32_t index, const RecordFacts& record, const char* skipReason) {
    LayerOutcome layer;
    layer.index = index;
    layer.name = record.name;
    layer.unicodeName = record.unicodeName;
    const refhost::MeshLayer* mesh = meshOf(index);
    const ImageAttempt* attempt = nullptr;
    if (skipReason == nullptr && mesh != nullptr && mesh->imageGroup != 0) {
      while (nextAttempt < attempts.size() && attempts[nextAttempt].group != mesh->imageGroup) ++nextAttempt;
      if (nextAttempt < attempts.size()) attempt = &attempts[nextAttempt++];
    } else if (skipReason == nullptr && mesh == nullptr && nextAttempt < attempts.size() &&
               attempts[nextAttempt].width == record.width && attempts[nextAttempt].height == record.height &&
               record.decodeReason == nullptr) {
      attempt = &attempts[nextAttempt++];
    }
    auto lose = [&layer](LostTo cause, std::string reason) {
      layer.outcome = Outcome::Lost;
      layer.lostTo = cause;
      layer.reason = std::move(reason);
    };
    if (skipReason != nullptr) {
      layer.reason = skipReason;
      // The file ends or is damaged before the layer's pixels.
      if (DamageReason(skipReason)) lose(LostTo::Damage, skipReason);
    } else if (mesh == nullptr && attempt != nullptr && attempt->refused) {
      lose(LostTo::Host, attempt->outOfMemory ? "not imported: the host could not make its image (not enough memory)"
                                              : "not imported: the host could not make its image");
    } else if (mesh == nullptr && attempt != nullptr && attempt->smaller) {
      lose(LostTo::Host, "not imported: the host made its image smaller than asked");
    } else if (mesh == nullptr && (record.decodeOutOfMemory || MissingForMemory(record, importType))) {
      // A layer the plug-in imports whose channels decode, with no reason of
      // its own to build nothing: only memory leaves it out.
      lose(LostTo::Memory, "not imported: not enough memory");
    } else if (mesh != nullptr && !mesh->polygons.empty()) {
      layer.outcome = Outcome::Imported;
      layer.points = mesh->points.size();
      layer.polygons = mesh->polygons.size();
      layer.files = WrittenFiles(scene, *mesh);
      if (LostImage(scene, *mesh, layer.reason, layer.error)) layer.outcome = Outcome::WithoutImage;
    } else if (mesh == nullptr && record.decodeReason != nullptr) {
      lose(LostTo::Damage, std::string("no mesh built: ") + record.decodeReason);
    } else {
      layer.reason = NoMeshDetail(scene, record, mesh, importType);
    }
    return layer;
  };

  if (facts.read && facts.records.empty()) {
    // The merged image stands in as one layer named after the file.
    RecordFacts merged = facts.merged;
    const refhost::MeshLayer* mesh = meshOf(0);
    if (mesh != nullptr) {
      merged.name = mesh->name;
    } else {
      const std::string last = fileName.substr(FolderOf(fileName).size());
      merged.name = last.size() >= 4 ? last.substr(0, last.size() - 4) : std::string();
    }
    merged.width = facts.width;
    merged.height = facts.height;
    LayerOutcome layer = outcome(0, merged, facts.documentReason);
    layer.mergedImage = true;
    report.layers.push_back(std::move(layer));
  } else {
    for (size_t i = 0; i < facts.records.size(); ++i)
      report.layers.push_back(outcome(static_cast<uint32_t>(i), facts.records[i], facts.records[i].skipReason));
  }
  for (const LayerOutcome& layer : report.layers) {
    switch (layer.outcome) {
      case Outcome::Imported: ++report.imported; break;
      case Outcome::Skipped: ++report.skipped; break;
      case Outcome::WithoutImage: ++report.withoutImage; break;
      case Outcome::Lost:
        ++(layer.lostTo == LostTo::Damage ? report.lostToDamage
           : layer.lostTo == LostTo::Memory ? report.lostToMemory
                                            : report.lostToHost);
        break;
    }
  }
  report.hostOutOfMemory = scene.outOfMemory > 0;
  report.subdivisionsAsked = importType == kavri::ImportSphere ? ReducedSubdivisions(scene) : 0;

  for (const refhost::SavedFile& saved : scene.saves) {
    if (!saved.written) {
      if (report.imagesFailed++ == 0) {
        report.imageError = saved.error;
        report.imageErrorFolder = FolderOf(saved.file);
      }
      continue;
    }
    ++report.imagesWritten;
    const std::string folder = FolderOf(saved.file);
    if (std::find(report.imageFolders.begin(), report.imageFolders.end(), folder) == report.imageFolders.end())
      report.imageFolders.push_back(folder);
  }
  return report;
}

const char* OutcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::Imported: return "imported";
    case Outcome::Skipped: return "skipped";
    case Outcome::Lost: return "lost";
    case Outcome::WithoutImage: return "incomplete";
  }
  return "?";
}

bool UnicodeNameSaysMore(const LayerOutcome& layer) {
  return !layer.unicodeName.empty() &&
         layer.unicodeName != kavri_tools::NameText(layer.name.data(), layer.name.size());
}

std::vector<std::string> UntoldProblems(const refhost::Scene& scene) {
  // The host words its problems "Operation \"file\": why" (refhost/images.cpp).
  std::set<std::string> told;
  for (const refhost::SavedFile& saved : scene.saves)
    if (!saved.written) told.insert("LoadImageFile \"" + saved.file + "\":");
  std::vector<std::string> untold;
  for (const std::string& problem : scene.problems) {
    if (problem.rfind("SaveImageAs \"", 0) == 0) continue;
    const size_t end = problem.find("\":");
    if (end != std::string::npos && told.count(problem.substr(0, end + 2)) != 0) continue;
    untold.push_back(problem);
  }
  return untold;
}

void PrintImportReport(const ImportReport& report) {
  for (const LayerOutcome& layer : report.layers) {
    // The plug-in names files and meshes after the record's name; the unicode
    // name, where it says more, is what the user knows the layer by.
    const std::string also = UnicodeNameSaysMore(layer) ? " (" + kavri_tools::Printable(layer.unicodeName) + ")"
                             : layer.mergedImage        ? std::string(" (merged image)")
                                                        : std::string();
    std::string detail = layer.reason;
    if (!layer.error.empty()) detail += ": " + kavri_tools::Printable(layer.error);
    if (layer.outcome == Outcome::Imported || layer.outcome == Outcome::WithoutImage)
      detail += (detail.empty() ? "" : "; ") + Plural(layer.points, "point", "points") + ", " +
                Plural(layer.polygons, "polygon", "polygons");
    std::fprintf(stderr, "kavri-import: layer %u \"%s\"%s: %s (%s)\n", layer.index,
                 kavri_tools::Printable(layer.name).c_str(), also.c_str(), OutcomeWord(layer.outcome), detail.c_str());
  }
  if (report.subdivisionsAsked > 0)
    std::fprintf(stderr, "kavri-import: notice: subdivisions %d reduced to %d, the most the plug-in makes\n",
                 static_cast<int>(report.subdivisionsAsked), static_cast<int>(kavri::kMaxSubdivisions));
  std::string summary = std::to_string(report.imported) + " imported, " + std::to_string(report.skipped) + " skipped";
  if (report.withoutImage > 0) summary += ", " + std::to_string(report.withoutImage) + " incomplete";
  if (Lost(report) > 0) summary += ", " + std::to_string(Lost(report)) + " lost";
  std::fprintf(stderr, "kavri-import: %s\n", summary.c_str());
  if (report.hostOutOfMemory)
    std::fprintf(stderr, "kavri-import: the host ran out of memory during the import: it is incomplete\n");
  if (report.imagesWritten > 0) {
    std::string folders;
    for (const std::string& folder : report.imageFolders)
      folders += (folders.empty() ? "" : ", ") + (folder.empty() ? std::string("the current folder") : folder);
    std::fprintf(stderr, "kavri-import: images: %s written to %s\n",
                 Plural(report.imagesWritten, "file", "files").c_str(), kavri_tools::Printable(folders).c_str());
  } else if (report.imagesFailed == 0) {
    std::fprintf(stderr, "kavri-import: images: none written\n");
  }
  if (report.imagesFailed == 0) return;
  const size_t attempted = report.imagesWritten + report.imagesFailed;
  const std::string folder =
      report.imageErrorFolder.empty() ? "the current folder" : kavri_tools::Printable(report.imageErrorFolder);
  if (report.imageError == refhost::kNoSpaceLeft)
    std::fprintf(stderr, "kavri-import: %s: %zu of %zu images written; free space where %s is and import again\n",
                 refhost::kNoSpaceLeft, report.imagesWritten, attempted, folder.c_str());
  else
    std::fprintf(stderr, "kavri-import: images: %zu of %zu could not be written to %s: %s\n", report.imagesFailed,
                 attempted, folder.c_str(), kavri_tools::Printable(report.imageError).c_str());
}

}  // namespace kavri_import
