// MallocAllocator's cache of large released blocks: reused, bounded, given
// back with the allocator, alignment kept, failures still clean.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "psd/allocator.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

bool Aligned(const void* block, uint64_t alignment) { return reinterpret_cast<uintptr_t>(block) % alignment == 0; }

TEST(MallocAllocatorCache, HandsALargeReleasedBlockOutAgain) {
  psd::MallocAllocator allocator;
  void* plane = allocator.AllocateBlock(4 * kMiB, 16);
  ASSERT_NE(plane, nullptr);
  std::memset(plane, 1, 4 * kMiB);
  allocator.ReleaseBlock(plane);
  EXPECT_EQ(allocator.CachedBlockCount(), 1u);

  // The same size, or a little less (a compressed input), takes the same block.
  void* again = allocator.AllocateBlock(4 * kMiB - 1000, 16);
  EXPECT_EQ(again, plane);
  EXPECT_EQ(allocator.CachedBlockCount(), 0u);
  std::memset(again, 2, 4 * kMiB - 1000);
  allocator.ReleaseBlock(again);

  // A block more than twice the size asked for stays for a larger request,
  // and a small block is never kept.
  void* small = allocator.AllocateBlock(kMiB, 16);
  EXPECT_NE(small, plane);
  void* tiny = allocator.AllocateBlock(100, 16);
  allocator.ReleaseBlock(tiny);
  EXPECT_EQ(allocator.CachedBlockCount(), 1u);
  EXPECT_EQ(allocator.AllocateBlock(4 * kMiB, 16), plane);
  allocator.ReleaseBlock(plane);
  allocator.ReleaseBlock(small);
  EXPECT_EQ(allocator.CachedBlockCount(), 2u);
}

// A cached block is handed out only for a size it holds: 1 MiB is a whole
// capacity (no rounding up), so any byte more must take a new block.
TEST(MallocAllocatorCache, NeverHandsOutABlockSmallerThanAsked) {
  psd::MallocAllocator allocator;
  void* cached = allocator.AllocateBlock(kMiB, 16);
  ASSERT_NE(cached, nullptr);
  allocator.ReleaseBlock(cached);
  for (uint64_t more : {uint64_t{1}, uint64_t{16}, uint64_t{512}, uint64_t{1024}, uint64_t{4096}}) {
    auto* block = static_cast<uint8_t*>(allocator.AllocateBlock(kMiB + more, 16));
    ASSERT_NE(block, nullptr);
    EXPECT_NE(block, cached) << "asked for 1 MiB + " << more;
    EXPECT_EQ(allocator.CachedBlockCount(), 1u) << "asked for 1 MiB + " << more;
    block[kMiB + more - 1] = 1;  // every byte asked for is there
    allocator.ReleaseBlock(block);
    // Keep the 1 MiB block the only one cached for the next size.
    allocator.ReleaseCache();
    cached = allocator.AllocateBlock(kMiB, 16);
    allocator.ReleaseBlock(cached);
  }
}

TEST(MallocAllocatorCache, KeepsAtMostItsSlotsAndBytesOldestGoingFirst) {
  psd::MallocAllocator allocator;
  std::vector<void*> blocks;
  for (uint32_t i = 0; i < psd::MallocAllocator::kCacheSlots + 4; ++i) blocks.push_back(allocator.AllocateBlock(kMiB, 16));
  for (void* block : blocks) allocator.ReleaseBlock(block);
  EXPECT_EQ(allocator.CachedBlockCount(), psd::MallocAllocator::kCacheSlots);
  EXPECT_EQ(allocator.CachedBytes(), psd::MallocAllocator::kCacheSlots * kMiB);

  // Bytes: three blocks of 200 MiB leave the last two (never touched, so the
  // system gives them no pages); a block beyond the cache's bytes is not kept.
  const uint64_t large = 200 * kMiB;
  void* first = allocator.AllocateBlock(large, 16);
  void* second = allocator.AllocateBlock(large, 16);
  void* third = allocator.AllocateBlock(large, 16);
  ASSERT_TRUE(first != nullptr && second != nullptr && third != nullptr);
  allocator.ReleaseBlock(first);
  allocator.ReleaseBlock(second);
  allocator.ReleaseBlock(third);
  EXPECT_LE(allocator.CachedBytes(), psd::MallocAllocator::kCacheBytesMax);
  const std::set<void*> kept = {allocator.AllocateBlock(large, 16), allocator.AllocateBlock(large, 16)};
  EXPECT_EQ(kept, (std::set<void*>{second, third}));
  for (void* block : kept) allocator.ReleaseBlock(block);

  void* huge = allocator.AllocateBlock(psd::MallocAllocator::kCacheBytesMax + 1, 16);
  ASSERT_NE(huge, nullptr);
  const uint32_t before = allocator.CachedBlockCount();
  allocator.ReleaseBlock(huge);
  EXPECT_EQ(allocator.CachedBlockCount(), before);
}

