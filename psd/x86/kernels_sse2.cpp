// The SSE2 forms of the kernels (psd/kernels.h). Each does whole 16-byte
// blocks and leaves the rest to its portable form.
#include "psd/kernels.h"

#if KAVRI_SSE2_KERNELS

#include <emmintrin.h>

#include <cstring>

namespace psd {
namespace sse2 {

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Aligned loads and streaming stores fault on unaligned addresses: callers
// choose them only where every address is aligned.
inline __m128i Load(const uint8_t* p, bool aligned) {
  return aligned ? _mm_load_si128(reinterpret_cast<const __m128i*>(p)) : Load(p);
}
inline void Store(uint8_t* p, __m128i v, bool aligned) {
  if (aligned) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    Store(p, v);
  }
}

inline __m128i Swap16(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }

}  // namespace

void PrefixSumBytes(const uint8_t* source, uint8_t* destination, size_t count) {
  size_t i = 0;
  __m128i carryVector = _mm_setzero_si128();
  // Sums within each 8-byte half use in-lane shifts, which avoid the shuffle
  // unit; the halves are then joined, and the running carry depends only on
  // the previous carry, not on the sums of this block.
  for (; i + 16 <= count; i += 16) {
    __m128i v = Load(source + i);
    v = _mm_add_epi8(v, _mm_slli_epi64(v, 8));
    v = _mm_add_epi8(v, _mm_slli_epi64(v, 16));
    v = _mm_add_epi8(v, _mm_slli_epi64(v, 32));
    // Each half's total (its byte 7) spread over the half's bytes: a multiply
    // by 0x01010101 fills a doubleword, which is then copied to its neighbour.
    const __m128i totals = _mm_mul_epu32(_mm_srli_epi64(v, 56), _mm_set1_epi32(0x01010101));
    const __m128i halves = _mm_shuffle_epi32(totals, 0xA0);
    v = _mm_add_epi8(v, _mm_slli_si128(halves, 8));
    Store(destination + i, _mm_add_epi8(v, carryVector));
    carryVector = _mm_add_epi8(carryVector, _mm_add_epi8(halves, _mm_shuffle_epi32(halves, 0x4E)));
  }
  const uint8_t carry = i > 0 ? destination[i - 1] : 0;
  portable::PrefixSumBytes(source + i, destination + i, count - i, carry);
}

void PrefixSumSwapped16(uint8_t* row, size_t samples) {
  size_t i = 0;
  __m128i carryVector = _mm_setzero_si128();
  for (; i + 8 <= samples; i += 8) {
    __m128i v = Swap16(Load(row + 2 * i));
    v = _mm_add_epi16(v, _mm_slli_epi64(v, 16));
    v = _mm_add_epi16(v, _mm_slli_epi64(v, 32));
    const __m128i halves = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
    v = _mm_add_epi16(v, _mm_slli_si128(halves, 8));
    Store(row + 2 * i, _mm_add_epi16(v, carryVector));
    carryVector = _mm_add_epi16(carryVector, _mm_add_epi16(halves, _mm_shuffle_epi32(halves, 0x4E)));
  }
  uint16_t carry = 0;
  if (i > 0) std::memcpy(&carry, row + 2 * (i - 1), 2);
  portable::PrefixSumSwapped16(row + 2 * i, samples - i, carry);
}

void RegroupBytePlanes(const uint8_t* planes, uint8_t* row, size_t width) {
  const uint8_t* b3 = planes;
  const uint8_t* b2 = planes + width;
  const uint8_t* b1 = planes + 2 * width;
  const uint8_t* b0 = planes + 3 * width;
  size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i v0 = Load(b0 + x), v1 = Load(b1 + x), v2 = Load(b2 + x), v3 = Load(b3 + x);
    const __m128i low01 = _mm_unpacklo_epi8(v0, v1), high01 = _mm_unpackhi_epi8(v0, v1);
    const __m128i low23 = _mm_unpacklo_epi8(v2, v3), high23 = _mm_unpackhi_epi8(v2, v3);
    Store(row + 4 * x, _mm_unpacklo_epi16(low01, low23));
    Store(row + 4 * x + 16, _mm_unpackhi_epi16(low01, low23));
    Store(row + 4 * x + 32, _mm_unpacklo_epi16(high01, high23));
    Store(row + 4 * x + 48, _mm_unpackhi_epi16(high01, high23));
  }
  portable::RegroupBytePlanes(planes, row, width, x);
}

void SwapBytes16(uint8_t* samples, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) Store(samples + 2 * i, Swap16(Load(samples + 2 * i)));
  portable::SwapBytes16(samples + 2 * i, count - i);
}

void SwapBytes32(uint8_t* samples, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128i v = Load(samples + 4 * i);
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    Store(samples + 4 * i, Swap16(v));
  }
  portable::SwapBytes32(samples + 4 * i, count - i);
}

void Interleave(const uint8_t* plane1, const uint8_t* plane2, const uint8_t* plane3, const uint8_t* plane4,
                uint8_t fourth, uint8_t* destination, size_t count) {
  size_t k = 0;
  const __m128i constant = _mm_set1_epi8(static_cast<char>(fourth));
  const uintptr_t addresses = reinterpret_cast<uintptr_t>(plane1) | reinterpret_cast<uintptr_t>(plane2) |
                              reinterpret_cast<uintptr_t>(plane3) | reinterpret_cast<uintptr_t>(plane4) |
                              reinterpret_cast<uintptr_t>(destination);
  // A caller that breaks the alignment rule gets the same pixels through plain moves.
  const bool aligned = (addresses & 15) == 0;
  for (; k + 16 <= count; k += 16) {
    const __m128i a = Load(plane1 + k, aligned);
    const __m128i b = Load(plane2 + k, aligned);
    const __m128i c = Load(plane3 + k, aligned);
    const __m128i d = plane4 != nullptr ? Load(plane4 + k, aligned) : constant;
    const __m128i abLow = _mm_unpacklo_epi8(a, b), abHigh = _mm_unpackhi_epi8(a, b);
    const __m128i cdLow = _mm_unpacklo_epi8(c, d), cdHigh = _mm_unpackhi_epi8(c, d);
    uint8_t* out = destination + 4 * k;
    // Streaming stores: the pixels go to memory without displacing the planes from cache.
    Store(out, _mm_unpacklo_epi16(abLow, cdLow), aligned);
    Store(out + 16, _mm_unpackhi_epi16(abLow, cdLow), aligned);
    Store(out + 32, _mm_unpacklo_epi16(abHigh, cdHigh), aligned);
    Store(out + 48, _mm_unpackhi_epi16(abHigh, cdHigh), aligned);
  }
  if (aligned) _mm_sfence();
  portable::Interleave(plane1, plane2, plane3, plane4, fourth, destination, count, k);
}

}  // namespace sse2
}  // namespace psd

#endif
