// The vector kernels give what the portable ones give, byte for byte, at every
// length around their block sizes and from addresses on and off the 16-byte
// grid. (The portable kernels alone are held to plain loops by the reader's
// tests, which the sanitizer suite runs with them only.)
#include "psd/kernels.h"

#if KAVRI_SSE2_KERNELS

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "psd/allocator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Random bytes at an offset from a 16-byte boundary, with a guard band after them.
struct Buffer {
  static constexpr size_t kGuard = 64;
  psd::MallocAllocator allocator;
  uint8_t* block;
  uint8_t* p;
  size_t size;
  Buffer(size_t bytes, size_t offset, std::mt19937& random) : size(bytes) {
    block = static_cast<uint8_t*>(allocator.AllocateBlock(bytes + offset + kGuard, 16));
    p = block + offset;
    for (size_t i = 0; i < bytes + offset + kGuard; ++i) block[i] = static_cast<uint8_t>(random());
  }
  Buffer(const Buffer& other) : size(other.size) {
    const size_t offset = static_cast<size_t>(other.p - other.block);
    block = static_cast<uint8_t*>(allocator.AllocateBlock(size + offset + kGuard, 16));
    p = block + offset;
    std::copy(other.block, other.block + size + offset + kGuard, block);
  }
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { allocator.ReleaseBlock(block); }
  Bytes All() const { return Bytes(block, p + size + kGuard); }
};

constexpr size_t kLengths[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 100, 1000, 4099};

TEST(Kernels, VectorAndPortableFormsAgree) {
  std::mt19937 random(12);
  for (size_t count : kLengths) {
    for (size_t offset : {0, 1, 3, 8}) {
      // In place: byte swaps and the 16-bit prefix sum.
      const Buffer input(4 * count, offset, random);
      Buffer vector16(input), portable16(input), vector32(input), portable32(input);
      psd::sse2::SwapBytes16(vector16.p, 2 * count);
      psd::portable::SwapBytes16(portable16.p, 2 * count);
      ASSERT_EQ(vector16.All(), portable16.All()) << "SwapBytes16 " << count << " at " << offset;
      psd::sse2::SwapBytes32(vector32.p, count);
      psd::portable::SwapBytes32(portable32.p, count);
      ASSERT_EQ(vector32.All(), portable32.All()) << "SwapBytes32 " << count << " at " << offset;
      Buffer vectorSums(input), portableSums(input);
      psd::sse2::PrefixSumSwapped16(vectorSums.p, 2 * count);
      psd::portable::PrefixSumSwapped16(portableSums.p, 2 * count);
      ASSERT_EQ(vectorSums.All(), portableSums.All()) << "PrefixSumSwapped16 " << count << " at " << offset;

      // Source to destination, as the 32-bit prediction step runs them.
      Buffer vectorBytes(input), portableBytes(input);
      psd::sse2::PrefixSumBytes(input.p, vectorBytes.p, 4 * count);
      psd::portable::PrefixSumBytes(input.p, portableBytes.p, 4 * count);
      ASSERT_EQ(vectorBytes.All(), portableBytes.All()) << "PrefixSumBytes " << count << " at " << offset;
      Buffer vectorRow(input), portableRow(input);
      psd::sse2::RegroupBytePlanes(input.p, vectorRow.p, count);
      psd::portable::RegroupBytePlanes(input.p, portableRow.p, count);
      ASSERT_EQ(vectorRow.All(), portableRow.All()) << "RegroupBytePlanes " << count << " at " << offset;
    }
  }
}

// Offset 0 everywhere takes the aligned loads and streaming stores; any other
// offset the plain moves.
TEST(Kernels, VectorAndPortableInterleaveAgree) {
  std::mt19937 random(13);
  for (size_t count : kLengths) {
    for (size_t offset : {0, 5}) {
      const Buffer a(count, offset, random), b(count, 0, random), c(count, 0, random), d(count, 0, random);
      const Buffer destination(4 * count, 0, random);
      for (const bool withFourth : {false, true}) {
        Buffer vector(destination), portable(destination);
        const uint8_t* fourth = withFourth ? d.p : nullptr;
        psd::sse2::Interleave(a.p, b.p, c.p, fourth, 0x7E, vector.p, count);
        psd::portable::Interleave(a.p, b.p, c.p, fourth, 0x7E, portable.p, count);
        ASSERT_EQ(vector.All(), portable.All()) << count << " at " << offset << (withFourth ? ", four planes" : "");
      }
    }
  }
}

}  // namespace

#endif