TEST(MallocAllocatorCache, ACachedBlockKeepsTheAlignmentAskedFor) {
  psd::MallocAllocator allocator;
  for (uint64_t alignment : {1u, 16u, 64u, 4096u, 65536u}) {
    void* loose = allocator.AllocateBlock(kMiB, 16);
    allocator.ReleaseBlock(loose);
    void* block = allocator.AllocateBlock(kMiB, alignment);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(Aligned(block, alignment)) << alignment;
    std::memset(block, 3, kMiB);
    allocator.ReleaseBlock(block);
  }
}

TEST(MallocAllocatorCache, AFailedAllocationFailsCleanly) {
  psd::MallocAllocator allocator;
  void* kept = allocator.AllocateBlock(kMiB, 16);
  allocator.ReleaseBlock(kept);
  EXPECT_EQ(allocator.AllocateBlock(kMiB, 3), nullptr);
  EXPECT_EQ(allocator.AllocateBlock(kMiB, 0), nullptr);
  EXPECT_EQ(allocator.AllocateBlock(~uint64_t{0}, 16), nullptr);
  EXPECT_EQ(allocator.CachedBlockCount(), 1u);
  // More than the system has: the cache is given back first, then the request fails.
  EXPECT_EQ(allocator.AllocateBlock(uint64_t{1} << 61, 16), nullptr);
  EXPECT_EQ(allocator.CachedBlockCount(), 0u);
  void* after = allocator.AllocateBlock(kMiB, 16);
  ASSERT_NE(after, nullptr);
  std::memset(after, 4, kMiB);
  allocator.ReleaseBlock(after);
}

#if defined(__SANITIZE_ADDRESS__)
// A cached block is as released to the sanitizers as a freed one, and so are
// the bytes a rounded-up block holds past the size asked for.
TEST(MallocAllocatorCacheDeathTest, ACachedBlockMayNotBeTouched) {
  psd::MallocAllocator allocator;
  auto* block = static_cast<uint8_t*>(allocator.AllocateBlock(kMiB - 100, 16));
  volatile uint8_t* bytes = block;
  EXPECT_DEATH(bytes[kMiB - 50] = 1, "use-after-poison");
  allocator.ReleaseBlock(block);
  EXPECT_DEATH(bytes[100] = 1, "use-after-poison");
}

// A cached block taken again for fewer bytes than it holds keeps the rest
// poisoned: an overrun of the new size is caught as in a fresh block.
TEST(MallocAllocatorCacheDeathTest, ACachedBlockTakenForLessKeepsItsTailPoisoned) {
  psd::MallocAllocator allocator;
  void* first = allocator.AllocateBlock(kMiB, 16);
  allocator.ReleaseBlock(first);
  auto* block = static_cast<uint8_t*>(allocator.AllocateBlock(kMiB - 1000, 16));
  ASSERT_EQ(block, first);
  volatile uint8_t* bytes = block;
  bytes[kMiB - 1001] = 1;
  EXPECT_DEATH(bytes[kMiB - 1000] = 1, "use-after-poison");
  EXPECT_DEATH(bytes[kMiB - 1] = 1, "use-after-poison");
  allocator.ReleaseBlock(block);
}
#endif

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// Under the sanitizers the leak checker holds the cache to the same.
uint64_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(MallocAllocatorCache, GoesBackToTheSystemWithTheAllocator) {
  const uint64_t before = HeapInUse();
  {
    psd::MallocAllocator allocator;
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) blocks.push_back(allocator.AllocateBlock(kMiB, 16));
    for (void* block : blocks) allocator.ReleaseBlock(block);
    EXPECT_EQ(allocator.CachedBlockCount(), 8u);
    EXPECT_GE(HeapInUse(), before + 8 * kMiB);
  }
  EXPECT_LT(HeapInUse(), before + 64 * 1024);
}
#endif

}  // namespace
