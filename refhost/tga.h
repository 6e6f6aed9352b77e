// The host's own TGA codec: its savers' files written, and read back, at the
// speed of the disk. It writes what the general image library's TGA writer
// writes, byte for byte (true colour, run-length encoded, rows bottom first);
// it reads every true-colour TGA of 24 or 32 bits without a colour map, raw or
// run-length encoded, piece by piece from the file, and leaves any other file
// to the general decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "refhost/host_files.h"
#include "refhost/scene.h"

namespace refhost {

// The most pixels a TGA holds across or down.
constexpr int32_t kTgaMaxSide = 65535;

// Where the encoder's bytes go, a large piece at a time.
using TgaSink = void (*)(void* context, const uint8_t* bytes, size_t size);

// Writes an image of grey (1 byte) or RGBA (4 bytes) pixels, rows top first,
// as a TGA of `components` bytes a pixel: 3 (grey as three equal bytes, alpha
// dropped) or 4 (grey with alpha 255). False, with nothing written, when a
// side is not between 1 and kTgaMaxSide.
bool WriteTga(const uint8_t* pixels, int32_t width, int32_t height, int sourceComponents, int components,
              TgaSink sink, void* context);

enum class TgaRead {
  Read,       // the image is filled in
  OtherKind,  // not a TGA this codec reads: nothing was taken beyond the header
  Failed,     // a TGA it reads, but cut short or larger than maxPixels; error says which
};

// Reads the file from its start into image (all but its file name), keeping
// the pixels in the fewest components that hold them exactly: channels is 3
// or 4 as stored, components 1 (grey), 2 (grey and alpha), 3 or 4. The
// pixels go into the spare block when it holds a byte a pixel (grown if they
// need more), which is then taken.
TgaRead ReadTga(HostFileInput& input, int64_t maxPixels, SpareBlock& spare, ListImage& image, std::string& error);

}  // namespace refhost
