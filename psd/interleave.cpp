#include "psd/interleave.h"

#include "psd/kernels.h"

namespace psd {

// The pixel count is the 32-bit product, as callers size their buffers by it.
void InterleavePlanes3(const uint8_t* plane1, const uint8_t* plane2, const uint8_t* plane3, uint8_t fourth,
                       uint8_t* destination, uint32_t width, uint32_t height) {
  kernels::Interleave(plane1, plane2, plane3, nullptr, fourth, destination, width * height);
}

void InterleavePlanes4(const uint8_t* plane1, const uint8_t* plane2, const uint8_t* plane3, const uint8_t* plane4,
                       uint8_t* destination, uint32_t width, uint32_t height) {
  kernels::Interleave(plane1, plane2, plane3, plane4, 0, destination, width * height);
}

}  // namespace psd
