/*
 * Portable byte loops for channel decoding: running byte or 16-bit sums, byte-order swaps,
 * regrouping four byte planes into 32-bit samples, and interleaving four planes into four-byte
 * pixels. Each works on caller-owned buffers and allocates nothing.
 */
#include "psd/kernels.h"

#include <cstring>

#include "psd/file_cursor.h"

namespace psd {
namespace portable {

void PrefixSumBytes(const uint8_t* source, uint8_t* destination, size_t count, uint8_t carry) {
  for (size_t i = 0; i < count; ++i) {
    // The cast wraps mod 256, e.g. carry 250 plus 10 gives 4. source[i] is read before
    // destination[i] is written, so in-place use works.
    carry = static_cast<uint8_t>(carry + source[i]);
    destination[i] = carry;
  }
}

void PrefixSumSwapped16(uint8_t* row, size_t samples, uint16_t carry) {
  for (size_t i = 0; i < samples; ++i) {
    // Reads a big-endian delta; memcpy stores the sum in native order, wrapping at 65536.
    carry = static_cast<uint16_t>(carry + LoadU16BE(row + 2 * i));
    std::memcpy(row + 2 * i, &carry, 2);
  }
}

void RegroupBytePlanes(const uint8_t* planes, uint8_t* row, size_t width, size_t first) {
  // With width 2, sample 0 takes planes[6], [4], [2], [0] as bytes 0 to 3.
  const uint8_t* b3 = planes;
  const uint8_t* b2 = planes + width;
  const uint8_t* b1 = planes + 2 * width;
  const uint8_t* b0 = planes + 3 * width;
  // Samples below first are left untouched.
  for (size_t x = first; x < width; ++x) {
    row[4 * x] = b0[x];
    row[4 * x + 1] = b1[x];
    row[4 * x + 2] = b2[x];
    row[4 * x + 3] = b3[x];
  }
}

void SwapBytes16(uint8_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t first = samples[2 * i];
    samples[2 * i] = samples[2 * i + 1];
    samples[2 * i + 1] = first;
  }
}

void SwapBytes32(uint8_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t* s = samples + 4 * i;
    const uint8_t b0 = s[0], b1 = s[1];
    s[0] = s[3];
    s[1] = s[2];
    s[2] = b1;
    s[3] = b0;
  }
}

void Interleave(const uint8_t* plane1, const uint8_t* plane2, const uint8_t* plane3, const uint8_t* plane4,
                uint8_t fourth, uint8_t* destination, size_t count, size_t first) {
  for (size_t k = first; k < count; ++k) {
    uint8_t* pixel = destination + 4 * k;
    pixel[0] = plane1[k];
    pixel[1] = plane2[k];
    pixel[2] = plane3[k];
    // A null plane4 puts the constant fourth into every pixel.
    pixel[3] = plane4 != nullptr ? plane4[k] : fourth;
  }
}

}  // namespace portable
}  // namespace psd
