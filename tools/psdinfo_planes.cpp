/*
 * Writes each decoded plane of a PSD document as a raw sample file in a folder, with an index.json
 * that lists them. PlaneFolderProblem runs first and checks that the folder can be created and
 * written to. WritePlaneFiles then reopens the document and reads its header. It decodes the
 * layers one at a time, then the merged image, and hands each plane to Writer. Writer writes the
 * bytes and keeps one JSON entry per file, and those entries become the planes array of
 * index.json. The reader's standard output during decoding is captured and goes to standard error
 * when the function returns.
 */
#include "tools/psdinfo_planes.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "psd/psd.h"
#include "tools/psdinfo_support.h"
#include "tools/stdout_capture.h"
#include "tools/text.h"

namespace kavri_tools {

namespace {

using json = nlohmann::ordered_json;

struct Size {
  uint32_t width, height;
};

// The sides are subtracted in 64 bits, so extreme coordinates cannot overflow, and an inverted or
// empty side becomes 0. For example, left 10 and right 4 give width 0.
Size SizeOf(int32_t top, int32_t left, int32_t bottom, int32_t right) {
  const int64_t w = int64_t{right} - left, h = int64_t{bottom} - top;
  return {w > 0 ? static_cast<uint32_t>(w) : 0u, h > 0 ? static_cast<uint32_t>(h) : 0u};
}

// The folder named on the command line, converted as the file's name is.
std::filesystem::path FolderPath(const std::string& folder) {
#if defined(_WIN32)
  return std::filesystem::path(WidePath(folder));
#else
  return std::filesystem::path(folder);
#endif
}

class Writer {
 public:
  Writer(const std::filesystem::path& folder, uint32_t depth) : folder_(folder), depth_(depth) {}

  // The byte count is width times height times depth over 8. For example, 3 x 2 at 16 bits gives
  // 12 bytes. A zero-sized plane still creates an empty file and an entry.
  bool Write(const std::string& name, const void* plane, Size size, json extra) {
    const uint64_t bytes = uint64_t{size.width} * size.height * depth_ / 8;
    std::ofstream out(folder_ / name, std::ios::binary);
    if (bytes > 0) out.write(static_cast<const char*>(plane), static_cast<std::streamsize>(bytes));
    // A failed open or write returns false before any entry is added, so the index lists only the
    // files that were written.
    if (!out) return false;
    extra["file"] = name;
    extra["width"] = size.width;
    extra["height"] = size.height;
    // Null when the depth is not a whole number of bytes.
    extra["bytes_per_sample"] = depth_ % 8 == 0 ? json(depth_ / 8) : json(nullptr);
    extra["byte_length"] = bytes;
    entries_.push_back(std::move(extra));
    return true;
  }
  json& Entries() { return entries_; }

