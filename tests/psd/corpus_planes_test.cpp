// Every layer channel of the corpus, decoded by LoadLayerChannels, has the
// SHA-256 that the manifest records from an independent decoder. The layer
// records are built from the manifest here, so this holds the channel readers
// to the references whatever the layer parser does.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "psd/layer_channels.h"
#include "psd/layer_mask_section.h"
#include "psd/native_file.h"
#include "tests/support/sha256.h"
#include "tests/support/test_files.h"
#include "tools/text.h"

namespace {

using nlohmann::json;

// Copies a manifest mask's rectangle, stored as top, left, bottom, right, and its default color
// into a zeroed MaskRecord; every other field keeps its zero value, so the plane pointer starts
// null and is filled only by LoadLayerChannels.
psd::MaskRecord MaskFrom(const json& mask) {
  psd::MaskRecord record{};
  record.top = mask["rect"][0];
  record.left = mask["rect"][1];
  record.bottom = mask["rect"][2];
  record.right = mask["rect"][3];
  record.defaultColor = mask["default_color"];
  return record;
}

// Each layer record is built straight from the manifest, not parsed, so a channel-reader mismatch
// shows here even when the layer parser is wrong.
TEST(CorpusPlanes, EveryChannelMatchesTheManifest) {
  std::ifstream in(kavri_test::CorpusFolder() + "manifest.json");
  ASSERT_TRUE(in) << "no corpus at " << kavri_test::CorpusFolder();
  const json manifest = json::parse(in);
  int compared = 0;
  for (const json& entry : manifest["files"]) {
    // A file whose manifest has no layer list, or a null one, has no references to compare and is
    // skipped.
    if (!entry.contains("layers") || entry["layers"].is_null()) continue;
    const uint32_t depth = entry["header"]["depth"];
    // Only depths 8, 16 and 32 are checked; any other depth is skipped before the file is opened.
    if (depth != 8 && depth != 16 && depth != 32) continue;
    const std::string name = entry["file"];
    psd::MallocAllocator allocator;
    psd::NativeFile file(&allocator);
    ASSERT_TRUE(file.OpenForRead(kavri_tools::WidePath(kavri_test::CorpusFolder() + name).c_str())) << name;
    // Only the depth is set; every other header field stays zero, so the decoded planes rest on
    // the depth, the layer rectangle and the channel records alone.
    psd::DocumentInfo document{};
    document.depth = depth;
    for (const json& layerEntry : entry["layers"]) {
      psd::LayerRecord layer{};
      layer.top = layerEntry["rect"][0];
      layer.left = layerEntry["rect"][1];
      layer.bottom = layerEntry["rect"][2];
      layer.right = layerEntry["rect"][3];
      // The mask records live for this layer's iteration only; the layer points at one only when
      // the manifest has that mask, so a null manifest entry leaves the layer's pointer null.
      psd::MaskRecord layerMask{}, vectorMask{};
      if (!layerEntry["layer_mask"].is_null()) {
        layerMask = MaskFrom(layerEntry["layer_mask"]);
        layer.layerMask = &layerMask;
      }
      if (!layerEntry["vector_mask"].is_null()) {
        vectorMask = MaskFrom(layerEntry["vector_mask"]);
        layer.vectorMask = &vectorMask;
      }
      std::vector<psd::ChannelRecord> channels;
      for (const json& c : layerEntry["channels"]) {
        channels.push_back({c["data_offset"].get<uint64_t>(), c["stored_length"].get<uint32_t>(), nullptr,
                            c["id"].get<int16_t>(), false});
      }
      layer.channelRecords = channels.data();
      layer.channelRecordCount = static_cast<uint32_t>(channels.size());
      // The decoder's diagnostics are captured and dropped; a wrong plane still shows through its
      // hash.
      testing::internal::CaptureStdout();
      psd::LoadLayerChannels(&document, &file, &allocator, &layer);
      testing::internal::GetCapturedStdout();

      const json& channelEntries = layerEntry["channels"];
      for (size_t j = 0; j < channelEntries.size(); ++j) {
        const json& c = channelEntries[j];
        // A channel without a reference hash is not compared, but its plane is still released
        // below.
        if (c["sha256"].is_null()) continue;
        const std::string where = name + " layer " + std::to_string(layerEntry["index"].get<int>()) + " channel " +
                                  std::to_string(c["id"].get<int>());
        const std::string rect = c["plane_rect"];
        // The plane_rect value chooses where the plane landed: mask channels are read from the
        // mask records, all others from the channel record at the same index j, which lines up
        // because `channels` was filled in manifest order.
        const void* plane = rect == "vector_mask" ? vectorMask.plane
                            : rect == "layer_mask" ? layerMask.plane
                                                   : channels[j].plane;
        // ASSERT ends the whole test at the first channel that produced no plane.
        ASSERT_NE(plane, nullptr) << where;
        // The hash covers byte_length bytes as the manifest gives them, not a size worked out from
        // the rectangle.
        EXPECT_EQ(kavri_test::Sha256Hex(plane, c["byte_length"].get<size_t>()), c["sha256"].get<std::string>())
            << where;
        ++compared;
      }
      // Every plane is released, hashed or not; a mask the layer lacks still has a null plane
      // here, which ReleaseBlock ignores, as the allocator test shows.
      for (psd::ChannelRecord& c : channels) allocator.ReleaseBlock(c.plane);
      allocator.ReleaseBlock(layerMask.plane);
      allocator.ReleaseBlock(vectorMask.plane);
    }
    file.Close();
  }
  // Keeps the test from passing when the manifest filters out every channel.
  EXPECT_GT(compared, 0);
  std::printf("%d corpus planes match their references\n", compared);
}

// The same references through the whole reader: header, layer records, then
// LoadLayerChannels layer by layer.
TEST(CorpusPlanes, ThroughTheLayerParser) {
  std::ifstream in(kavri_test::CorpusFolder() + "manifest.json");
  ASSERT_TRUE(in) << "no corpus at " << kavri_test::CorpusFolder();
  const json manifest = json::parse(in);
  int compared = 0;
  for (const json& entry : manifest["files"]) {
    // An empty layer list is skipped here too, since there is nothing to look up in the parsed
    // section.
    if (!entry.contains("layers") || entry["layers"].is_null() || entry["layers"].empty()) continue;
    const std::string name = entry["file"];
    psd::MallocAllocator allocator;
    psd::NativeFile file(&allocator);
    ASSERT_TRUE(file.OpenForRead(kavri_tools::WidePath(kavri_test::CorpusFolder() + name).c_str())) << name;
    testing::internal::CaptureStdout();
    // Standard output stays captured for the whole file; a null document or section means no
    // comparisons for that file rather than a failure.
    psd::DocumentInfo* document = psd::ReadDocumentInfo(&file, &allocator);
    psd::LayerMaskSection* section =
        document != nullptr ? psd::LoadLayerMaskSection(document, &file, &allocator) : nullptr;
    if (section != nullptr) {
      for (const json& layerEntry : entry["layers"]) {
        const uint32_t index = layerEntry["index"];
        // A manifest layer past the parser's count is skipped rather than indexed out of range.
        if (index >= section->layerRecordCount) continue;
        psd::LayerRecord& layer = section->layerRecords[index];
        psd::LoadLayerChannels(document, &file, &allocator, &layer);
        const json& channels = layerEntry["channels"];
        // Index j pairs manifest and parsed channels only when the counts agree, so a layer whose
        // counts differ is left uncompared.
        if (channels.size() != layer.channelRecordCount) continue;
        for (size_t j = 0; j < channels.size(); ++j) {
          const json& c = channels[j];
          if (c["sha256"].is_null()) continue;
          const std::string rect = c["plane_rect"];
          const psd::MaskRecord* mask = rect == "vector_mask" ? layer.vectorMask
                                        : rect == "layer_mask" ? layer.layerMask
                                                               : nullptr;
          // "layer" reads the parsed channel record; the two mask values read the parser's mask
          // record; any other value, or a missing mask, gives null and is reported as a failure.
          const void* plane = rect == "layer" ? layer.channelRecords[j].plane : mask != nullptr ? mask->plane : nullptr;
          if (plane == nullptr) {
            ADD_FAILURE() << name << " layer " << index << " channel " << j << ": no plane";
            continue;
          }
          EXPECT_EQ(kavri_test::Sha256Hex(plane, c["byte_length"].get<size_t>()), c["sha256"].get<std::string>())
              << name << " layer " << index << " channel " << j;
          ++compared;
        }
      }
      psd::ReleaseLayerMaskSection(section, &allocator);
    }
    testing::internal::GetCapturedStdout();
    psd::ReleaseDocumentInfo(document, &allocator);
    file.Close();
  }
  // A floor of 601 comparisons keeps the test from passing when the parser declines much of the
  // corpus.
  EXPECT_GT(compared, 600);
}

}  // namespace
