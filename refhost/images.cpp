#include "refhost/images.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <zlib.h>
#if defined(KAVRI_USE_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace refhost {
unsigned char* DeflateForPng(unsigned char* data, int length, int* outLength, int quality);
}  // namespace refhost

#include "refhost/scene.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STBIW_ZLIB_COMPRESS refhost::DeflateForPng
#define STBIW_CRC32(buffer, length) static_cast<unsigned int>(crc32(0, buffer, static_cast<uInt>(length)))
// The encoders' whole-image buffers are pixel blocks as large as the images.
#define STBIW_MALLOC(bytes) refhost::NewPixelBlock(bytes, false)
#define STBIW_REALLOC(block, bytes) std::realloc(block, bytes)
#define STBIW_FREE(block) std::free(block)
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "refhost/guard.h"
#include "refhost/host_files.h"
#include "refhost/tga.h"

namespace refhost {

// PNG's deflate stream, for the savers and the glTF textures alike: stb's own
// compressor is several times slower than a library's fastest level and
// packs less. libdeflate where the build links it, else zlib; both at their
// fastest level, whatever quality stb asks for. The block is stb's to free.
unsigned char* DeflateForPng(unsigned char* data, int length, int* outLength, int /*quality*/) {
  *outLength = 0;
  if (length < 0) return nullptr;
#if defined(KAVRI_USE_LIBDEFLATE)
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  if (compressor == nullptr) return nullptr;
  const size_t bound = libdeflate_zlib_compress_bound(compressor, static_cast<size_t>(length));
  auto* out = NewPixelBlock(bound, false);
  const size_t written =
      out != nullptr ? libdeflate_zlib_compress(compressor, data, static_cast<size_t>(length), out, bound) : 0;
  libdeflate_free_compressor(compressor);
#else
  uLongf written = compressBound(static_cast<uLong>(length));
  auto* out = NewPixelBlock(written, false);
  if (out != nullptr && compress2(out, &written, data, static_cast<uLong>(length), Z_BEST_SPEED) != Z_OK) written = 0;
#endif
  if (written == 0 || written > static_cast<size_t>(INT32_MAX)) {
    std::free(out);
    return nullptr;
  }
  *outLength = static_cast<int>(written);
  return out;
}

namespace {

enum class Format { Png, Tga, Bmp };

struct Saver {
  const char* label;
  Format format;
  int components;  // 1 grey, 3 RGB, 4 RGBA
};

// The 24-bit TGA saver carries the label the plug-in looks for by default,
// and is deliberately not first; the others are labelled plainly.
constexpr Saver kSavers[] = {
    {"PNG32(.png)", Format::Png, 4}, {"PNG24(.png)", Format::Png, 3}, {"PNG8(.png)", Format::Png, 1},
    {"TGA32(.tga)", Format::Tga, 4}, {"LW_TGA24(.tga)", Format::Tga, 3}, {"BMP24(.bmp)", Format::Bmp, 3},
};
constexpr int32_t kSaverCount = static_cast<int32_t>(sizeof(kSavers) / sizeof(kSavers[0]));

// Larger images are refused rather than allocated.
constexpr int64_t kMaxImagePixels = int64_t{1} << 28;
constexpr int32_t kMaxImageSide = 1 << 16;

uint8_t Luma(const uint8_t* rgb) { return static_cast<uint8_t>((299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000); }

WorkImage* FindImage(Scene& scene, HostImage image, const char* operation) {
  size_t index;
  if (!IdIndex(image, IdKind::Image, scene.images.size(), index) || scene.images[index].freed) {
    scene.Problem(std::string(operation) + ": unknown image");
    return nullptr;
  }
  return &scene.images[index];
}

// Noise a strict host leaves in a new image, so that a pixel nobody wrote shows.
void FillWithNoise(uint8_t* pixels, size_t bytes, uint64_t seed) {
  uint64_t state = seed * 0x9E3779B97F4A7C15u + 1;
  for (uint8_t* byte = pixels; byte != pixels + bytes; ++byte) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    *byte = static_cast<uint8_t>(state >> 24);
  }
}

const ListImage* FindListImage(Scene& scene, HostImageId image, const char* operation) {
  size_t index;
  if (!IdIndex(image, IdKind::ListImage, scene.listImages.size(), index)) {
    scene.Problem(std::string(operation) + ": unknown image list id");
    return nullptr;
  }
  return &scene.listImages[index];
}

// The image's pixels laid out with the saver's components: the image's own
// where they already are, else converted into `converted`.
const uint8_t* PixelsForSaver(const WorkImage& image, int components, std::unique_ptr<uint8_t[]>& converted) {
  const bool grey = image.type == KAVRI_IMAGE_TYPE_GREY;
  if (components == (grey ? 1 : 4)) return image.pixels.get();
  const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  converted.reset(new uint8_t[count * static_cast<size_t>(components)]);  // every byte is written below
  const uint8_t* in = image.pixels.get();
  uint8_t* out = converted.get();
  if (grey) {
    for (size_t k = 0; k < count; ++k, out += components) {
      out[0] = out[1] = out[2] = in[k];
      if (components == 4) out[3] = 255;
    }
  } else if (components == 1) {
    for (size_t k = 0; k < count; ++k) out[k] = Luma(&in[4 * k]);
  } else {
    for (size_t k = 0; k < count; ++k, out += 3) std::memcpy(out, &in[4 * k], 3);
  }
  return converted.get();
}

void AppendToFile(void* context, void* data, int size) {
  AppendToHostFile(*static_cast<HostFileOutput*>(context), data, static_cast<size_t>(size));
}

void AppendPieceToFile(void* context, const uint8_t* bytes, size_t size) {
  AppendToHostFile(*static_cast<HostFileOutput*>(context), bytes, size);
}

// Whether the library's encoder took the image, whose pixels have the
// saver's components; its bytes go to write(context, ...). TGA files are
// written by the host's own codec, from the image as it is kept.
bool Encode(Format format, int32_t width, int32_t height, int components, const uint8_t* pixels,
            stbi_write_func* write, void* context) {
  switch (format) {
    case Format::Png: {
      // One filter for every row (each byte less its left neighbour): the
      // choice stb makes row by row costs more than it saves here. Set once:
      // PNGs may be encoded on several threads at a time.
      static const bool oneFilter = (stbi_write_force_png_filter = 1, true);
      (void)oneFilter;
      return stbi_write_png_to_func(write, context, width, height, components, pixels, width * components) != 0;
    }
    case Format::Bmp: return stbi_write_bmp_to_func(write, context, width, height, components, pixels) != 0;
    case Format::Tga: break;
  }
  return false;
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool IsPng(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= sizeof kPngSignature &&
         std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

// A file's pixels as the decoder gives them, with `components` bytes each,
// kept in the fewest components that hold every pixel exactly; the block
// shrinks to them. Returns that number.
int CompactPixels(uint8_t*& pixels, size_t count, int components) {
  const auto stride = static_cast<size_t>(components);
  const uint8_t* end = pixels + count * stride;
  // Each scan stops at the first pixel that needs what it looks for.
  bool grey = components >= 3, opaque = components == 2 || components == 4;
  for (const uint8_t* p = pixels; grey && p != end; p += stride) grey = p[0] == p[1] && p[0] == p[2];
  for (const uint8_t* p = pixels + stride - 1; opaque && p < end; p += stride) opaque = *p == 255;
  const int colours = components >= 3 && !grey ? 3 : 1;
  const bool alpha = (components == 2 || components == 4) && !opaque;
  const int kept = colours + (alpha ? 1 : 0);
  if (kept == components) return kept;
  // In place, front to back: a pixel never lands past where it was read.
  uint8_t* to = pixels;
  if (kept == 1) {
    for (const uint8_t* from = pixels; from != end; from += stride) *to++ = *from;
  } else {
    for (const uint8_t* from = pixels; from != end; from += stride, to += kept) {
      for (int c = 0; c < colours; ++c) to[c] = from[c];
      if (alpha) to[colours] = from[stride - 1];
    }
  }
  if (auto* shrunk = static_cast<uint8_t*>(std::realloc(pixels, count * static_cast<size_t>(kept))))
    pixels = shrunk;
  return kept;
}

// ---- Image utility ----

// A block of `bytes` for an image: the spare one when it is large enough
// (shrunk to size), else a new one (and the spare given back); of zeros
// where asked.
std::unique_ptr<uint8_t[], FreeBlock> TakeBlock(Scene& scene, size_t bytes, bool zeroed) {
  std::unique_ptr<uint8_t[], FreeBlock> block;
  if (scene.spare.bytes < bytes) scene.spare = {};
  if (scene.spare.bytes >= bytes && bytes > 0) {
    block = std::move(scene.spare.block);
    scene.spare.bytes = 0;
    if (auto* shrunk = static_cast<uint8_t*>(std::realloc(block.get(), bytes))) {
      block.release();
      block.reset(shrunk);
    }
    if (zeroed) std::memset(block.get(), 0, bytes);
    return block;
  }
  block.reset(NewPixelBlock(bytes, zeroed));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

HostImage NewImage(int32_t width, int32_t height, int32_t typeCode) {
  return Guarded("NewImage", HostImage{}, [&]() -> HostImage {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return nullptr;
    ImageRequest request;
    request.width = width;
    request.height = height;
    request.type = typeCode;
    scene->imageRequests.push_back(request);
    if (typeCode != KAVRI_IMAGE_TYPE_GREY && typeCode != KAVRI_IMAGE_TYPE_RGBA) {
      scene->Problem("NewImage: unknown image type " + std::to_string(typeCode));
      return nullptr;
    }
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide ||
        int64_t{width} * height > kMaxImagePixels) {
      scene->Problem("NewImage: no image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
      return nullptr;
    }
    WorkImage image;
    image.width = width;
    image.height = height;
    if (scene->settings.smallerNewImages.count(scene->imageRequests.size() - 1) != 0) {
      image.width = width > 1 ? width / 2 : 1;
      image.height = height > 1 ? height / 2 : 1;
    }
    image.type = typeCode;
    const size_t bytes = image.Bytes();
    try {
      if (scene->settings.failedNewImages.count(scene->imageRequests.size() - 1) != 0) throw std::bad_alloc();
      image.pixels = TakeBlock(*scene, bytes, !scene->settings.strict);
      scene->images.reserve(scene->images.size() + 1);
    } catch (const std::bad_alloc&) {
      scene->imageRequests.back().outOfMemory = true;
      throw;  // counted and kept as a problem by the guard
    }
    if (scene->settings.strict) FillWithNoise(image.pixels.get(), bytes, scene->images.size());
    // Each layer's images begin with its colour image.
    if (typeCode == KAVRI_IMAGE_TYPE_RGBA) ++scene->imageGroups;
    scene->pixelTargets = {};
    scene->images.push_back(std::move(image));
    scene->imageRequests.back().image = static_cast<long>(scene->images.size() - 1);
    return MakeId(IdKind::Image, scene->images.size() - 1);
  });
}

void FreeImage(HostImage image) {
  GuardedVoid("FreeImage", [&] {
    Scene* scene = ActiveScene();
    if (scene == nullptr || image == nullptr) return;
    if (WorkImage* found = FindImage(*scene, image, "FreeImage")) {
      scene->pixelTargets = {};
      found->freed = true;
      if (found->Bytes() > scene->spare.bytes)
        scene->spare = {std::move(found->pixels), found->Bytes()};
      else
        found->pixels.reset();
    }
  });
}

int32_t SaveImageAs(HostImage image, int32_t saverIndex, const char* fileName) {
  return Guarded("SaveImageAs", int32_t{0}, [&]() -> int32_t {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return 0;
    SavedFile saved;
    saved.saver = saverIndex;
    saved.group = scene->imageGroups;
    saved.file = fileName != nullptr ? fileName : "";
    const bool failing = scene->settings.failedSaves.count(scene->saves.size()) != 0;
    size_t index = 0;
    const WorkImage* found = FindImage(*scene, image, "SaveImageAs");
    if (found != nullptr) IdIndex(image, IdKind::Image, scene->images.size(), index);
    saved.image = index;
    if (found == nullptr) {
      saved.error = "unknown image";
    } else if (saverIndex < 0 || saverIndex >= kSaverCount) {
      saved.error = "no saver " + std::to_string(saverIndex);
    } else if (fileName == nullptr || fileName[0] == '\0') {
      saved.error = "no file name";
    } else if (failing) {
      saved.error = "not enough memory to save the image";
    } else if (scene->settings.strict && LongestComponent(saved.file) > kMaxNameComponent) {
      saved.error = "a file-name component is longer than " + std::to_string(kMaxNameComponent) + " bytes";
    } else if (kSavers[saverIndex].format == Format::Tga &&
               (found->width > kTgaMaxSide || found->height > kTgaMaxSide)) {
      saved.error = "a TGA file holds at most " + std::to_string(kTgaMaxSide) + " pixels a side";
    } else {
      const Saver& saver = kSavers[saverIndex];
      saved.label = saver.label;
      HostFileOutput output;
      output.name = scene->settings.strict ? ExistingCase(saved.file) : saved.file;
      bool encoded;
      if (saver.format == Format::Tga) {
        encoded = WriteTga(found->pixels.get(), found->width, found->height,
                           found->type == KAVRI_IMAGE_TYPE_GREY ? 1 : 4, saver.components, AppendPieceToFile, &output);
      } else {
        std::unique_ptr<uint8_t[]> converted;
        const uint8_t* pixels = PixelsForSaver(*found, saver.components, converted);
        encoded = Encode(saver.format, found->width, found->height, saver.components, pixels, AppendToFile, &output);
      }
      output.failed = output.failed || !encoded;  // what the encoder gave is not kept
      saved.written = CloseHostFile(output);
      if (!encoded)
        saved.error = "the image could not be encoded";
      else if (!saved.written)
        saved.error = output.error;
    }
    if (!saved.written) scene->Problem("SaveImageAs \"" + saved.file + "\": " + saved.error);
    scene->saves.push_back(saved);
    return saved.written ? 1 : 0;
  });
}

// A pixel the call cannot write: the refusal, if any, kept as a problem (out
// of line, so that the write below stays lean).
[[gnu::noinline]] void RefusePixel(HostImage image, int32_t x, int32_t y, const uint8_t rgba[4]) {
  GuardedVoid("PutPixel", [&] {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return;
    const WorkImage* found = FindImage(*scene, image, "PutPixel");
    if (found == nullptr || rgba == nullptr) return;
    if (x < 0 || y < 0 || x >= found->width || y >= found->height)
      scene->Problem("PutPixel: (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside the image");
  });
}

void WritePixel(const PixelTarget& target, int32_t x, int32_t y, const uint8_t rgba[4]) {
  const size_t k = static_cast<size_t>(y) * target.width + static_cast<uint32_t>(x);
  if (target.grey)
    target.pixels[k] = Luma(rgba);
  else
    std::memcpy(target.pixels + 4 * k, rgba, 4);
}

// Negative coordinates become too large as unsigned.
bool Inside(const PixelTarget& target, int32_t x, int32_t y) {
  return static_cast<uint32_t>(x) < target.width && static_cast<uint32_t>(y) < target.height;
}

// PutPixel on an image neither of the last two calls wrote: the image is
// looked up and remembered in place of the older of the two.
[[gnu::noinline]] void PutPixelLookingUp(Scene& scene, HostImage image, int32_t x, int32_t y, const uint8_t rgba[4]) {
  size_t index;
  if (IdIndex(image, IdKind::Image, scene.images.size(), index) && !scene.images[index].freed) {
    WorkImage& found = scene.images[index];
    scene.pixelTargets[1] = scene.pixelTargets[0];
    PixelTarget& target = scene.pixelTargets[0];
    target.image = image;
    target.pixels = found.pixels.get();
    target.width = static_cast<uint32_t>(found.width);
    target.height = static_cast<uint32_t>(found.height);
    target.grey = found.type == KAVRI_IMAGE_TYPE_GREY;
    if (Inside(target, x, y)) return WritePixel(target, x, y, rgba);
  }
  RefusePixel(image, x, y, rgba);
}

// Called for every pixel of every layer: the image of the last call or the one
// before needs no look-up, the write takes no more than the checks it needs,
// and nothing throws.
void PutPixel(HostImage image, int32_t x, int32_t y, const uint8_t rgba[4]) noexcept {
  Scene* scene = ActiveScene();
  if (scene == nullptr || rgba == nullptr) return RefusePixel(image, x, y, rgba);
  for (const PixelTarget& target : scene->pixelTargets)
    if (target.image == image)
      return Inside(target, x, y) ? WritePixel(target, x, y, rgba) : RefusePixel(image, x, y, rgba);
  PutPixelLookingUp(*scene, image, x, y, rgba);
}

void ImageGeometry(HostImage image, int32_t* width, int32_t* height) {
  GuardedVoid("ImageGeometry", [&] {
    int32_t w = 0, h = 0;
    if (Scene* scene = ActiveScene()) {
      if (const WorkImage* found = FindImage(*scene, image, "ImageGeometry")) {
        w = found->width;
        h = found->height;
      }
    }
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
  });
}

int32_t SaverCount() { return kSaverCount; }
const char* SaverLabel(int32_t index) { return SaverLabelOfHost(index); }

// ---- Image list ----

// Whether the file is a TGA the host's codec reads, and read: straight from
// the file, piece by piece. False with an empty error for any other file.
bool LoadTgaFile(const std::string& path, SpareBlock& spare, ListImage& image, std::string& error) {
  struct ClosedAfter {
    HostFileInput input;
    ~ClosedAfter() { CloseHostFileInput(input); }
  } file;
  if (!OpenHostFileInput(path, file.input)) {
    error = file.input.error;
    return false;
  }
  return ReadTga(file.input, kMaxImagePixels, spare, image, error) == TgaRead::Read;
}

// Any other file, whole, through the image library.
bool LoadOtherFile(const std::string& path, ListImage& image, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadHostFile(path, bytes, error)) return false;
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    error = "file too large";
    return false;
  }
  // Decoded with the components the file holds; a PNG of grey or RGB
  // pixels may also carry a transparency key, which comes as alpha.
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels)) {
    channels = 4;
  } else if (int64_t{width} * height > kMaxImagePixels) {
    error = "an image of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels is larger than the host holds";
    return false;
  }
  int components = channels;
  if ((channels == 1 || channels == 3) && IsPng(bytes)) components = channels + 1;
  uint8_t* pixels =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, components);
  if (pixels == nullptr) {
    error = stbi_failure_reason();
    return false;
  }
  std::vector<uint8_t>().swap(bytes);
  image.components = CompactPixels(pixels, static_cast<size_t>(width) * static_cast<size_t>(height), components);
  image.pixels.reset(pixels);
  image.width = width;
  image.height = height;
  image.channels = channels;
  return true;
}

