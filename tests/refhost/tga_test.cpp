// The host's TGA codec held to the general image library's: the savers' files
// byte for byte as its writer writes them, every TGA the codec reads decoded
// as its decoder decodes it, and files cut or lying about their size refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <nlohmann/json.hpp>

#include "refhost/tga.h"
#include "tests/refhost/host_services.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Append(void* context, const uint8_t* bytes, size_t size) {
  static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), bytes, bytes + size);
}

void AppendFromLibrary(void* context, void* data, int size) {
  Append(context, static_cast<const uint8_t*>(data), static_cast<size_t>(size));
}

// Pixels of a test image: byte c of pixel (x, y), for 1 (grey) or 4 (RGBA) bytes a pixel.
using Painter = std::function<uint8_t(int32_t x, int32_t y, int c)>;

struct Painting {
  const char* name;
  Painter paint;
};

uint8_t Noise(int32_t x, int32_t y, int c) {
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^
               static_cast<uint32_t>(c) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return static_cast<uint8_t>(h >> 24);
}

// Each asks for a packet choice the writer makes: literals, runs cut at 128
// pixels and at the row's end, a pixel equal to the one two before it
// (which ends a literal early), runs of every length, and pixels equal in
// colour but not in alpha (a run in 24 bits, literals in 32).
const Painting kPaintings[] = {
    {"noise", Noise},
    {"flat", [](int32_t, int32_t, int c) { return static_cast<uint8_t>(40 + c); }},
    {"ABAB", [](int32_t x, int32_t, int c) { return static_cast<uint8_t>((x % 2) * 100 + c); }},
    {"ABCB", [](int32_t x, int32_t, int c) { return static_cast<uint8_t>((x % 4 == 2 ? 7 : x % 2) * 50 + c); }},
    {"pairs", [](int32_t x, int32_t y, int c) { return static_cast<uint8_t>((x / 2 + y) * 31 + c); }},
    {"runs of every length",
     [](int32_t x, int32_t y, int c) {
       int32_t run = 1, start = 0;
       while (start + run <= x) start += run++;
       return static_cast<uint8_t>((run + y) * 13 + c * 3);
     }},
    {"colour runs, alpha noise",
     [](int32_t x, int32_t y, int c) { return c == 3 ? Noise(x, y, c) : static_cast<uint8_t>(x / 5 * 9 + c); }},
    {"noise with runs", [](int32_t x, int32_t y, int c) { return x % 37 < 20 ? Noise(x, y, c) : uint8_t{9}; }},
};

const std::array<int32_t, 2> kSizes[] = {{1, 1}, {2, 1}, {1, 3}, {13, 7}, {129, 2}, {300, 3}};

Bytes Paint(const Painter& paint, int32_t width, int32_t height, int components) {
  Bytes pixels;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c) pixels.push_back(paint(x, y, c));
  return pixels;
}

// The pixels as the library's writer is handed them by the host: grey as
// three equal bytes (and alpha 255), RGBA with or without its alpha.
Bytes AsSaverPixels(const Bytes& source, int sourceComponents, int components) {
  Bytes out;
  for (size_t k = 0; k < source.size() / static_cast<size_t>(sourceComponents); ++k) {
    const uint8_t* p = &source[k * static_cast<size_t>(sourceComponents)];
    for (int c = 0; c < components; ++c)
      out.push_back(sourceComponents == 1 ? (c < 3 ? p[0] : uint8_t{255}) : p[c]);
  }
  return out;
}

TEST(TgaFiles, WrittenByteForByteAsTheLibraryWritesThem) {
  for (const Painting& painting : kPaintings)
    for (const auto& size : kSizes)
      for (const int sourceComponents : {1, 4})
        for (const int components : {3, 4}) {
          const Bytes source = Paint(painting.paint, size[0], size[1], sourceComponents);
          Bytes ours, theirs;
          ASSERT_TRUE(refhost::WriteTga(source.data(), size[0], size[1], sourceComponents, components, Append, &ours));
          const Bytes handed = AsSaverPixels(source, sourceComponents, components);
          ASSERT_NE(stbi_write_tga_to_func(AppendFromLibrary, &theirs, size[0], size[1], components, handed.data()), 0);
          ASSERT_EQ(ours, theirs) << painting.name << " " << size[0] << "x" << size[1] << ", " << sourceComponents
                                  << " to " << components << " bytes a pixel";
        }
}

