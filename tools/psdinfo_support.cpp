/*
 * Turns a document's recorded layout into psdinfo's report text: names for compression codes, a
 * channel's compression code read straight from its stored bytes, the reader's captured output
 * split into lines, and the exit-code table --help shows. StructureProblems compares the sections'
 * offsets and lengths, then each layer channel's place, then the merged image's start against the
 * file size, and lists in file order where the file ends early. Once one section is cut, the later
 * ones are reported missing rather than measured. UnreadableFileReason checks a path before the
 * reader opens it.
 */
#include "tools/psdinfo_support.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "psd/file_cursor.h"
#include "tools/text.h"

namespace kavri_tools {

// The numbers here must match the kPsdinfo constants in the header, which the modes return.
const char* const kPsdinfoExitCodes =
    "Exit codes:\n"
    "  0  clean: the header and structure read whole (with --verify: every channel decoded\n"
    "     completely and the reader reported nothing)\n"
    "  1  not a PSD document the reader reads (bad signature or version, empty file)\n"
    "  2  usage errors and failures to start: no file given, an unknown option or bad value, a file\n"
    "     that does not exist or is a folder or cannot be read, a --planes folder that cannot be written\n"
    "  3  damaged or cut short: the document ends before its sections or records do, or (with\n"
    "     --verify) a channel's data is damaged or cut short; the report says where and what\n"
    "Errors go to standard error.";

const char* CompressionName(int code) {
  switch (code) {
    case 0: return "raw";
    case 1: return "RLE";
    case 2: return "ZIP";
    case 3: return "ZIP with prediction";
    default: return "?";
  }
}

// Returns -1 without reading when the record has no place (offset 0), stores fewer than the 2 code
// bytes, or those bytes would run past the end; otherwise the code is read big-endian. E.g. offset
// 100 with file size 101: 100 + 2 > 101, so -1.
int ReadCompressionCode(psd::File& file, uint64_t fileSize, const psd::ChannelRecord& channel) {
  if (channel.dataOffset == 0 || channel.dataLength < 2 || channel.dataOffset + 2 > fileSize) return -1;
  uint8_t code[2] = {};
  if (!psd::ReadAt(&file, code, 2, channel.dataOffset)) return -1;
  return psd::LoadU16BE(code);
}

// Splits at either CR or LF and drops empty pieces, so CRLF pairs, blank lines and the newline
// each reader line begins with leave no empty entries; text with no newline gives one line, empty
// text none.
std::vector<std::string> SplitDiagnostics(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!current.empty()) lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

std::string ByteCount(uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

namespace {

std::string At(uint64_t offset) { return "byte " + std::to_string(offset); }

// Names of a few things, and how many more there are.
class Names {
 public:
  // Every name is counted, but only the first kNamed reach the text, because the post-increment
  // compares the count before this name. With 11 names Text gives the first 8 and ", and 3 more".
  void Add(const std::string& name) {
    if (count_++ < kNamed) text_ += (text_.empty() ? "" : ", ") + name;
  }
  size_t Count() const { return count_; }
  std::string Text() const {
    return count_ > kNamed ? text_ + ", and " + std::to_string(count_ - kNamed) + " more" : text_;
  }

 private:
  static constexpr size_t kNamed = 8;
  std::string text_;
  size_t count_ = 0;
};

// The layer channels whose data the file ends inside or before: one line for
// the channel it ends inside, one naming those it ends before, one naming the
// layers whose records end before the place of their data.
void ChannelProblems(uint64_t fileSize, const psd::LayerMaskSection& section, std::vector<std::string>& problems) {
  // Each channel falls in one case: offset 0 means the layer record never reached its place, an
  // offset at or past the end puts all its data outside the file, and an offset inside with an end
  // beyond it gets its own line. E.g. offset 900, length 300, file size 1000: "the file ends 100
  // bytes into its 300 bytes of data".
  Names beyond, placeless;
  for (uint32_t i = 0; section.layerRecords != nullptr && i < section.layerRecordCount; ++i) {
    const psd::LayerRecord& layer = section.layerRecords[i];
    bool hasPlace = true;
    for (uint32_t c = 0; c < layer.channelRecordCount; ++c) {
      const psd::ChannelRecord& channel = layer.channelRecords[c];
      const std::string name = "layer " + std::to_string(i) + " channel " + std::to_string(channel.id);
      if (channel.dataOffset == 0) {
        hasPlace = false;
      } else if (channel.dataOffset >= fileSize) {
        beyond.Add(name);
      } else if (channel.dataOffset + channel.dataLength > fileSize) {
        problems.push_back(name + ": the file ends " + std::to_string(fileSize - channel.dataOffset) + " bytes into its " +
                           ByteCount(channel.dataLength) + " of data");
      }
    }
    // A layer is named once however many of its channels lack a place.
    if (!hasPlace) placeless.Add("layer " + std::to_string(i));
  }
  if (placeless.Count() > 0)
    problems.push_back("the layer records end before the channel data of " + placeless.Text());
  if (beyond.Count() > 0) {
    problems.push_back("missing: the data of " + std::to_string(beyond.Count()) +
                       (beyond.Count() == 1 ? " channel" : " channels") + " (" + beyond.Text() + ")");
  }
}

}  // namespace

std::vector<std::string> StructureProblems(psd::File& file, uint64_t fileSize, const psd::DocumentInfo& document,
                                           const psd::LayerMaskSection* section) {
  std::vector<std::string> problems;
  const std::string ends = "the file ends at " + At(fileSize);
  const struct {
    const char* name;
    const psd::SectionExtent& extent;
  } sections[] = {{"colour mode data", document.colorModeDataExtent},
                  {"image resources", document.imageResourcesExtent},
                  {"layer and mask information", document.layerMaskExtent}};
  bool cut = false;  // the sections after a cut one were never stored
  for (const auto& s : sections) {
    const uint64_t end = s.extent.offset + s.extent.length;
    // Once a section is cut, the later ones are reported missing instead of being measured against
    // offsets the file never reached.
    if (cut) {
      problems.push_back(std::string("missing: the ") + s.name + " section");
    } else if (s.extent.offset > fileSize) {
      problems.push_back(ends + ", before the " + s.name + " section's data begins (" + At(s.extent.offset) + ")");
      cut = true;
    } else if (end > fileSize) {
      problems.push_back(ends + ", " + std::to_string(end - fileSize) + " bytes before the end of the " + s.name +
                         " section (" + At(end) + ")");
      cut = true;
    }
  }
  // Channel lines come after the section lines and before the image data line, keeping file order.
  if (section != nullptr) ChannelProblems(fileSize, *section, problems);

  const uint64_t image = document.imageDataExtent.offset;
  if (cut) {
    problems.push_back("missing: the image data section");
  } else if (image > fileSize) {
    problems.push_back(ends + ", " + std::to_string(image - fileSize) + " bytes before the image data section begins (" +
                       At(image) + ")");
  } else if (image + 2 > fileSize) {
    problems.push_back(ends + ", before the image data section's compression code (" + At(image) + ")");
  } else if (psd::ReadU16At(&file, image) == 0) {
    // Raw samples have a size of their own: every channel's rows, each padded to a byte.
    const uint64_t rowBytes = (uint64_t{document.width} * document.depth + 7) / 8;
    // E.g. width 10 at depth 1 gives (10 + 7) / 8 = 2 bytes a row; with height 4 and 3 channels
    // the samples end 2 + 2 * 4 * 3 = 26 bytes past the image data's start. Compressed image data
    // is not measured here.
    const uint64_t end = image + 2 + rowBytes * document.height * document.channelCount;
    if (end > fileSize) {
      problems.push_back(ends + ", " + std::to_string(end - fileSize) +
                         " bytes before the end of the image data section's raw samples (" + At(end) + ")");
    }
  }
  return problems;
}

std::string UnreadableFileReason(const std::string& path) {
#if defined(_WIN32)
  // On Windows the UTF-8 path is widened so the stream and status calls see the right name.
  const std::filesystem::path name(WidePath(path));
#else
  const std::filesystem::path name(path);
#endif
  if (path.empty() || name.empty()) return "not a file name";
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(name, error);
  // Checked before the error code so a missing path gets its own reason instead of the system
  // message.
  if (status.type() == std::filesystem::file_type::not_found) return "no such file";
  if (error) return error.message();
  if (status.type() == std::filesystem::file_type::directory) return "a folder, not a file";
  // Only actually opening the stream shows that the file can be read.
  std::ifstream in(name, std::ios::binary);
  if (!in) return "cannot be opened for reading";
  return std::string();
}

}  // namespace kavri_tools