HostImageId LoadImageFile(const char* fileName) {
  return Guarded("LoadImageFile", HostImageId{}, [&]() -> HostImageId {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return nullptr;
    const std::string name = fileName != nullptr ? fileName : "";
    // A block a freed image left serves this image, or is given back.
    SpareBlock spare = std::exchange(scene->spare, SpareBlock{});
    scene->loads.push_back({name, scene->imageGroups, -1});
    ImageLoad& load = scene->loads.back();
    if (scene->settings.failedLoads.count(scene->loads.size() - 1) != 0) {
      scene->Problem("LoadImageFile \"" + name + "\": not enough memory to load the image");
      return nullptr;
    }
    // Hosts that cache images by file name answer a name they loaded before
    // with the image they have, whatever the file holds now.
    if (scene->settings.strict) {
      const std::string key = FoldedFileName(name);
      for (size_t i = 0; i < scene->listImages.size(); ++i) {
        if (FoldedFileName(scene->listImages[i].file) != key) continue;
        load.listImage = static_cast<long>(i);
        return MakeId(IdKind::ListImage, i);
      }
    }
    const std::string path = scene->settings.strict ? ExistingCase(name) : name;
    ListImage image;
    std::string error;
    const bool loaded = LoadTgaFile(path, spare, image, error) || (error.empty() && LoadOtherFile(path, image, error));
    if (!loaded) {
      scene->Problem("LoadImageFile \"" + name + "\": " + error);
      return nullptr;
    }
    image.file = name;
    scene->listImages.push_back(std::move(image));
    load.listImage = static_cast<long>(scene->listImages.size() - 1);
    return MakeId(IdKind::ListImage, scene->listImages.size() - 1);
  });
}