// What the host kept of a file, and what the library decodes from it.
struct Decoded {
  int32_t width = 0, height = 0, channels = 0;
  std::vector<std::array<uint8_t, 4>> rgba;
};

Decoded ByLibrary(const Bytes& file) {
  Decoded decoded;
  int w = 0, h = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels, 4);
  if (pixels == nullptr) return decoded;
  decoded.width = w;
  decoded.height = h;
  decoded.channels = channels;
  for (int k = 0; k < w * h; ++k)
    decoded.rgba.push_back({pixels[4 * k], pixels[4 * k + 1], pixels[4 * k + 2], pixels[4 * k + 3]});
  stbi_image_free(pixels);
  return decoded;
}

// The fewest components that hold the pixels: what the host must keep.
int32_t FewestComponents(const Decoded& decoded) {
  bool grey = true, opaque = true;
  for (const auto& p : decoded.rgba) {
    grey = grey && p[0] == p[1] && p[0] == p[2];
    opaque = opaque && p[3] == 255;
  }
  return (grey ? 1 : 3) + (opaque ? 0 : 1);
}

class TgaReading : public ::testing::Test {
 protected:
  TgaReading() : services_(host_) {}

  // The host's image list entry for the file, or null.
  const refhost::ListImage* Load(const std::string& name, const Bytes& file) {
    const std::string path = kavri_test::WriteScratchFile(name, file);
    if (services_.imageList->LoadImageFile(path.c_str()) == nullptr) return nullptr;
    return &host_.scene().listImages.back();
  }

  void ExpectAsLibrary(const std::string& name, const Bytes& file) {
    const Decoded expected = ByLibrary(file);
    ASSERT_FALSE(expected.rgba.empty()) << name << ": the library reads no image";
    const refhost::ListImage* image = Load(name, file);
    ASSERT_NE(image, nullptr) << name << ": " << ::testing::PrintToString(host_.scene().problems);
    ASSERT_EQ(image->width, expected.width) << name;
    ASSERT_EQ(image->height, expected.height) << name;
    EXPECT_EQ(image->channels, expected.channels) << name;
    EXPECT_EQ(image->components, FewestComponents(expected)) << name;
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < image->width; ++x)
        ASSERT_EQ(image->Rgba(x, y), expected.rgba[static_cast<size_t>(y * image->width + x)])
            << name << " at " << x << "," << y;
  }

  const std::vector<std::string>& Problems() { return host_.scene().problems; }

  refhost::ReferenceHost host_{refhost::HostSettings{}};
  kavri_test::HostServices services_;
};

Bytes Header(uint8_t type, int32_t width, int32_t height, int bits, uint8_t descriptor) {
  return {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
          static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(bits), descriptor};
}

// An uncompressed file of the painting, as file bytes (blue, green, red, alpha).
Bytes RawFile(const Painter& paint, int32_t width, int32_t height, int bits, uint8_t descriptor) {
  Bytes file = Header(2, width, height, bits, descriptor);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int c = 0; c < bits / 8; ++c) file.push_back(paint(x, y, c));
  return file;
}

TEST_F(TgaReading, ReadsEveryFileTheSaversWriteAsTheLibraryDoes) {
  int serial = 0;
  for (const Painting& painting : kPaintings)
    for (const auto& size : kSizes)
      for (const int sourceComponents : {1, 4})
        for (const int components : {3, 4}) {
          const Bytes source = Paint(painting.paint, size[0], size[1], sourceComponents);
          Bytes file;
          refhost::WriteTga(source.data(), size[0], size[1], sourceComponents, components, Append, &file);
          ExpectAsLibrary("saved" + std::to_string(serial++) + ".tga", file);
        }
  EXPECT_TRUE(Problems().empty()) << Problems().front();
}