 private:
  std::filesystem::path folder_;
  uint32_t depth_;
  json entries_ = json::array();
};

}  // namespace

// Returns an empty string when the folder can be used. The index.json probe opens in append mode,
// so an existing index keeps its contents, and a probe this call created is removed.
std::string PlaneFolderProblem(const std::string& folder) {
  const std::filesystem::path folderPath = FolderPath(folder);
  std::error_code error;
  std::filesystem::create_directories(folderPath, error);
  if (error) return "cannot create " + folder + ": " + error.message();
  const std::filesystem::path probe = folderPath / "index.json";
  const bool existed = std::filesystem::exists(probe, error);
  {
    std::ofstream out(probe, std::ios::app);
    if (!out) return "cannot write to " + folder;
  }
  if (!existed) std::filesystem::remove(probe, error);
  return std::string();
}

// Reopens the file on its own instead of reusing Run's inspection. It returns false with a reason
// when the folder, the file, the header or any plane write fails.
bool WritePlaneFiles(const std::string& path, const std::string& folder, std::string* reason) {
  const std::filesystem::path folderPath = FolderPath(folder);
  std::error_code error;
  std::filesystem::create_directories(folderPath, error);
  if (error) {
    *reason = "cannot create " + folder + ": " + error.message();
    return false;
  }
  // The reader's lines about this file went into the report already; those of
  // decoding its planes say why a plane is missing, apart from the report.
  StdoutCapture capture;
  // Its destructor runs on every return after this point, the early ones included, so the captured
  // decoding lines always reach standard error.
  struct ToStandardError {
    StdoutCapture& capture;
    ~ToStandardError() {
      for (const std::string& line : SplitDiagnostics(capture.Finish())) std::fprintf(stderr, "%s\n", line.c_str());
    }
  } toStandardError{capture};
  psd::MallocAllocator allocator;
  psd::NativeFile file(&allocator);
  if (!file.OpenForRead(WidePath(path).c_str())) {
    *reason = "cannot open " + path;
    return false;
  }
  psd::DocumentInfo* document = psd::ReadDocumentInfo(&file, &allocator);
  if (document == nullptr) {
    file.Close();
    *reason = path + " is not a PSD document the reader takes";
    return false;
  }
  Writer writer(folderPath, document->depth);
  bool ok = true;
  psd::LayerMaskSection* section =
      document->layerMaskExtent.length != 0 ? psd::LoadLayerMaskSection(document, &file, &allocator) : nullptr;
  if (section != nullptr && section->layerRecords != nullptr) {
    for (uint32_t i = 0; i < section->layerRecordCount; ++i) {
      psd::LayerRecord& layer = section->layerRecords[i];
      // The hand-over renames mask channels; remember where each plane came from.
      std::vector<int16_t> ids;
      for (uint32_t c = 0; c < layer.channelRecordCount; ++c) ids.push_back(layer.channelRecords[c].id);
      bool hasRealMask = false;
      // Checked on the channel ids as recorded before LoadLayerChannels runs.
      for (int16_t id : ids) hasRealMask = hasRealMask || id == -3;
      psd::LoadLayerChannels(document, &file, &allocator, &layer);
      const Size layerSize = SizeOf(layer.top, layer.left, layer.bottom, layer.right);
      const std::string prefix = "layer" + std::to_string(i);
      for (uint32_t c = 0; c < layer.channelRecordCount; ++c) {
        psd::ChannelRecord& channel = layer.channelRecords[c];
        if (channel.plane == nullptr) continue;
        Size size = layerSize;
        // A mask channel left in place (no mask to go to) has an empty rectangle.
        if (channel.id == -2 || channel.id == -3) size = {0, 0};
        // `ok &&` short-circuits. After the first failed write, later planes are still decoded,
        // but none is written.
        ok = ok && writer.Write(prefix + "_ch" + std::to_string(channel.id) + ".raw", channel.plane, size,
                                {{"kind", "channel"}, {"layer", i}, {"channel", channel.id}, {"index", c}});
      }
      if (layer.vectorMask != nullptr && layer.vectorMask->plane != nullptr) {
        const psd::MaskRecord& m = *layer.vectorMask;
        ok = ok && writer.Write(prefix + "_mask-2.raw", m.plane, SizeOf(m.top, m.left, m.bottom, m.right),
                                {{"kind", "mask"}, {"layer", i}, {"channel", -2}, {"mask", "vector_mask"}});
      }
      if (layer.layerMask != nullptr && layer.layerMask->plane != nullptr) {
        const psd::MaskRecord& m = *layer.layerMask;
        // The layer mask is filed as -3 when the record had a -3 channel, and as -2 otherwise.
        const int id = hasRealMask ? -3 : -2;
        ok = ok && writer.Write(prefix + "_mask" + std::to_string(id) + ".raw", m.plane,
                                SizeOf(m.top, m.left, m.bottom, m.right),
                                {{"kind", "mask"}, {"layer", i}, {"channel", id}, {"mask", "layer_mask"}});
      }
      // Layer by layer: the planes go back before the next layer is decoded.
      psd::ReleaseLayerPlanes(layer, &allocator);
    }
  }
  if (section != nullptr) psd::ReleaseLayerMaskSection(section, &allocator);

  // The merged image is loaded only after the layer section has been released.
  psd::MergedImage* merged = psd::LoadMergedImage(document, &file, &allocator);
  if (merged != nullptr) {
    for (uint32_t k = 0; k < merged->channelCount; ++k) {
      if (merged->planes[k] == nullptr) continue;
      ok = ok && writer.Write("merged_ch" + std::to_string(k) + ".raw", merged->planes[k],
                              {merged->width, merged->height}, {{"kind", "merged"}, {"channel", k}});
    }
    psd::ReleaseMergedImage(merged, &allocator);
  }

  json index;
  index["file"] = path;
  index["width"] = document->width;
  index["height"] = document->height;
  index["depth"] = document->depth;
  index["planes"] = std::move(writer.Entries());
  // index.json is written even when a plane write failed. It then lists only the files written,
  // and the function returns false.
  std::ofstream out(folderPath / "index.json");
  out << index.dump(1) << "\n";
  ok = ok && static_cast<bool>(out);
  psd::ReleaseDocumentInfo(document, &allocator);
  file.Close();
  if (!ok) *reason = "cannot write the plane files to " + folder;
  return ok;
}

}  // namespace kavri_tools