std::array<uint8_t, 4> SampleAt(const ListImage& image, int32_t x, int32_t y) {
  return image.Rgba(std::clamp(x, 0, image.width - 1), std::clamp(y, 0, image.height - 1));
}

float SampleImageGrey(HostImageId id, int32_t x, int32_t y) {
  return Guarded("SampleImageGrey", 0.0f, [&]() -> float {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return 0.0f;
    const ListImage* image = FindListImage(*scene, id, "SampleImageGrey");
    if (image == nullptr) return 0.0f;
    const std::array<uint8_t, 4> p = SampleAt(*image, x, y);
    // Exactly 1 for white, exactly value / 255 for grey pixels.
    return static_cast<float>((299.0 * p[0] + 587.0 * p[1] + 114.0 * p[2]) / 255000.0);
  });
}

void SampleImageRGB(HostImageId id, int32_t x, int32_t y, float rgb[3]) {
  GuardedVoid("SampleImageRGB", [&] {
    if (rgb == nullptr) return;
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
    Scene* scene = ActiveScene();
    if (scene == nullptr) return;
    const ListImage* image = FindListImage(*scene, id, "SampleImageRGB");
    if (image == nullptr) return;
    const std::array<uint8_t, 4> p = SampleAt(*image, x, y);
    for (int c = 0; c < 3; ++c) rgb[c] = p[c] / 255.0f;
  });
}

}  // namespace