// Images large enough to be encoded in several bands and read in several
// pieces, with packets and rows cut at the seams.
TEST_F(TgaReading, LargeImagesGoThroughInBandsAndPiecesAsTheLibraryHandlesThem) {
  const Painting large[] = {{"noise", Noise}, kPaintings[6]};
  const int32_t width = 2100, height = 1500;
  int serial = 0;
  for (const Painting& painting : large)
    for (const int sourceComponents : {1, 4})
      for (const int components : {3, 4}) {
        const std::string name = std::string(painting.name) + ", " + std::to_string(sourceComponents) + " to " +
                                 std::to_string(components) + " bytes a pixel";
        const Bytes source = Paint(painting.paint, width, height, sourceComponents);
        Bytes ours, theirs;
        ASSERT_TRUE(refhost::WriteTga(source.data(), width, height, sourceComponents, components, Append, &ours));
        const Bytes handed = AsSaverPixels(source, sourceComponents, components);
        ASSERT_NE(stbi_write_tga_to_func(AppendFromLibrary, &theirs, width, height, components, handed.data()), 0);
        ASSERT_TRUE(ours == theirs) << name << ": the files differ";
        ExpectAsLibrary("large" + std::to_string(serial++) + ".tga", ours);
      }
  EXPECT_TRUE(Problems().empty()) << Problems().front();
}

// Files other writers make: raw pixels, rows top first, packets that go on
// into the next row, runs past the last pixel, and pixels that need more
// components only after grey or opaque rows came first.
TEST_F(TgaReading, ReadsOtherTrueColourFilesAsTheLibraryDoes) {
  // File rows (bottom first unless the header says otherwise) from row 3 on
  // bring colour, alpha, or both, to rows that were grey and opaque.
  const auto later = [](bool colour, bool alpha) -> Painter {
    return [=](int32_t x, int32_t y, int c) {
      if (c == 3) return static_cast<uint8_t>(alpha && y >= 3 ? 128 + x : 255);
      return static_cast<uint8_t>(x * 20 + (colour && y >= 3 ? c * 30 : 0));
    };
  };
  std::vector<std::pair<std::string, Bytes>> files = {
      {"raw 24", RawFile(Noise, 13, 7, 24, 0)},
      {"raw 32", RawFile(Noise, 13, 7, 32, 8)},
      {"raw 32 without alpha bits", RawFile(Noise, 5, 3, 32, 0)},
      {"raw 24 top first", RawFile(Noise, 13, 7, 24, 0x20)},
      {"raw 1x1", RawFile(Noise, 1, 1, 32, 8)},
      {"grey rows, then colour", RawFile(later(true, false), 6, 5, 24, 0)},
      {"grey rows, then colour, top first", RawFile(later(true, false), 6, 5, 32, 0x28)},
      {"grey rows, then alpha", RawFile(later(false, true), 6, 5, 32, 8)},
      {"grey rows, then colour and alpha", RawFile(later(true, true), 6, 5, 32, 8)},
      {"colour rows, then alpha",
       RawFile([&](int32_t x, int32_t y, int c) { return c == 3 ? later(false, true)(x, y, c) : Noise(x, y, c); }, 6,
               5, 32, 8)},
      {"grey alpha rows, then colour",
       RawFile([&](int32_t x, int32_t y, int c) { return c == 3 ? uint8_t{7} : later(true, false)(x, y, c); }, 6, 5,
               32, 8)},
  };
  // 3 x 2 pixels: a run of 4 across the first row's end, then a literal of 2.
  Bytes crossing = Header(10, 3, 2, 24, 0);
  for (uint8_t byte : {0x83, 1, 2, 3, 0x01, 10, 20, 30, 40, 50, 60}) crossing.push_back(byte);
  files.emplace_back("run across a row end", crossing);
  // A literal of 5 across the row end of a 2 x 3 image, then a run of 3 that
  // goes on past the last pixel.
  Bytes literal = Header(10, 2, 3, 32, 8);
  literal.push_back(0x04);
  for (int k = 0; k < 20; ++k) literal.push_back(static_cast<uint8_t>(k * 11));
  for (uint8_t byte : {0x82, 9, 8, 7, 6}) literal.push_back(byte);
  files.emplace_back("literal across a row end, run past the end", literal);
  int serial = 0;
  for (const auto& [name, file] : files) ExpectAsLibrary("other" + std::to_string(serial++) + ".tga", file);
  EXPECT_TRUE(Problems().empty()) << Problems().front();
}

