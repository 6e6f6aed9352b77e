// psdinfo: what the PSD reader sees in a file, as a readable report or, with
// --json, as one JSON document, and whether the document lies whole in the
// file. --verify checks instead that every channel decodes completely. The
// exit codes are kPsdinfo* (tools/psdinfo_support.h), in every mode.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "kavri/version.h"
#include "loader/host/host_types.h"
#include "psd/psd.h"
#include "tools/psdinfo_planes.h"
#include "tools/psdinfo_support.h"
#include "tools/stdout_capture.h"
#include "tools/text.h"
#include "tools/psdinfo_verify.h"

namespace {

using json = nlohmann::ordered_json;  // fields in record order
using kavri_tools::CompressionName;
using kavri_tools::NameText;
using kavri_tools::Printable;
using kavri_tools::ReadCompressionCode;
using kavri_tools::SplitDiagnostics;
using kavri_tools::StdoutCapture;
using kavri_tools::Utf16ToUtf8;
using kavri_tools::WidePath;

// Filled by main's command-line parser. The file is required, and main checks planes before Run
// and writes the planes after it.
struct Options {
  std::string file;
  bool json = false;
  std::string planes;  // folder for the decoded planes; empty: none written
};

// Everything read from one file. The blocks are owned by the allocator's user:
// ReleaseInspection gives them back.
struct Inspection {
  // Queried after the sections are read. It is the bound for every extent check and compression
  // read.
  uint64_t fileSize = 0;
  psd::DocumentInfo* document = nullptr;
  psd::ImageResourceRecord* resources = nullptr;
  std::vector<psd::ImageResourceBlock> resourceBlocks;
  // Stays null when the layer and mask extent has length zero or when the section does not load.
  psd::LayerMaskSection* section = nullptr;
  // Compression code of each channel, by record and channel; -1 when unread.
  std::vector<std::vector<int>> compression;
};

// Given to ReadImageResources with resourceBlocks as its context, so the blocks are copied into
// the vector in the order the reader reports them.
void CollectResourceBlock(const psd::ImageResourceBlock& block, void* context) {
  static_cast<std::vector<psd::ImageResourceBlock>*>(context)->push_back(block);
}

// Reads the header, the image resources and the layer records. False when the
// header is not a valid PSD header.
bool Inspect(psd::File& file, psd::Allocator& allocator, Inspection& inspection) {
  // A null document ends the inspection with false. Every other field keeps its default, and Run
  // then treats the file as not a PSD document.
  inspection.document = psd::ReadDocumentInfo(&file, &allocator);
  if (inspection.document == nullptr) return false;
  // This may be null. ResourcesJson and PrintReport test it before using it.
  inspection.resources = psd::ReadImageResources(inspection.document, &file, &allocator, CollectResourceBlock,
                                                 &inspection.resourceBlocks);
  if (inspection.document->layerMaskExtent.length != 0) {
    inspection.section = psd::LoadLayerMaskSection(inspection.document, &file, &allocator);
  }
  // Read after the sections are loaded. The compression reads below and every later extent check
  // measure against it.
  inspection.fileSize = file.QuerySize();
  if (inspection.section != nullptr) {
    const uint64_t fileSize = inspection.fileSize;
    // Builds one row per layer record with one code per channel, so compression[i][c] lines up
    // with layerRecords[i].channelRecords[c], which is how LayerJson and PrintLayer index it.
    // Without a section it stays empty.
    for (uint32_t i = 0; i < inspection.section->layerRecordCount; ++i) {
      const psd::LayerRecord& record = inspection.section->layerRecords[i];
      std::vector<int> codes;
      for (uint32_t c = 0; c < record.channelRecordCount; ++c) {
        codes.push_back(ReadCompressionCode(file, fileSize, record.channelRecords[c]));
      }
      inspection.compression.push_back(codes);
    }
  }
  return true;
}

// Releases in reverse order of reading: the section, then the resources, then the document. Run
// calls this on every path, including after Inspect has failed.
void ReleaseInspection(psd::Allocator& allocator, Inspection& inspection) {
  if (inspection.section != nullptr) psd::ReleaseLayerMaskSection(inspection.section, &allocator);
  psd::ReleaseImageResources(inspection.resources, &allocator);
  psd::ReleaseDocumentInfo(inspection.document, &allocator);
}

// ---- Text forms of record values ----

std::string FourCcText(uint32_t code) {
  // Filled by KavriFourCcText, and the returned string copies it up to its terminating null.
  char text[11];
  KavriFourCcText(code, text);
  return text;
}

// Any value outside the four known types prints as Unknown. The JSON also carries the raw
// sectionType, so the number is not lost.
const char* SectionTypeName(uint32_t type) {
  switch (type) {
    case psd::Normal: return "Normal";
    case psd::OpenGroup: return "OpenGroup";
    case psd::ClosedGroup: return "ClosedGroup";
    case psd::GroupEnd: return "GroupEnd";
    default: return "Unknown";
  }
}

const char* ColorModeName(uint32_t mode) {
  switch (mode) {
    case psd::kColorModeBitmap: return "Bitmap";
    case psd::kColorModeGrayscale: return "Grayscale";
    case psd::kColorModeIndexed: return "Indexed";
    case psd::kColorModeRgb: return "RGB";
    case psd::kColorModeCmyk: return "CMYK";
    case psd::kColorModeMultichannel: return "Multichannel";
    case psd::kColorModeDuotone: return "Duotone";
    case psd::kColorModeLab: return "Lab";
    default: return "other";
  }
}

// Two lowercase digits per byte, high nibble first. For example, the bytes 'A' 'b' (0x41 0x62)
// give "4162". The cast to uint8_t keeps the shift from seeing a negative char.
std::string HexBytes(const char* text, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// The record must point into section.layerRecords, and the pointer difference is its index. Null
// gives -1, which LayerJson turns into JSON null.
int RecordIndex(const psd::LayerMaskSection& section, const psd::LayerRecord* record) {
  if (record == nullptr) return -1;
  return static_cast<int>(record - section.layerRecords);
}

// ---- JSON ----

json ExtentJson(const psd::SectionExtent& extent) { return {{"offset", extent.offset}, {"length", extent.length}}; }

// The image data runs to the end of the file: its length is what the file
// holds from its offset on, null where the file ends before it.
json ImageDataJson(const Inspection& inspection) {
  // The comparison comes before the subtraction, so it never wraps. For example, offset 1000 in a
  // 1500-byte file gives length 500, and in a 900-byte file it gives null.
  const uint64_t offset = inspection.document->imageDataExtent.offset;
  return {{"offset", offset},
          {"length", offset <= inspection.fileSize ? json(inspection.fileSize - offset) : json(nullptr)}};
}

// A null mask becomes JSON null, so the layerMask and vectorMask keys always appear.
json MaskJson(const psd::MaskRecord* mask) {
  if (mask == nullptr) return nullptr;
  return {{"top", mask->top},         {"left", mask->left},       {"bottom", mask->bottom},
          {"right", mask->right},     {"defaultColor", mask->defaultColor},
          {"density", mask->density}, {"feather", mask->feather}};
}

// The blocks array always appears. The alpha, ICC, EXIF, XMP, merged image and preview keys appear
// only when the resources were read.
json ResourcesJson(const Inspection& inspection) {
  json blocks = json::array();
  for (const psd::ImageResourceBlock& block : inspection.resourceBlocks) {
    blocks.push_back({{"signature", FourCcText(block.signature)},
                      {"id", block.id},
                      {"dataOffset", block.dataOffset},
                      {"dataSize", block.dataSize}});
  }
  json out = {{"blocks", blocks}};
  const psd::ImageResourceRecord* r = inspection.resources;
  if (r == nullptr) return out;
  json alphas = json::array();
  // The guard tests alphaInfos on every pass, so a null array runs no pass and the key becomes
  // null below rather than an empty list.
  for (uint32_t i = 0; r->alphaInfos != nullptr && i < r->alphaInfoCount; ++i) {
    const psd::AlphaInfo& info = r->alphaInfos[i];
    alphas.push_back({{"name", NameText(info.name.text, info.name.length)},
                      {"displayColorSpace", info.displayColorSpace},
                      {"displayColor", {info.displayColor[0], info.displayColor[1], info.displayColor[2], info.displayColor[3]}},
                      {"displayOpacity", info.displayOpacity},
                      {"displayKind", info.displayKind}});
  }
  out["alphaInfos"] = r->alphaInfos != nullptr ? alphas : json(nullptr);
  out["iccBlockSize"] = r->iccBlock != nullptr ? json(r->iccBlockSize) : json(nullptr);
  out["exifBlockSize"] = r->exifBlock != nullptr ? json(r->exifBlockSize) : json(nullptr);
  out["xmpBlock"] = r->xmpBlock != nullptr;
  out["mergedImagePresent"] = r->mergedImagePresent;
  if (r->preview != nullptr) {
    out["preview"] = {{"width", r->preview->width}, {"height", r->preview->height}, {"jpegSize", r->preview->jpegSize}};
  } else {
    out["preview"] = nullptr;
  }
  return out;
}

// The section must be non-null and index below layerRecordCount.
json LayerJson(const Inspection& inspection, uint32_t index) {
  const psd::LayerMaskSection& section = *inspection.section;
  const psd::LayerRecord& record = section.layerRecords[index];
  json channels = json::array();
  for (uint32_t c = 0; c < record.channelRecordCount; ++c) {
    const psd::ChannelRecord& channel = record.channelRecords[c];
    // A code of -1, for a channel whose compression was not read, becomes JSON null.
    const int code = inspection.compression[index][c];
    channels.push_back({{"id", channel.id},
                        {"dataOffset", channel.dataOffset},
                        {"dataLength", channel.dataLength},
                        {"compression", code >= 0 ? json(code) : json(nullptr)}});
  }
  const int group = RecordIndex(section, record.group);
  // nameBytes gives the raw Pascal-name bytes in hex beside NameText's conversion, so undecodable
  // names can still be compared.
  return {{"index", index},
          {"group", group >= 0 ? json(group) : json(nullptr)},
          {"name", NameText(record.name.text, record.name.length)},
          {"nameBytes", HexBytes(record.name.text, record.name.length)},
          {"unicodeName", record.unicodeName != nullptr ? json(Utf16ToUtf8(record.unicodeName)) : json(nullptr)},
          {"top", record.top},
          {"left", record.left},
          {"bottom", record.bottom},
          {"right", record.right},
          {"blendModeKey", FourCcText(record.blendModeKey)},
          {"opacity", record.opacity},
          {"clipping", record.clipping},
          {"visible", record.visible},
          {"sectionType", record.sectionType},
          {"sectionTypeName", SectionTypeName(record.sectionType)},
          {"channelRecords", channels},
          {"layerMask", MaskJson(record.layerMask)},
          {"vectorMask", MaskJson(record.vectorMask)}};
}

// Run calls this whenever the file opened, even when the header is invalid. In that case the
// document is null and only file, valid and diagnostics appear.
json InspectionJson(const Options& options, const Inspection& inspection, bool valid,
                    const std::vector<std::string>& diagnostics, const std::vector<std::string>& problems) {
  json out = {{"file", options.file}, {"valid", valid}, {"diagnostics", diagnostics}};
  const psd::DocumentInfo* d = inspection.document;
  if (d == nullptr) return out;
  // damaged counts the reader's diagnostic lines too, because Run appends them to problems.
  out["damaged"] = !problems.empty();
  out["problems"] = problems;
  out["header"] = {{"width", d->width},
                   {"height", d->height},
                   {"channelCount", d->channelCount},
                   {"depth", d->depth},
                   {"colorMode", d->colorMode},
                   {"colorModeName", ColorModeName(d->colorMode)}};
  out["sections"] = {{"colorModeDataExtent", ExtentJson(d->colorModeDataExtent)},
                     {"imageResourcesExtent", ExtentJson(d->imageResourcesExtent)},
                     {"layerMaskExtent", ExtentJson(d->layerMaskExtent)},
                     {"imageDataExtent", ImageDataJson(inspection)}};
  out["imageResources"] = ResourcesJson(inspection);
  // The key is still written as null when there is no section, so consumers can always find it.
  if (inspection.section == nullptr) {
    out["layerMaskSection"] = nullptr;
    return out;
  }
  const psd::LayerMaskSection& s = *inspection.section;
  json layers = json::array();
  // Layers go in record order, index 0 first. The readable report prints them in the reverse
  // order.
  for (uint32_t i = 0; i < s.layerRecordCount; ++i) layers.push_back(LayerJson(inspection, i));
  out["layerMaskSection"] = {{"layerRecordCount", s.layerRecordCount},
                             {"firstAlphaIsTransparency", s.firstAlphaIsTransparency},
                             {"overlayColorSpace", s.overlayColorSpace},
                             {"maskOpacity", s.maskOpacity},
                             {"maskKind", s.maskKind},
                             {"layerRecords", layers}};
  return out;
}

// ---- Readable report ----

void PrintMask(const char* label, const psd::MaskRecord* mask, const std::string& indent) {
  // A null mask prints nothing, unlike JSON, which writes null.
  if (mask == nullptr) return;
  std::printf("%s  %s: top %d, left %d, bottom %d, right %d; default colour %u, density %u, feather %g\n",
              indent.c_str(), label, mask->top, mask->left, mask->bottom, mask->right, mask->defaultColor,
              mask->density, mask->feather);
}

void PrintLayer(const Inspection& inspection, uint32_t index, int depth) {
  const psd::LayerRecord& record = inspection.section->layerRecords[index];
  // Four spaces, plus two per group level. For example, depth 1 gives 6 spaces, and the channel
  // lines add two more.
  const std::string indent(static_cast<size_t>(2 * depth + 4), ' ');
  std::printf("%s[%u] \"%s\"", indent.c_str(), index,
              Printable(NameText(record.name.text, record.name.length)).c_str());
  if (record.unicodeName != nullptr) {
    std::printf(" (unicode \"%s\")", Printable(Utf16ToUtf8(record.unicodeName)).c_str());
  }
  std::printf(" %s\n", SectionTypeName(record.sectionType));
  // Width and height are taken in long long, so right minus left cannot overflow int32. For
  // example, left -10 and right 90 print 100.
  std::printf("%s  top %d, left %d, bottom %d, right %d (%lld x %lld); blend %s, opacity %u, clipping %u, %s\n",
              indent.c_str(), record.top, record.left, record.bottom, record.right,
              static_cast<long long>(record.right) - record.left, static_cast<long long>(record.bottom) - record.top,
              FourCcText(record.blendModeKey).c_str(), record.opacity, record.clipping,
              record.visible ? "visible" : "hidden");
  for (uint32_t c = 0; c < record.channelRecordCount; ++c) {
    const psd::ChannelRecord& channel = record.channelRecords[c];
    const int code = inspection.compression[index][c];
    // The temporary from std::to_string lives until the end of the printf call, so its c_str stays
    // valid. An unread code prints as "-".
    std::printf("%s  channel %d: compression %s (%s), %u bytes at %llu\n", indent.c_str(), channel.id,
                code >= 0 ? std::to_string(code).c_str() : "-", CompressionName(code), channel.dataLength,
                static_cast<unsigned long long>(channel.dataOffset));
  }
  PrintMask("layer mask", record.layerMask, indent);
  PrintMask("vector mask", record.vectorMask, indent);
}

// Counts the group links from this record upward, and this count sets PrintLayer's indent.
int GroupDepth(const psd::LayerRecord& record) {
  int depth = 0;
  // Links only lead to later records, so the walk ends; the bound keeps it short.
  for (const psd::LayerRecord* group = record.group; group != nullptr && depth < 256; group = group->group) ++depth;
  return depth;
}

// Needs a non-null document, so it is called only for a valid inspection.
void PrintReport(const Options& options, const Inspection& inspection) {
  const psd::DocumentInfo& d = *inspection.document;
  std::printf("%s\n", options.file.c_str());
  std::printf("  header: %u x %u pixels, %u channels, %u bits per channel, colour mode %u (%s)\n", d.width, d.height,
              d.channelCount, d.depth, d.colorMode, ColorModeName(d.colorMode));
  // The entries hold references to the document's fields, which lets the address comparison below
  // pick out the image data entry.
  const struct {
    const char* label;
    const psd::SectionExtent& extent;
  } extents[] = {{"colour mode data", d.colorModeDataExtent},
                 {"image resources", d.imageResourcesExtent},
                 {"layer and mask", d.layerMaskExtent},
                 {"image data", d.imageDataExtent}};
  std::printf("  sections:\n");
  for (const auto& e : extents) {
    const uint64_t offset = e.extent.offset;
    std::printf("    %-17s offset %llu, ", e.label, static_cast<unsigned long long>(offset));
    if (&e.extent == &d.imageDataExtent) {
      // Its length is the rest of the file, which may hold none of it.
      if (offset > inspection.fileSize)
        std::printf("beyond the end of the file (byte %llu)\n", static_cast<unsigned long long>(inspection.fileSize));
      else
        std::printf("length %llu (to the end of the file)\n",
                    static_cast<unsigned long long>(inspection.fileSize - offset));
    } else if (offset + e.extent.length > inspection.fileSize) {
      std::printf("length %u, of which the file holds %llu\n", e.extent.length,
                  static_cast<unsigned long long>(offset < inspection.fileSize ? inspection.fileSize - offset : 0));
    } else {
      std::printf("length %u\n", e.extent.length);
    }
  }

  std::printf("  image resources: %zu block(s)\n", inspection.resourceBlocks.size());
  for (const psd::ImageResourceBlock& block : inspection.resourceBlocks) {
    std::printf("    %s %u: %u bytes at %llu\n", FourCcText(block.signature).c_str(), block.id, block.dataSize,
                static_cast<unsigned long long>(block.dataOffset));
  }
  // Without an image resource record, only the block list above is printed.
  if (const psd::ImageResourceRecord* r = inspection.resources) {
    for (uint32_t i = 0; r->alphaInfos != nullptr && i < r->alphaInfoCount; ++i) {
      const psd::AlphaInfo& info = r->alphaInfos[i];
      std::printf("    alpha channel %u: \"%s\", colour space %u, colour %u %u %u %u, opacity %u, kind %u\n", i,
                  Printable(NameText(info.name.text, info.name.length)).c_str(), info.displayColorSpace, info.displayColor[0],
                  info.displayColor[1], info.displayColor[2], info.displayColor[3], info.displayOpacity,
                  info.displayKind);
    }
    if (r->iccBlock != nullptr) std::printf("    ICC profile: %u bytes\n", r->iccBlockSize);
    if (r->exifBlock != nullptr) std::printf("    EXIF data: %u bytes\n", r->exifBlockSize);
    if (r->xmpBlock != nullptr) std::printf("    XMP metadata: present\n");
    if (r->preview != nullptr) {
      std::printf("    thumbnail: %u x %u, %u bytes of JPEG\n", r->preview->width, r->preview->height,
                  r->preview->jpegSize);
    }
    std::printf("    merged image: %s\n", r->mergedImagePresent ? "present" : "absent");
  }

  const psd::LayerMaskSection* s = inspection.section;
  if (s == nullptr) {
    std::printf("  layers: none (no layer and mask section)\n");
    return;
  }
  std::printf("  layers: %u record(s)%s; global mask: colour space %u, opacity %u, kind %u\n", s->layerRecordCount,
              s->firstAlphaIsTransparency ? ", first alpha channel is the transparency" : "", s->overlayColorSpace,
              s->maskOpacity, s->maskKind);
  std::printf("  (top of the stack first, groups nested by their links)\n");
  // `i-- > 0` tests before it decrements. A count of 0 runs no pass, and a count of 3 visits 2, 1
  // and 0, so the top of the stack comes first.
  for (uint32_t i = s->layerRecordCount; i-- > 0;) PrintLayer(inspection, i, GroupDepth(s->layerRecords[i]));
}

// Lists every problem and then ends with a one-line verdict. That verdict repeats only the first
// problem.
void PrintProblems(const std::vector<std::string>& problems) {
  if (problems.empty()) {
    std::printf("psdinfo: the header, sections and layer records lie whole in the file\n");
    return;
  }
  std::printf("  damaged or cut short:\n");
  for (const std::string& problem : problems) std::printf("    %s\n", Printable(problem).c_str());
  std::printf("psdinfo: damaged or cut short: %s\n", Printable(problems.front()).c_str());
}

// Opens and inspects the file, gathers the structure problems and reader diagnostics, picks the
// exit code, prints JSON or the report, then releases everything.
int Run(const Options& options) {
  psd::MallocAllocator allocator;
  psd::NativeFile file(&allocator);
  Inspection inspection;

  // The reader's lines go into the report (the JSON document's list, and
  // standard error), or with the error when the file is not read.
  StdoutCapture capture;
  // The capture starts before the file is opened and is finished before any report line is
  // printed. Only the reader's output lands in diagnostics.
  const std::wstring path = WidePath(options.file);
  // An empty wide path, when the name did not convert, counts as not opened.
  const bool opened = !path.empty() && file.OpenForRead(path.c_str());
  const bool valid = opened && Inspect(file, allocator, inspection);
  std::vector<std::string> problems;
  if (valid)
    problems = kavri_tools::StructureProblems(file, inspection.fileSize, *inspection.document, inspection.section);
  const std::vector<std::string> diagnostics = SplitDiagnostics(capture.Finish());
  for (const std::string& line : diagnostics) problems.push_back("the reader reported: " + line);

  // Validity decides before problems do, so an invalid file gives kPsdinfoNotPsd whatever was
  // reported. A file that does not open overrides that with kPsdinfoUsage.
  int result = valid ? (problems.empty() ? kavri_tools::kPsdinfoClean : kavri_tools::kPsdinfoDamaged)
                     : kavri_tools::kPsdinfoNotPsd;
  if (!opened) result = kavri_tools::kPsdinfoUsage;
  // In JSON mode standard output holds only the document, and an invalid file has no report. In
  // both cases the diagnostics also go to standard error. In the readable report they appear as
  // "the reader reported" problems.
  if (options.json || !valid) {
    for (const std::string& line : diagnostics) std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (options.json && opened) {
    const json out = InspectionJson(options, inspection, valid, diagnostics, problems);
    // Indent 2 and ensure_ascii false. The replace handler puts U+FFFD in place of invalid UTF-8
    // in names and paths instead of throwing.
    std::printf("%s\n", out.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  } else if (valid) {
    PrintReport(options, inspection);
    PrintProblems(problems);
  }
  // Flushed before the error lines, so the report comes before them when both streams share a
  // terminal.
  std::fflush(stdout);
  if (!opened) std::fprintf(stderr, "psdinfo: %s cannot be read\n", options.file.c_str());
  if (opened && !valid) {
    std::fprintf(stderr, "psdinfo: %s is %s\n", options.file.c_str(),
                 file.QuerySize() == 0 ? "empty: not a PSD document" : "not a PSD document the reader reads");
  }

  ReleaseInspection(allocator, inspection);
  if (opened) file.Close();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the locale from the environment, and falls back to C.UTF-8 when that cannot be set.
  if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_ALL, "C.UTF-8");

  CLI::App app{"Shows what the PSD reader sees in a PSD file: header, sections, image resources and layer records, "
               "and whether the document lies whole in the file."};
  // Paths beginning with a slash are files, also in the Windows build.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "psdinfo (kavri psd import) " KAVRI_VERSION);
  app.footer(kavri_tools::kPsdinfoExitCodes);
  Options options;
  app.add_option("file", options.file, "The PSD file to inspect")->required();
  app.add_flag("--json", options.json, "Print one JSON document instead of the readable report");
  auto* planes = app.add_option("--planes", options.planes,
                                 "Also write every decoded plane (layer channels, masks, merged image) as raw "
                                 "native-order samples to this folder, with index.json");
  bool verify = false;
  app.add_flag("--verify", verify,
               "Decode every channel of every layer and the merged image, writing nothing, and tell whether each "
               "decoded completely (with --json, a CRC-32 of every plane); exit 3 when one did not")
      ->excludes(planes);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and version end here with their own text; every other parse error is a usage error.
    if (error.get_exit_code() == 0) return app.exit(error);
    // Parse errors that are not help or version return the usage code without CLI11's own exit
    // text.
    std::fprintf(stderr, "psdinfo: %s\npsdinfo: run psdinfo --help for the options and exit codes\n", error.what());
    return kavri_tools::kPsdinfoUsage;
  }
  // A non-empty reason stops the program before any reading, with the usage exit code.
  const std::string unreadable = kavri_tools::UnreadableFileReason(options.file);
  if (!unreadable.empty()) {
    std::fprintf(stderr, "psdinfo: %s: %s\n", options.file.c_str(), unreadable.c_str());
    return kavri_tools::kPsdinfoUsage;
  }
  // The folder is checked, and created, before the document is read, so a bad folder fails before
  // any report is printed.
  if (!options.planes.empty()) {
    const std::string problem = kavri_tools::PlaneFolderProblem(options.planes);
    if (!problem.empty()) {
      std::fprintf(stderr, "psdinfo: --planes: %s\n", problem.c_str());
      return kavri_tools::kPsdinfoUsage;
    }
  }
  // Verify mode returns its own exit code, and Run is never reached.
  if (verify) return kavri_tools::VerifyDocument(options.file, options.json);
  const int result = Run(options);
  // Planes are written only after a clean or damaged run. A failed write replaces that exit code
  // with kPsdinfoUsage, although the report was already printed.
  if ((result == kavri_tools::kPsdinfoClean || result == kavri_tools::kPsdinfoDamaged) && !options.planes.empty()) {
    std::string reason;
    if (!kavri_tools::WritePlaneFiles(options.file, options.planes, &reason)) {
      std::fprintf(stderr, "psdinfo: %s\n", reason.c_str());
      return kavri_tools::kPsdinfoUsage;
    }
  }
  return result;
}
