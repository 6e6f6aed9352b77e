/*
 * Tests the reference host's image services through the service tables a plug-in receives:
 * ImageUtilityService builds images pixel by pixel and saves them with a saver picked by its index
 * in the label list, and the image list service loads files back and samples them. Most tests
 * write pixels, save, reload and compare against what was put, or against host.scene() state such
 * as listImages, images, saves and problems. EncodePngInPlace is checked byte for byte against
 * stb_image_write. Tests that touch the host build their own ReferenceHost, so the problem counts
 * they assert start from empty.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include "refhost/images.h"
#include "tests/refhost/host_services.h"
#include "tests/support/test_files.h"

namespace {

// Builds the labels in index order, so a label's position in the vector is the index SaveImageAs
// expects for that saver.
std::vector<std::string> Labels(const ImageUtilityService& images) {
  std::vector<std::string> labels;
  for (int32_t i = 0; i < images.SaverCount(); ++i) labels.emplace_back(images.SaverLabel(i));
  return labels;
}

// Every label must end in "(.ext)", the 24-bit TGA saver must exist but not at index 0, and
// indexes outside 0 to SaverCount()-1 give nullptr.
TEST(Savers, LabelsEndInTheExtensionAndTheDefaultIsNotFirst) {
  refhost::ReferenceHost host(refhost::HostSettings{});
  kavri_test::HostServices services(host);
  const std::vector<std::string> labels = Labels(*services.images);
  for (const std::string& label : labels) {
    // rfind finds the last '(', so a label with an earlier parenthesis still locates its extension
    // part.
    const size_t open = label.rfind('(');
    ASSERT_NE(open, std::string::npos) << label;
    EXPECT_EQ(label.back(), ')') << label;
    EXPECT_EQ(label[open + 1], '.') << label;
  }
  const auto tga24 = std::find(labels.begin(), labels.end(), "LW_TGA24(.tga)");
  ASSERT_NE(tga24, labels.end());
  // A distance greater than zero from begin() means this saver is not at index 0.
  EXPECT_GT(tga24 - labels.begin(), 0);
  for (const char* wanted : {"TGA32(.tga)", "PNG24(.png)", "PNG32(.png)"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), wanted), labels.end()) << wanted;
  // SaverCount() is one past the last valid index, so it and -1 are the two nearest out-of-range
  // indexes and must both give nullptr rather than read past the list.
  EXPECT_EQ(services.images->SaverLabel(services.images->SaverCount()), nullptr);
  EXPECT_EQ(services.images->SaverLabel(-1), nullptr);
}

// A label that is not in the list yields labels.size(), which equals SaverCount(), an index the
// saver calls refuse.
int32_t SaverIndex(const ImageUtilityService& images, const std::string& label) {
  const std::vector<std::string> labels = Labels(images);
  return static_cast<int32_t>(std::find(labels.begin(), labels.end(), label) - labels.begin());
}

// A deterministic pattern that gives neighbouring pixels and channels different bytes: (1,0,0) is
// 37, (0,1,0) is 11, and channel 1 adds 85; the mask wraps, so (12,6,2) is 444+66+170 = 680, and
// 680 & 0xFF = 168.
uint8_t ColourAt(int x, int y, int c) { return static_cast<uint8_t>((x * 37 + y * 11 + c * 85) & 0xFF); }
// Follows a different pattern from every colour channel, so alpha swapped with a colour byte would
// not match by chance; (1,1) gives 82.
uint8_t AlphaAt(int x, int y) { return static_cast<uint8_t>((x * 29 + y * 53) & 0xFF); }

// One saver label paired with the image type written through it.
struct SaverCase {
  const char* label;
  int32_t imageType;
  bool keepsAlpha;  // what a written RGBA image's alpha reads back as
};

// For every saver and image type, the pixels put must come back exactly after saving and
// reloading. A grey image comes back with three equal channels, and alpha reads as 255 wherever
// the saver does not keep it.
TEST(Savers, ALosslessFileReadBackGivesThePixelsPut) {
  const SaverCase cases[] = {
      {"LW_TGA24(.tga)", KAVRI_IMAGE_TYPE_RGBA, false}, {"TGA32(.tga)", KAVRI_IMAGE_TYPE_RGBA, true},
      {"PNG24(.png)", KAVRI_IMAGE_TYPE_RGBA, false}, {"PNG32(.png)", KAVRI_IMAGE_TYPE_RGBA, true},
      {"BMP24(.bmp)", KAVRI_IMAGE_TYPE_RGBA, false}, {"LW_TGA24(.tga)", KAVRI_IMAGE_TYPE_GREY, false},
      {"TGA32(.tga)", KAVRI_IMAGE_TYPE_GREY, false}, {"PNG8(.png)", KAVRI_IMAGE_TYPE_GREY, false},
      {"PNG24(.png)", KAVRI_IMAGE_TYPE_GREY, false},
  };
  const int32_t width = 13, height = 7;  // odd sizes catch row padding and flips
  int serial = 0;
  for (const SaverCase& c : cases) {
    // A fresh host per case keeps problems from one saver out of the next case's check.
    refhost::ReferenceHost host(refhost::HostSettings{});
    kavri_test::HostServices services(host);
    const ImageUtilityService& images = *services.images;
    const std::string name = c.label + std::string(c.imageType == KAVRI_IMAGE_TYPE_GREY ? " grey" : " colour");
    HostImage image = images.NewImage(width, height, c.imageType);
    ASSERT_NE(image, nullptr) << name;
    int32_t w = 0, h = 0;
    // ImageGeometry must report the size NewImage was given.
    images.ImageGeometry(image, &w, &h);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // A grey image is written as the plug-in writes its alpha image: three equal bytes.
        const uint8_t grey = ColourAt(x, y, 0);
        // Grey pixels get alpha 0, yet the check below expects 255, so a grey write or save that
        // kept that byte as alpha would fail.
        const uint8_t pixel[4] = {c.imageType == KAVRI_IMAGE_TYPE_GREY ? grey : ColourAt(x, y, 0),
                                  c.imageType == KAVRI_IMAGE_TYPE_GREY ? grey : ColourAt(x, y, 1),
                                  c.imageType == KAVRI_IMAGE_TYPE_GREY ? grey : ColourAt(x, y, 2),
                                  c.imageType == KAVRI_IMAGE_TYPE_GREY ? uint8_t{0} : AlphaAt(x, y)};
        images.PutPixel(image, x, y, pixel);
      }
    }
    // The file name joins a serial number, so every case gets its own file, with the four
    // characters after '(' taken from the label: "PNG24(.png)" gives ".png".
    const std::string label = c.label;
    const std::string file = kavri_test::ScratchFolder() + "saved" + std::to_string(serial++) +
                             label.substr(label.rfind('(') + 1, 4);
    // SaveImageAs returns nonzero when the file was written.
    EXPECT_NE(images.SaveImageAs(image, SaverIndex(images, c.label), file.c_str()), 0) << name;
    // The image is freed before loading, so the pixels checked can only come from the file.
    images.FreeImage(image);
    HostImageId loaded = services.imageList->LoadImageFile(file.c_str());
    ASSERT_NE(loaded, nullptr) << name;
    // The checks below expect the loaded file as the last entry of listImages.
    const refhost::ListImage& back = host.scene().listImages.back();
    ASSERT_EQ(back.width, width);
    ASSERT_EQ(back.height, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::array<uint8_t, 4> p = back.Rgba(x, y);
        for (int ch = 0; ch < 3; ++ch) {
          const uint8_t expected = c.imageType == KAVRI_IMAGE_TYPE_GREY ? ColourAt(x, y, 0) : ColourAt(x, y, ch);
          ASSERT_EQ(p[ch], expected) << name << " at " << x << "," << y << " channel " << ch;
        }
        // Only an RGBA image written through a saver that keeps alpha reads its alpha back; every
        // other case reads 255.
        const uint8_t alpha = c.imageType == KAVRI_IMAGE_TYPE_RGBA && c.keepsAlpha ? AlphaAt(x, y) : 255;
        ASSERT_EQ(p[3], alpha) << name << " at " << x << "," << y;
        // Sampling gives the same values on the 0–1 scale.
        float rgb[3];
        // Comparing floats with EXPECT_EQ requires sampling to produce exactly byte / 255.0f, not
        // some other rounding of the same value.
        services.imageList->SampleImageRGB(loaded, x, y, rgb);
        EXPECT_EQ(rgb[0], p[0] / 255.0f);
        if (c.imageType == KAVRI_IMAGE_TYPE_GREY) {
          EXPECT_EQ(services.imageList->SampleImageGrey(loaded, x, y), p[0] / 255.0f) << name;
        }
      }
    }
    // The message after << is only evaluated when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(host.scene().problems.empty()) << host.scene().problems.front();
  }
}

// The exporter's textures are encoded in place; their bytes must be those
// the PNG savers write through the image library (every row with the Sub
// filter), whatever the size and the components.
TEST(PngInPlace, WritesTheBytesTheSaversLibraryWrites) {
  // Forcing filter 1 fixes the library's row filter; left at its default, the library chooses a
  // filter per row, and its bytes could not be compared.
  stbi_write_force_png_filter = 1;
  // Sizes include single pixels, a single row, a single column, odd sizes and a 300-pixel-wide
  // row.
  const std::array<int32_t, 2> sizes[] = {{1, 1}, {2, 1}, {1, 3}, {13, 7}, {300, 5}};
  for (const auto& size : sizes)
    for (int components = 1; components <= 4; ++components) {
      const size_t rowBytes = static_cast<size_t>(size[0]) * static_cast<size_t>(components);
      std::vector<uint8_t> pixels(rowBytes * static_cast<size_t>(size[1]));
      // Every run of three bytes in seven is the constant 9; the other bytes vary from byte to
      // byte.
      for (size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = static_cast<uint8_t>(k % 7 < 3 ? 9 : (k * 2654435761u) >> 13);
      std::vector<uint8_t> library;
      // The callback appends each chunk the library emits to the vector passed as context; a
      // return of 0 means the library failed.
      ASSERT_NE(stbi_write_png_to_func(
                    [](void* context, void* data, int bytes) {
                      auto* out = static_cast<std::vector<uint8_t>*>(context);
                      out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + bytes);
                    },
                    &library, size[0], size[1], components, pixels.data(), static_cast<int>(rowBytes)),
                0);
      // The block holds the pixels followed by one spare byte per row, the room in-place encoding
      // needs because every PNG scanline carries a filter byte; 13x7 with 3 components is (39+1)*7
      // = 280 bytes.
      std::vector<uint8_t> block(pixels);
      block.resize((rowBytes + 1) * static_cast<size_t>(size[1]));
      // The whole output, header and chunks included, must equal the library's file.
      EXPECT_TRUE(refhost::EncodePngInPlace(size[0], size[1], components, block.data()) == library)
          << size[0] << "x" << size[1] << ", " << components << " components";
    }
}

// What no PNG can be made of is refused before the block is touched: a
// deflate stream past 2 GB (the library's lengths are 31-bit numbers), an
// empty image, components other than 1 to 4.
TEST(PngInPlace, RefusesWhatItCannotEncodeWithoutTouchingTheBlock) {
  // A sentinel block; it stays unchanged if every refusal happens before the encoder writes.
  uint8_t untouched[4] = {1, 2, 3, 4};
  const struct {
    int32_t width, height;
    int components;
  } refused[] = {{30000, 30000, 3}, {0, 5, 4}, {5, 0, 4}, {4, 1, 0}, {1, 1, 5}};
  for (const auto& r : refused) {
    EXPECT_TRUE(refhost::EncodePngInPlace(r.width, r.height, r.components, untouched).empty())
        << r.width << "x" << r.height << ", " << r.components << " components";
    // Only the first byte is checked for each refused case.
    EXPECT_EQ(untouched[0], 1);
  }
}

// Coordinates outside the image clamp to the nearest edge pixel, and a byte of 255 samples as
// exactly 1.0f.
TEST(ImageList, SamplesClampAtTheEdgesAndWhiteIsExactlyOne) {
  refhost::ReferenceHost host(refhost::HostSettings{});
  kavri_test::HostServices services(host);
  const ImageUtilityService& images = *services.images;
  HostImage image = images.NewImage(3, 2, KAVRI_IMAGE_TYPE_RGBA);
  const uint8_t white[4] = {255, 255, 255, 255}, red[4] = {255, 0, 0, 255}, dark[4] = {10, 20, 30, 255};
  images.PutPixel(image, 0, 0, white);
  images.PutPixel(image, 2, 0, red);
  images.PutPixel(image, 2, 1, dark);
  const std::string file = kavri_test::ScratchFolder() + "clamp.png";
  ASSERT_NE(images.SaveImageAs(image, SaverIndex(images, "PNG24(.png)"), file.c_str()), 0);
  HostImageId id = services.imageList->LoadImageFile(file.c_str());
  EXPECT_EQ(services.imageList->SampleImageGrey(id, 0, 0), 1.0f);
  // (-5,-9) clamps to (0,0), the white pixel.
  EXPECT_EQ(services.imageList->SampleImageGrey(id, -5, -9), 1.0f);
  float rgb[3];
  // (99,-1) clamps to (2,0), the red pixel.
  services.imageList->SampleImageRGB(id, 99, -1, rgb);
  EXPECT_EQ((std::vector<float>{rgb[0], rgb[1], rgb[2]}), (std::vector<float>{1.0f, 0.0f, 0.0f}));
  // (7,7) clamps to (2,1), the bottom-right dark pixel.
  services.imageList->SampleImageRGB(id, 7, 7, rgb);
  EXPECT_EQ((std::vector<float>{rgb[0], rgb[1], rgb[2]}), (std::vector<float>{10 / 255.0f, 20 / 255.0f, 30 / 255.0f}));
  // Grey of a colour pixel is its luminance: red is darker than white, not 1/3.
  EXPECT_NEAR(services.imageList->SampleImageGrey(id, 2, 0), 0.299f, 1e-6);
}

// Files written by Pillow. The host keeps each in the fewest components that
// hold its pixels exactly, and reads back what a decoder giving RGBA gives.
struct KeptCase {
  // The text from the last '.' becomes the scratch file's extension, so the loader receives a .png
  // or .tga file name.
  const char* name;
  std::vector<uint8_t> file;
  int32_t channels;  // as the decoder reports them: a key counts as alpha
  // How many bytes per pixel the host keeps, which can be fewer than channels: the RGB file of
  // grey pixels has 3 channels kept as 1, and the opaque RGBA file has 4 kept as 3.
  int32_t components;
  std::vector<std::array<uint8_t, 4>> rgba;  // 2 x 2, rows top first
};

TEST(ImageList, KeepsEachImageInTheFewestComponentsThatHoldIt) {
  // Expected RGBA for the keyed RGB file; only the second pixel has alpha 0.
  const std::vector<std::array<uint8_t, 4>> keyed = {{10, 20, 30, 255}, {1, 2, 3, 0}, {200, 100, 0, 255}, {255, 255, 255, 255}};
  const KeptCase cases[] = {
      {"grey.png with a transparency key",
       {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x00, 0x00, 0x00, 0x00, 0x57, 0xDD, 0x52, 0xF8, 0x00, 0x00, 0x00,
        0x02, 0x74, 0x52, 0x4E, 0x53, 0x00, 0x5A, 0xFD, 0x2D, 0x75, 0xD2, 0x00, 0x00, 0x00, 0x0E, 0x49, 0x44, 0x41,
        0x54, 0x78, 0x9C, 0x63, 0x60, 0x88, 0x62, 0x38, 0xF1, 0x1F, 0x00, 0x03, 0xFD, 0x02, 0x22, 0x7E, 0xC8, 0xF9,
        0x73, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82},
       2, 2, {{0, 0, 0, 255}, {90, 90, 90, 0}, {200, 200, 200, 255}, {255, 255, 255, 255}}},
      {"RGB.png with a transparency key",
       {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xFD, 0xD4, 0x9A, 0x73, 0x00, 0x00, 0x00,
        0x06, 0x74, 0x52, 0x4E, 0x53, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xC9, 0x4B, 0xAB, 0xF5, 0x00, 0x00, 0x00,
        0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xE0, 0x12, 0x91, 0x63, 0x64, 0x62, 0x66, 0x38, 0x91, 0xC2,
        0xF0, 0xFF, 0xFF, 0x7F, 0x00, 0x0F, 0x9C, 0x04, 0x6C, 0x6F, 0xEF, 0x42, 0x99, 0x00, 0x00, 0x00, 0x00, 0x49,
        0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82},
       4, 4, keyed},
      {"RGB.png of grey pixels",
       {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xFD, 0xD4, 0x9A, 0x73, 0x00, 0x00, 0x00,
        0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x64, 0x65, 0x65, 0x0D, 0x0D, 0x0D, 0x65, 0x38, 0x71, 0xE2,
        0xC4, 0xFF, 0xFF, 0xFF, 0x01, 0x1B, 0x79, 0x06, 0x65, 0xD0, 0x31, 0x51, 0x86, 0x00, 0x00, 0x00, 0x00, 0x49,
        0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82},
       3, 1, {{5, 5, 5, 255}, {90, 90, 90, 255}, {200, 200, 200, 255}, {255, 255, 255, 255}}},
      {"RGBA.png of grey pixels",
       {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xB6, 0x0D, 0x24, 0x00, 0x00, 0x00,
        0x1B, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x64, 0x67, 0x67, 0x67, 0x08, 0x0E, 0x0E, 0x6E, 0x60, 0x38,
        0x71, 0xE2, 0xC4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x31, 0x79, 0x08, 0xE3, 0x4E, 0xEA, 0xDF, 0x0D,
        0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82},
       4, 2, {{7, 7, 7, 0}, {90, 90, 90, 128}, {200, 200, 200, 255}, {255, 255, 255, 255}}},
      {"opaque RGBA.png",
       {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xB6, 0x0D, 0x24, 0x00, 0x00, 0x00,
        0x1B, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xE0, 0x12, 0x91, 0xFB, 0xCF, 0xC8, 0xC4, 0xFC, 0x9F, 0xE1,
        0x44, 0x0A, 0xC3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x33, 0xD9, 0x08, 0x68, 0xF8, 0x3A, 0xFC, 0xED,
        0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82},
       4, 3, {{10, 20, 30, 255}, {1, 2, 3, 255}, {200, 100, 0, 255}, {255, 255, 255, 255}}},
      {"opaque grey-alpha.png",
       {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x04, 0x00, 0x00, 0x00, 0xD8, 0xBF, 0xC5, 0xAF, 0x00, 0x00, 0x00,
        0x12, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x64, 0xFE, 0xCF, 0xC8, 0xC0, 0xC2, 0xC4, 0xC0, 0xC8, 0x00,
        0x00, 0x08, 0x4C, 0x01, 0x0C, 0x2C, 0x23, 0x10, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE,
        0x42, 0x60, 0x82},
       2, 1, {{3, 3, 3, 255}, {4, 4, 4, 255}, {5, 5, 5, 255}, {6, 6, 6, 255}}},
      {"RLE RGB.tga",
       {0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x18, 0x00,
        0x01, 0x00, 0x64, 0xC8, 0xFF, 0xFF, 0xFF, 0x01, 0x1E, 0x14, 0x0A, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x54, 0x52, 0x55, 0x45, 0x56, 0x49, 0x53, 0x49, 0x4F, 0x4E, 0x2D, 0x58, 0x46, 0x49,
        0x4C, 0x45, 0x2E, 0x00},
       3, 3, {{10, 20, 30, 255}, {1, 2, 3, 255}, {200, 100, 0, 255}, {255, 255, 255, 255}}},
  };
  // One host serves all the cases, so each load appends to listImages and back() is the file just
  // loaded.
  refhost::ReferenceHost host(refhost::HostSettings{});
  kavri_test::HostServices services(host);
  int serial = 0;
  for (const KeptCase& c : cases) {
    const std::string extension = std::string(c.name).substr(std::string(c.name).rfind('.'));
    const std::string file = kavri_test::WriteScratchFile("kept" + std::to_string(serial++) + extension, c.file);
    const HostImageId id = services.imageList->LoadImageFile(file.c_str());
    ASSERT_NE(id, nullptr) << c.name;
    const refhost::ListImage& image = host.scene().listImages.back();
    EXPECT_EQ(image.channels, c.channels) << c.name;
    EXPECT_EQ(image.components, c.components) << c.name;
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 2; ++x) {
        // rgba is listed row by row, top row first, so pixel (x,y) is entry y*2+x.
        const std::array<uint8_t, 4>& expected = c.rgba[static_cast<size_t>(y * 2 + x)];
        EXPECT_EQ(image.Rgba(x, y), expected) << c.name << " at " << x << "," << y;
        float rgb[3];
        services.imageList->SampleImageRGB(id, x, y, rgb);
        // Sampling must expand the kept components back to the full RGB the decoder gave, even
        // when the host stores a single grey byte.
        EXPECT_EQ((std::array<float, 3>{rgb[0], rgb[1], rgb[2]}),
                  (std::array<float, 3>{expected[0] / 255.0f, expected[1] / 255.0f, expected[2] / 255.0f}))
            << c.name << " at " << x << "," << y;
      }
  }
  EXPECT_TRUE(host.scene().problems.empty()) << host.scene().problems.front();
}

// PutPixel remembers the images it wrote last and a freed image's block is
// used again: neither may let a write through that the checks refuse, nor let
// one image's pixels show in another.
TEST(Images, RememberedAndReusedImagesKeepEveryCheck) {
  refhost::ReferenceHost host(refhost::HostSettings{});
  kavri_test::HostServices services(host);
  const ImageUtilityService& images = *services.images;
  // The test reads these three images back as scene().images[0], [1] and [2], in the order they
  // were created.
  HostImage colour = images.NewImage(3, 2, KAVRI_IMAGE_TYPE_RGBA);
  HostImage grey = images.NewImage(3, 2, KAVRI_IMAGE_TYPE_GREY);
  HostImage other = images.NewImage(3, 2, KAVRI_IMAGE_TYPE_RGBA);
  // The alphas are nonzero and differ from each other, so the checks show that alpha bytes are
  // stored and which pixel they went to.
  const uint8_t red[4] = {255, 0, 0, 9}, white[4] = {255, 255, 255, 0}, blue[4] = {0, 0, 255, 7};
  // In turns, as the plug-in fills a layer, then a third image, then the first again.
  images.PutPixel(colour, 0, 0, red);
  images.PutPixel(grey, 0, 0, white);
  images.PutPixel(other, 2, 1, blue);
  images.PutPixel(colour, 1, 0, blue);
  const std::vector<refhost::WorkImage>& kept = host.scene().images;
  // The colour image's first 8 bytes are pixel (0,0) then pixel (1,0), four bytes each, so the
  // write that came back to this image after the others went to the right image.
  EXPECT_EQ(std::vector<uint8_t>(kept[0].pixels.get(), kept[0].pixels.get() + 8),
            (std::vector<uint8_t>{255, 0, 0, 9, 0, 0, 255, 7}));
  EXPECT_EQ(kept[1].pixels[0], 255);
  // In a 3-wide RGBA image, pixel (2,1) starts at (1*3+2)*4 = 20, so bytes 20 to 23 hold blue.
  EXPECT_EQ(std::vector<uint8_t>(kept[2].pixels.get() + 20, kept[2].pixels.get() + 24),
            (std::vector<uint8_t>{0, 0, 255, 7}));
  // This check must come before the refused calls below, so their problem count starts from zero.
  EXPECT_TRUE(host.scene().problems.empty()) << host.scene().problems.front();
  // Outside or freed: refused, also right after a write to the same image.
  images.PutPixel(grey, 3, 0, white);
  images.PutPixel(grey, -1, 0, white);
  // y = 2 is one past the last row of a 2-high image.
  images.PutPixel(colour, 0, 2, red);
  images.FreeImage(colour);
  // colour was the image written to most recently, and the write is still refused once it is
  // freed.
  images.PutPixel(colour, 0, 0, red);
  images.PutPixel(nullptr, 0, 0, red);
  images.PutPixel(grey, 0, 0, nullptr);  // nothing to write, and no crash
  EXPECT_EQ(host.scene().problems.size(), 5u) << ::testing::PrintToString(host.scene().problems);
  // The freed image's block serves the next one, which starts as a new image does.
  HostImage next = images.NewImage(2, 2, KAVRI_IMAGE_TYPE_RGBA);
  ASSERT_NE(next, nullptr);
  // All 16 bytes must be zero, so none of the freed image's red or blue bytes show through.
  EXPECT_EQ(std::vector<uint8_t>(kept[3].pixels.get(), kept[3].pixels.get() + 16), std::vector<uint8_t>(16, 0));
  images.PutPixel(next, 1, 1, red);
  // Pixel (1,1) of a 2-wide RGBA image starts at (1*2+1)*4 = 12.
  EXPECT_EQ(kept[3].pixels[12], 255);
  for (HostImage image : {grey, other, next}) images.FreeImage(image);
}

// Each call that cannot be done returns a null, zero or default result and records a problem,
// without stopping the test.
TEST(Images, RefusesWhatCannotBeDoneWithoutFailing) {
  refhost::ReferenceHost host(refhost::HostSettings{});
  kavri_test::HostServices services(host);
  const ImageUtilityService& images = *services.images;
  EXPECT_EQ(images.NewImage(0, 5, KAVRI_IMAGE_TYPE_RGBA), nullptr);
  // 3 is refused as an image type.
  EXPECT_EQ(images.NewImage(5, 5, 3), nullptr);
  // 100000*100000*4 is 40,000,000,000 bytes, a size NewImage must refuse rather than try to
  // allocate.
  EXPECT_EQ(images.NewImage(100000, 100000, KAVRI_IMAGE_TYPE_RGBA), nullptr);
  HostImage image = images.NewImage(2, 2, KAVRI_IMAGE_TYPE_RGBA);
  const uint8_t pixel[4] = {1, 2, 3, 4};
  images.PutPixel(image, 2, 0, pixel);    // outside
  images.PutPixel(nullptr, 0, 0, pixel);  // no image
  const std::string folderless = kavri_test::ScratchFolder() + "no-such-folder/x.tga";
  // The folder does not exist, so the write fails and SaveImageAs returns 0.
  EXPECT_EQ(images.SaveImageAs(image, SaverIndex(images, "LW_TGA24(.tga)"), folderless.c_str()), 0);
  // SaverCount() is one past the last saver index.
  EXPECT_EQ(images.SaveImageAs(image, images.SaverCount(), (kavri_test::ScratchFolder() + "y.tga").c_str()), 0);
  images.FreeImage(image);
  // A second free of the same handle is recorded as a problem.
  images.FreeImage(image);  // stale
  int32_t w = 7, h = 7;
  // For a stale handle, ImageGeometry overwrites the preset 7 with 0, so the caller sees no size
  // rather than leftover values.
  images.ImageGeometry(image, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(services.imageList->LoadImageFile(folderless.c_str()), nullptr);
  const std::string notImage = kavri_test::WriteScratchFile("not-an-image.png", {1, 2, 3, 4, 5});
  EXPECT_EQ(services.imageList->LoadImageFile(notImage.c_str()), nullptr);
  EXPECT_EQ(services.imageList->LoadImageFile(nullptr), nullptr);
  EXPECT_EQ(services.imageList->SampleImageGrey(nullptr, 0, 0), 0.0f);
  // An image utility image is not an image list id.
  EXPECT_EQ(services.imageList->SampleImageGrey(reinterpret_cast<HostImageId>(image), 0, 0), 0.0f);
  EXPECT_EQ(host.scene().problems.size(), 14u) << ::testing::PrintToString(host.scene().problems);
  // Both save attempts are recorded, failed or not; the first, into the missing folder, is marked
  // not written.
  ASSERT_EQ(host.scene().saves.size(), 2u);
  EXPECT_FALSE(host.scene().saves[0].written);
}

}  // namespace