int32_t SaverCountOfHost() { return kSaverCount; }

const char* SaverLabelOfHost(int32_t index) {
  return index >= 0 && index < kSaverCount ? kSavers[index].label : nullptr;
}

namespace {

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// A chunk: its length, its type and data, and the CRC of those two.
void PutChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
  PutBigEndian32(out, static_cast<uint32_t>(size));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  PutBigEndian32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(size + 4))));
}

}  // namespace

std::vector<uint8_t> EncodePngInPlace(int32_t width, int32_t height, int components, uint8_t* block) {
  if (width <= 0 || height <= 0 || components < 1 || components > 4 || block == nullptr) return {};
  const size_t stride = static_cast<size_t>(components);
  const size_t rowBytes = static_cast<size_t>(width) * stride, filteredBytes = rowBytes + 1;
  const size_t total = filteredBytes * static_cast<size_t>(height);
  // The deflate stream's length and the chunk's are 31-bit numbers.
  if (total > static_cast<size_t>(INT32_MAX)) return {};
  // Every row with the Sub filter, as the savers write them; from the last
  // row up, a row copied aside first: a filtered row lands one byte further
  // on per row than its pixels, never over the pixels of a row still to come.
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]);
  if (row == nullptr) return {};
  for (size_t y = static_cast<size_t>(height); y-- > 0;) {
    std::memcpy(row.get(), block + y * rowBytes, rowBytes);
    uint8_t* out = block + y * filteredBytes;
    out[0] = 1;
    for (size_t i = 0; i < stride; ++i) out[1 + i] = row[i];
    for (size_t i = stride; i < rowBytes; ++i) out[1 + i] = static_cast<uint8_t>(row[i] - row[i - stride]);
  }
  int deflatedBytes = 0;
  const std::unique_ptr<uint8_t[], FreeBlock> deflated(
      DeflateForPng(block, static_cast<int>(total), &deflatedBytes, 0));
  if (deflated == nullptr) return {};

  static const uint8_t kColourType[5] = {0, 0, 4, 2, 6};  // by components: grey, grey and alpha, RGB, RGBA
  std::vector<uint8_t> png;
  png.reserve(sizeof kPngSignature + 25 + 12 + static_cast<size_t>(deflatedBytes) + 12);
  png.insert(png.end(), kPngSignature, kPngSignature + sizeof kPngSignature);
  std::vector<uint8_t> header;
  PutBigEndian32(header, static_cast<uint32_t>(width));
  PutBigEndian32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, kColourType[components], 0, 0, 0});
  PutChunk(png, "IHDR", header.data(), header.size());
  PutChunk(png, "IDAT", deflated.get(), static_cast<size_t>(deflatedBytes));
  PutChunk(png, "IEND", nullptr, 0);
  return png;
}

void InstallImageServices(ImageUtilityService& utility, ImageListService& list) {
  utility = {NewImage, FreeImage, SaveImageAs, PutPixel, ImageGeometry, SaverCount, SaverLabel};
  list = {LoadImageFile, SampleImageGrey, SampleImageRGB};
}

}  // namespace refhost
