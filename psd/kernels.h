// The inner loops of channel decoding and interleaving, in two forms: portable
// C++ (psd/kernels.cpp) and, on x86 targets, SSE2 (psd/x86/). The alias
// psd::kernels below picks the form every caller uses; building with
// KAVRI_PORTABLE_KERNELS keeps to the portable one. Not part of the reader's
// interface.
#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(KAVRI_PORTABLE_KERNELS) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define KAVRI_SSE2_KERNELS 1
#endif

namespace psd {

namespace portable {

// destination[i] = carry + source[0] + … + source[i] (mod 256); the two may be the same.
void PrefixSumBytes(const uint8_t* source, uint8_t* destination, size_t count, uint8_t carry = 0);

// Big-endian 16-bit deltas in, native running sums (from carry) out, in place.
void PrefixSumSwapped16(uint8_t* row, size_t samples, uint16_t carry = 0);

// Sample x of the row is the little-endian bytes planes[3W + x], [2W + x],
// [W + x], [x], for x from first to width − 1 (W = width).
void RegroupBytePlanes(const uint8_t* planes, uint8_t* row, size_t width, size_t first = 0);

// Exchanges the bytes of each 16-bit sample; reverses those of each 32-bit one.
void SwapBytes16(uint8_t* samples, size_t count);
void SwapBytes32(uint8_t* samples, size_t count);

// Pixel k of destination is plane1[k], plane2[k], plane3[k] and plane4[k]
// (fourth where plane4 is null), for k from first to count − 1.
void Interleave(const uint8_t* plane1, const uint8_t* plane2, const uint8_t* plane3, const uint8_t* plane4,
                uint8_t fourth, uint8_t* destination, size_t count, size_t first = 0);

}  // namespace portable

#if KAVRI_SSE2_KERNELS
// The same kernels, whole blocks of 16 bytes in vector registers and the rest
// through the portable ones. Interleave streams its stores past the cache
// where every address is 16-byte aligned.
namespace sse2 {

void PrefixSumBytes(const uint8_t* source, uint8_t* destination, size_t count);
void PrefixSumSwapped16(uint8_t* row, size_t samples);
void RegroupBytePlanes(const uint8_t* planes, uint8_t* row, size_t width);
void SwapBytes16(uint8_t* samples, size_t count);
void SwapBytes32(uint8_t* samples, size_t count);
void Interleave(const uint8_t* plane1, const uint8_t* plane2, const uint8_t* plane3, const uint8_t* plane4,
                uint8_t fourth, uint8_t* destination, size_t count);

}  // namespace sse2

namespace kernels = sse2;
#else
namespace kernels = portable;
#endif

}  // namespace psd