// Anyone may change a file between saving and loading: a cut file or a header
// that claims more pixels than the file holds is refused with a reason,
// never read as what is not there and never a reason to allocate.
TEST_F(TgaReading, RefusesCutFilesAndHeadersThatClaimMore) {
  Bytes rle;
  const Bytes source = Paint(kPaintings[7].paint, 40, 6, 4);
  refhost::WriteTga(source.data(), 40, 6, 4, 4, Append, &rle);
  const Bytes raw = RawFile(Noise, 9, 4, 24, 0);
  for (const Bytes* file : std::initializer_list<const Bytes*>{&rle, &raw}) {
    for (size_t length = 18; length < file->size(); length += 1 + length / 16) {
      const Bytes cut(file->begin(), file->begin() + static_cast<ptrdiff_t>(length));
      EXPECT_EQ(Load("cut.tga", cut), nullptr) << length << " of " << file->size() << " bytes";
      EXPECT_NE(Problems().back().find("the file ends before its last pixel"), std::string::npos) << Problems().back();
    }
  }
  // The largest a TGA may claim, over a few bytes.
  Bytes huge = Header(10, 65535, 65535, 32, 8);
  huge.insert(huge.end(), {0xFF, 1, 2, 3, 4});
  EXPECT_EQ(Load("huge.tga", huge), nullptr);
  EXPECT_NE(Problems().back().find("larger than the host holds"), std::string::npos) << Problems().back();
  Bytes claims = Header(2, 1000, 1000, 24, 0);
  claims.resize(claims.size() + 100, 7);
  EXPECT_EQ(Load("claims.tga", claims), nullptr);
  EXPECT_NE(Problems().back().find("the file ends before its last pixel"), std::string::npos) << Problems().back();
  // Bytes after a valid header: refused, or read as the library reads them.
  std::mt19937 random(26);
  for (int trial = 0; trial < 40; ++trial) {
    Bytes noise = Header(trial % 2 == 0 ? 10 : 2, 1 + trial % 7, 1 + trial % 5, trial % 3 == 0 ? 24 : 32, 8);
    const size_t body = random() % 200;
    for (size_t k = 0; k < body; ++k) noise.push_back(static_cast<uint8_t>(random()));
    const size_t before = host_.scene().listImages.size();
    if (Load("noise.tga", noise) != nullptr) {
      const Decoded expected = ByLibrary(noise);
      const refhost::ListImage& image = host_.scene().listImages[before];
      for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
          ASSERT_EQ(image.Rgba(x, y), expected.rgba[static_cast<size_t>(y * image.width + x)]) << trial;
    }
  }
}

std::string ImageOracleFolder() {
#if defined(_WIN32)
  return "Z:" KAVRI_IMAGE_ORACLE_DIR "/";
#else
  return KAVRI_IMAGE_ORACLE_DIR "/";
#endif
}

// TGA files Pillow and ImageMagick wrote (tests/oracles/image_oracles.py),
// read as Pillow decodes them, and as ImageMagick does: the codec's kinds and
// those it leaves to the general decoder alike.
TEST_F(TgaReading, ReadsFilesOtherProgramsWroteAsTheyDecodeThem) {
  std::ifstream list(ImageOracleFolder() + "images.json");
  if (!list) KAVRI_MISSING_TOOL("the image oracles were not written (are Pillow and ImageMagick installed?)");
  const nlohmann::json files = nlohmann::json::parse(list, nullptr, false);
  ASSERT_TRUE(files.is_array());
  bool byImageMagick = false;
  for (const nlohmann::json& entry : files) {
    const std::string name = entry["file"].get<std::string>();
    byImageMagick = byImageMagick || name.rfind("magick", 0) == 0;
    const Bytes expected = kavri_test::ReadWholeFile(ImageOracleFolder() + name + ".rgba");
    ASSERT_NE(services_.imageList->LoadImageFile((ImageOracleFolder() + name).c_str()), nullptr)
        << name << ": " << ::testing::PrintToString(Problems());
    const refhost::ListImage& image = host_.scene().listImages.back();
    ASSERT_EQ(image.width, entry["width"].get<int32_t>()) << name;
    ASSERT_EQ(image.height, entry["height"].get<int32_t>()) << name;
    EXPECT_EQ(image.Rgba(), expected) << name;
  }
  if (!byImageMagick) KAVRI_MISSING_TOOL("ImageMagick wrote no image oracle (is it installed?)");
}

}  // namespace
