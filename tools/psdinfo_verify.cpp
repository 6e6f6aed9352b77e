/*
 * Checks a document by decoding every channel the way the loader does for an import, and explains
 * for each channel whether it decoded whole and, if not, why. VerifyDocument reads the header and
 * layer records, prepares one Part per layer plus one for the merged image with a ChannelCheck per
 * channel, then decodes layer by layer and the merged image last. While that happens,
 * ChannelDecoded stores each outcome and marks where in the captured standard output that
 * channel's text ends. Afterwards the captured text is cut at those marks and given to channels,
 * parts or the file, Judge sets each channel's status, and the result is printed as text or JSON
 * with an exit code.
 */
#include "tools/psdinfo_verify.h"

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>
#if defined(KAVRI_USE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include "psd/file_cursor.h"
#include "psd/psd.h"
#include "tools/psdinfo_support.h"
#include "tools/stdout_capture.h"
#include "tools/text.h"

namespace kavri_tools {

namespace {

using json = nlohmann::ordered_json;

// Both libraries compute the standard CRC-32 from a starting value of 0, so the checksums agree
// whichever one is built in.
uint32_t Crc32(const void* bytes, uint64_t count) {
#if defined(KAVRI_USE_LIBDEFLATE)
  return libdeflate_crc32(0, bytes, static_cast<size_t>(count));
#else
  return static_cast<uint32_t>(crc32(0, static_cast<const Bytef*>(bytes), static_cast<uInt>(count)));
#endif
}

// Complete: decoded whole from stored data; Empty: whole, with a zero-byte plane; Filled: whole
// from a record that stores only its code. Damaged and NotDecoded count against the document.
enum class Status { Complete, Empty, Filled, Damaged, NotDecoded };

const char* StatusName(Status status) {
  switch (status) {
    case Status::Complete: return "complete";
    case Status::Empty: return "empty";
    case Status::Filled: return "filled";
    case Status::Damaged: return "damaged";
    case Status::NotDecoded: return "not decoded";
  }
  return "?";
}

struct ChannelCheck {
  int16_t id = 0;           // layer channels; the merged image's are numbered from 0
  int code = -1;            // compression code; -1 where the file does not hold it
  uint32_t dataLength = 0;  // layer channels: as stored, code included
  uint64_t dataOffset = 0;
  bool maskless = false;    // a mask channel whose layer has no mask to give it a rectangle
  bool decoded = false;     // the loader told of it
  psd::DecodeOutcome outcome;
  bool hasPlane = false;
  // Computed only when Observation::checksums is set (JSON output); it stays 0 otherwise, and the
  // text report never shows it.
  uint32_t crc32 = 0;
  Status status = Status::NotDecoded;
  std::vector<std::string> problems;
  std::vector<std::string> diagnostics;  // the reader's lines while it was read
};

// A layer or the merged image.
struct Part {
  std::string label;  // as printed: layer 3 "name", merged image
  bool isLayer = true;
  int index = -1;
  std::string name;
  int code = -1;  // the merged image's compression code
  std::vector<ChannelCheck> channels;
  std::vector<std::string> diagnostics;  // the reader's lines outside its channels
  // Needs every channel to be Complete, Empty or Filled with no reader lines of its own, and the
  // part itself to have none; a part without channels is complete unless the reader printed
  // something for it.
  bool Complete() const {
    for (const ChannelCheck& c : channels)
      if (c.status == Status::Damaged || c.status == Status::NotDecoded || !c.diagnostics.empty()) return false;
    return diagnostics.empty();
  }
};

// Where captured text ends and whose it is: a part's channel, a part (channel
// -1) or the file (part -1).
struct Segment {
  // Offset in the captured text where this segment ends; the previous segment's end (or 0) is
  // where it begins, so segments must be pushed in capture order.
  uint64_t end;
  int part;
  int channel;
};

// Context the loader hands back to ChannelDecoded through the observer's void pointer; it must
// live until the load call it is given to returns.
struct Observation {
  StdoutCapture* capture;
  std::vector<Segment>* segments;
  Part* part;
  int partIndex;
  bool checksums;
};

// Called by the loader for each channel it reports, with the channel's index within the part;
// indices beyond the prepared checks are ignored. The mark pushed here closes the text printed
// while this channel was read, so those lines are credited to it.
void ChannelDecoded(void* context, uint32_t channel, const psd::DecodeOutcome& outcome, const void* plane) {
  auto& observation = *static_cast<Observation*>(context);
  if (channel >= observation.part->channels.size()) return;
  ChannelCheck& check = observation.part->channels[channel];
  check.decoded = true;
  check.outcome = outcome;
  check.hasPlane = plane != nullptr;
  if (plane != nullptr && observation.checksums) check.crc32 = Crc32(plane, outcome.planeBytes);
  observation.segments->push_back({observation.capture->Mark(), observation.partIndex, static_cast<int>(channel)});
}

// The channel's status by the loader's verdict (the same the importer goes
// by) and, where it did not decode whole, why, as far as the file and the
// reader's outcome tell.
void Judge(ChannelCheck& check, bool layerChannel, uint32_t depth, uint64_t fileSize) {
  const psd::DecodeOutcome& o = check.outcome;
  std::vector<std::string>& problems = check.problems;
  // Other depths are judged without looking at the outcome, since the reader does not decode them.
  if (depth != 8 && depth != 16 && depth != 32) {
    check.status = Status::NotDecoded;
    problems.push_back("the reader decodes 8, 16 and 32 bits per channel, not " + std::to_string(depth));
    return;
  }
  // A channel that stores nothing but its code takes its default value: a
  // mask or transparency channel gets a plane of it, a colour channel reads
  // as zeros.
  const bool storesNothing = layerChannel && check.dataLength <= 2;
  // A whole decode outranks anything the record says: a zero-byte plane reads Empty first, and a
  // record holding only its 2-byte code reads Filled.
  if (check.decoded && o.whole) {
    check.status = o.planeBytes == 0 ? Status::Empty : storesNothing ? Status::Filled : Status::Complete;
    return;
  }
  // Where the file itself says it is cut short, that is the whole story.
  bool cut = false;
  if (layerChannel && check.dataOffset == 0) {
    problems.push_back("the layer records end before its data's place");
    cut = true;
  } else if (layerChannel && check.dataOffset + check.dataLength > fileSize) {
    // An offset at or past the end reports 0 bytes in the file; e.g. offset 1200 with file size
    // 1000 gives 0.
    const uint64_t inFile = check.dataOffset < fileSize ? fileSize - check.dataOffset : 0;
    problems.push_back("the file ends " + std::to_string(inFile) + " bytes into its " + ByteCount(check.dataLength));
    cut = true;
  } else if (!layerChannel && check.code < 0) {
    problems.push_back("the file ends before the merged image's data");
    cut = true;
  }
  // These causes are added next to a cut but do not decide the status themselves.
  if (layerChannel && check.dataLength < 2) problems.push_back("its record stores no compression code");
  if (check.code > 3) problems.push_back("unknown compression code " + std::to_string(check.code));
  if (check.maskless) problems.push_back("its layer has no mask to give it a rectangle");
  if (cut) {
    check.status = Status::Damaged;
    return;
  }
  // Neither cut nor reported by the loader: NotDecoded, with whatever causes the record showed.
  if (!check.decoded) {
    check.status = Status::NotDecoded;
    if (problems.empty()) problems.push_back("the reader did not decode it");
    return;
  }
  // From here the loader reported the channel but not whole, so it is Damaged; the lines below
  // gather each cause the outcome shows.
  check.status = Status::Damaged;
  if (!check.hasPlane) {
    problems.push_back(storesNothing ? "no data for its " + ByteCount(o.planeBytes) : "no plane was decoded");
  } else if (o.filled && !storesNothing) {
    problems.push_back("its data decoded to nothing; the plane holds the default value");
  }
  if (o.bytesMissing > 0) problems.push_back(ByteCount(o.bytesMissing) + " of its data lie beyond the end of the file");
  if (o.malformed) {
    problems.push_back(check.code == 1 ? "malformed PackBits data" : "the zlib stream is damaged");
  } else if (check.hasPlane && !o.filled && o.decodedBytes < o.planeBytes) {
    problems.push_back("its data decodes to " + std::to_string(o.decodedBytes) + " of the plane's " +
                       ByteCount(o.planeBytes));
  }
  // Compares the bytes consumed after the code with what the record holds: dataLength 100 leaves
  // 98, so a decode reading 120 is flagged.
  if (layerChannel && !o.filled && check.dataLength >= 2 && o.bytesRead > check.dataLength - 2) {
    problems.push_back("decoding it takes " + ByteCount(o.bytesRead) + " after the code, but its record stores " +
                       std::to_string(check.dataLength - 2));
  }
  // Damaged with no cause found: the reader's own lines, or the plain verdict, stand as the
  // reason.
  if (problems.empty()) problems.push_back(check.diagnostics.empty() ? "it did not decode whole" : "the reader reported it");
}

std::string ChannelName(const Part& part, size_t index) {
  // Layer channels go by their id (-1, -2 and so on), merged channels by position.
  return part.isLayer ? std::to_string(part.channels[index].id) : std::to_string(index);
}

// Record fields appear only for layer channels; the merged image's code sits on its part. Null
// marks a code or plane that is absent.
json ChannelJson(const Part& part, size_t index) {
  const ChannelCheck& c = part.channels[index];
  json out;
  out["index"] = index;
  if (part.isLayer) {
    out["id"] = c.id;
    out["compression"] = c.code >= 0 ? json(c.code) : json(nullptr);
    out["dataOffset"] = c.dataOffset;
    out["dataLength"] = c.dataLength;
  }
  out["status"] = StatusName(c.status);
  out["planeBytes"] = c.outcome.planeBytes;
  out["crc32"] = c.hasPlane ? json(c.crc32) : json(nullptr);
  out["problems"] = c.problems;
  out["diagnostics"] = c.diagnostics;
  return out;
}

json PartJson(const Part& part) {
  json channels = json::array();
  for (size_t i = 0; i < part.channels.size(); ++i) channels.push_back(ChannelJson(part, i));
  json out;
  if (part.isLayer) {
    out["index"] = part.index;
    out["name"] = part.name;
  } else {
    out["compression"] = part.code >= 0 ? json(part.code) : json(nullptr);
  }
  out["complete"] = part.Complete();
  out["channels"] = channels;
  out["diagnostics"] = part.diagnostics;
  return out;
}

// One summary line per part with each channel's status, damaged and undecoded ones in capitals,
// then a line for each channel that has problems or reader lines (for layers with its code name,
// stored length and offset), and the part's own reader lines last.
void PrintPart(const Part& part) {
  std::printf("  %s:", part.label.c_str());
  if (part.channels.empty()) std::printf(" no channels");
  for (size_t i = 0; i < part.channels.size(); ++i) {
    const Status status = part.channels[i].status;
    std::printf("%s %s %s", i == 0 ? "" : ",", ChannelName(part, i).c_str(),
                status == Status::Damaged ? "DAMAGED" : status == Status::NotDecoded ? "NOT DECODED"
                                                                                     : StatusName(status));
  }
  std::printf("\n");
  for (size_t i = 0; i < part.channels.size(); ++i) {
    const ChannelCheck& c = part.channels[i];
    if (c.problems.empty() && c.diagnostics.empty()) continue;
    std::printf("    channel %s", ChannelName(part, i).c_str());
    if (part.isLayer) {
      std::printf(" (%s, %u bytes at %llu)", c.code >= 0 ? CompressionName(c.code) : "-", c.dataLength,
                  static_cast<unsigned long long>(c.dataOffset));
    }
    std::printf(":");
    for (size_t k = 0; k < c.problems.size(); ++k) std::printf("%s %s", k == 0 ? "" : ";", c.problems[k].c_str());
    std::printf("\n");
    for (const std::string& line : c.diagnostics) std::printf("      reader: %s\n", line.c_str());
  }
  for (const std::string& line : part.diagnostics) std::printf("    reader: %s\n", line.c_str());
}

}  // namespace

int VerifyDocument(const std::string& path, bool asJson) {
  psd::MallocAllocator allocator;
  psd::NativeFile file(&allocator);
  StdoutCapture capture;
  std::vector<Segment> segments;
  std::vector<Part> parts;
  std::vector<std::string> structure;  // where the document ends before its sections or records do

  const std::wstring wide = WidePath(path);
  // An empty wide form of the path counts as not opened, so nothing is read.
  const bool opened = !wide.empty() && file.OpenForRead(wide.c_str());
  psd::DocumentInfo* document = opened ? psd::ReadDocumentInfo(&file, &allocator) : nullptr;
  const uint64_t fileSize = opened ? file.QuerySize() : 0;
  if (document != nullptr) {
    // Image resources are read only for the reader lines they may print, which fall in the file's
    // share of the text, and released at once.
    psd::ImageResourceRecord* resources = psd::ReadImageResources(document, &file, &allocator);
    psd::ReleaseImageResources(resources, &allocator);
    // A zero-length layer section is not loaded; the document then has only the merged part.
    psd::LayerMaskSection* section =
        document->layerMaskExtent.length != 0 ? psd::LoadLayerMaskSection(document, &file, &allocator) : nullptr;
    structure = StructureProblems(file, fileSize, *document, section);
    const uint32_t layerCount = section != nullptr && section->layerRecords != nullptr ? section->layerRecordCount : 0;
    // Room for every layer and the merged image, so later pushes do not move the parts.
    parts.reserve(layerCount + 1);
    for (uint32_t i = 0; i < layerCount; ++i) {
      psd::LayerRecord& layer = section->layerRecords[i];
      Part part;
      part.index = static_cast<int>(i);
      part.name = NameText(layer.name.text, layer.name.length);
      part.label = "layer " + std::to_string(i) + " \"" + Printable(part.name) + "\"";
      for (uint32_t c = 0; c < layer.channelRecordCount; ++c) {
        ChannelCheck check;
        const psd::ChannelRecord& channel = layer.channelRecords[c];
        check.id = channel.id;
        check.code = ReadCompressionCode(file, fileSize, channel);
        check.dataLength = channel.dataLength;
        check.dataOffset = channel.dataOffset;
        // A -2 channel takes its rectangle from either mask, a -3 channel only from the layer
        // mask.
        check.maskless = (channel.id == -2 && layer.vectorMask == nullptr && layer.layerMask == nullptr) ||
                         (channel.id == -3 && layer.layerMask == nullptr);
        part.channels.push_back(check);
      }
      parts.push_back(std::move(part));
      const int partIndex = static_cast<int>(parts.size() - 1);
      // Closes the file's share of the text before this layer is loaded, so earlier lines go to
      // the file.
      segments.push_back({capture.Mark(), -1, -1});
      Observation observation{&capture, &segments, &parts.back(), partIndex, asJson};
      const psd::DecodeObserver observer{ChannelDecoded, &observation};
      psd::LoadLayerChannels(document, &file, &allocator, &layer, &observer);
      // Text after this layer's last channel mark belongs to the part, not to a channel.
      segments.push_back({capture.Mark(), partIndex, -1});
      // Layer by layer, as an import: the planes go back before the next layer.
      psd::ReleaseLayerPlanes(layer, &allocator);
    }
    if (section != nullptr) psd::ReleaseLayerMaskSection(section, &allocator);

    Part merged;
    merged.isLayer = false;
    merged.label = "merged image";
    // The code is read only when its two bytes lie in the file; otherwise merged.code stays -1 and
    // the label carries no compression name.
    if (document->imageDataExtent.offset + 2 <= fileSize) {
      uint8_t code[2] = {};
      if (psd::ReadAt(&file, code, 2, document->imageDataExtent.offset)) merged.code = psd::LoadU16BE(code);
      merged.label += std::string(" (") + CompressionName(merged.code) + ")";
    }
    merged.channels.resize(document->channelCount);
    // Every merged channel shares the image's one code, so Judge sees -1 on each when the code
    // lies outside the file.
    for (uint32_t k = 0; k < document->channelCount; ++k) merged.channels[k].code = merged.code;
    parts.push_back(std::move(merged));
    const int mergedIndex = static_cast<int>(parts.size() - 1);
    segments.push_back({capture.Mark(), -1, -1});
    Observation observation{&capture, &segments, &parts.back(), mergedIndex, asJson};
    const psd::DecodeObserver observer{ChannelDecoded, &observation};
    psd::MergedImage* image = psd::LoadMergedImage(document, &file, &allocator, &observer);
    psd::ReleaseMergedImage(image, &allocator);
  }
  if (opened) file.Close();

  // The reader's lines, each to the channel, part or file it came with.
  const std::string text = capture.Finish();
  std::vector<std::string> fileDiagnostics;
  uint64_t begin = 0;
  for (const Segment& segment : segments) {
    // Marks are clamped to the captured length; a segment with no new text is skipped, and begin
    // only moves forward.
    const uint64_t end = segment.end < text.size() ? segment.end : text.size();
    if (end <= begin) continue;
    std::vector<std::string> lines = SplitDiagnostics(text.substr(begin, end - begin));
    // part -1 means the file, channel -1 the part as a whole.
    std::vector<std::string>& owner = segment.part < 0 ? fileDiagnostics
                                      : segment.channel < 0
                                          ? parts[segment.part].diagnostics
                                          : parts[segment.part].channels[segment.channel].diagnostics;
    owner.insert(owner.end(), lines.begin(), lines.end());
    begin = end;
  }
  // Text after the last mark, such as merged-image lines printed after its last channel, goes to
  // the file.
  if (begin < text.size()) {
    std::vector<std::string> lines = SplitDiagnostics(text.substr(begin));
    fileDiagnostics.insert(fileDiagnostics.end(), lines.begin(), lines.end());
  }

  uint32_t damaged = 0;
  std::vector<std::string> damagedNames;
  bool reported = !fileDiagnostics.empty();
  for (Part& part : parts) {
    for (size_t i = 0; i < part.channels.size(); ++i) {
      // Runs after the lines are assigned because the last fallback looks at the channel's
      // diagnostics. parts is empty when document is null, so depth is read only for a loaded
      // document.
      Judge(part.channels[i], part.isLayer, document->depth, fileSize);
      const Status status = part.channels[i].status;
      if (status == Status::Damaged || status == Status::NotDecoded) {
        ++damaged;
        damagedNames.push_back((part.isLayer ? "layer " + std::to_string(part.index) : std::string("merged image")) +
                               " channel " + ChannelName(part, i));
      }
      reported = reported || !part.channels[i].diagnostics.empty();
    }
    reported = reported || !part.diagnostics.empty();
  }
  const bool valid = document != nullptr;
  // Complete needs no damaged or undecoded channel, no reader line anywhere and no structure
  // problem; failing any one gives exit code 3.
  const bool complete = valid && damaged == 0 && !reported && structure.empty();

  if (!opened || !valid) {
    // Nothing to report on: the reader's lines and why, as errors (the JSON
    // document says the same for a file that is not a PSD).
    for (const std::string& line : SplitDiagnostics(text)) std::fprintf(stderr, "%s\n", line.c_str());
    if (opened && asJson) {
      const json out = {{"file", path}, {"valid", false}, {"complete", false}, {"diagnostics", SplitDiagnostics(text)}};
      std::printf("%s\n", out.dump(2, ' ', false, json::error_handler_t::replace).c_str());
      std::fflush(stdout);
    }
    std::fprintf(stderr, "psdinfo: %s %s\n", path.c_str(),
                 !opened          ? "cannot be read"
                 : fileSize == 0 ? "is empty: not a PSD document"
                                 : "is not a PSD document the reader reads");
    // A file that opened but is not a PSD exits 1; one that could not be opened exits 2.
    return opened ? kPsdinfoNotPsd : kPsdinfoUsage;
  }
  if (asJson) {
    // Standard output carries only the JSON document, so the reader's lines go to standard error
    // as well.
    std::vector<std::string> all = SplitDiagnostics(text);
    for (const std::string& line : all) std::fprintf(stderr, "%s\n", line.c_str());
    json layers = json::array();
    json mergedJson = nullptr;
    for (const Part& part : parts) {
      if (part.isLayer) {
        layers.push_back(PartJson(part));
      } else {
        mergedJson = PartJson(part);
      }
    }
    const json out = {{"file", path},          {"valid", valid},        {"complete", complete},
                      {"damagedChannels", damagedNames}, {"problems", structure}, {"diagnostics", all},
                      {"fileDiagnostics", fileDiagnostics}, {"layers", layers}, {"mergedImage", mergedJson}};
    // The replace handler turns invalid UTF-8, as in layer names, into replacement characters
    // instead of throwing.
    std::printf("%s\n", out.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  } else {
    std::printf("%s\n", path.c_str());
    for (const std::string& problem : structure) std::printf("  file: %s\n", Printable(problem).c_str());
    for (const std::string& line : fileDiagnostics) std::printf("  reader: %s\n", line.c_str());
    for (const Part& part : parts) PrintPart(part);
    // The summary reports only one kind: complete, else the damaged channels, else the first
    // structure problem, else reader lines alone.
    if (complete) {
      std::printf("psdinfo: every channel decoded completely\n");
    } else if (damaged > 0) {
      std::printf("psdinfo: %u channel%s did not decode completely:", damaged, damaged == 1 ? "" : "s");
      for (size_t i = 0; i < damagedNames.size(); ++i) {
        std::printf("%s %s", i == 0 ? "" : ",", damagedNames[i].c_str());
      }
      std::printf("\n");
    } else if (!structure.empty()) {
      std::printf("psdinfo: every channel decoded, but the document is damaged or cut short: %s\n",
                  Printable(structure.front()).c_str());
    } else {
      std::printf("psdinfo: every channel decoded, but the reader reported problems with the file\n");
    }
  }
  std::fflush(stdout);
  psd::ReleaseDocumentInfo(document, &allocator);
  return complete ? kPsdinfoClean : kPsdinfoDamaged;
}

}  // namespace kavri_tools
