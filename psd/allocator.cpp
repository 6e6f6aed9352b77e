#include "psd/allocator.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define KAVRI_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVRI_ASAN 1
#endif
#endif
#if defined(KAVRI_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace psd {

namespace {

// In front of every block: where its heap allocation begins and how many
// bytes the block may hold (its size, rounded up for a large block).
struct BlockHeader {
  void* base;
  uint64_t capacity;
};
constexpr uint64_t kHeaderBytes = 16;
static_assert(sizeof(BlockHeader) <= kHeaderBytes, "the header fits in front of a 16-byte aligned block");

// Far beyond any block a plane needs; keeps the size arithmetic below in range.
constexpr uint64_t kLargestBlock = uint64_t{SIZE_MAX} / 4;

// A cached block, like the sanitizers' freed memory, may not be touched, and
// neither may a block's header or the bytes past the size asked for.
void Poison(const void* bytes, uint64_t count) {
#if defined(KAVRI_ASAN)
  ASAN_POISON_MEMORY_REGION(bytes, static_cast<size_t>(count));
#else
  (void)bytes, (void)count;
#endif
}
void Unpoison(const void* bytes, uint64_t count) {
#if defined(KAVRI_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(bytes, static_cast<size_t>(count));
#else
  (void)bytes, (void)count;
#endif
}

BlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(block) - kHeaderBytes);
}

// Large blocks are rounded up to a sixteenth of their size or less, so that
// blocks of nearly the same size (compressed inputs) can stand in for each other.
uint64_t CapacityFor(uint64_t size) {
  if (size < MallocAllocator::kCachedBlockMin) return size;
  uint64_t granule = 4096;
  while (granule * 16 <= size) granule *= 2;
  return (size + granule - 1) & ~(granule - 1);
}

bool IsAligned(const void* block, uint64_t alignment) {
  return (reinterpret_cast<uintptr_t>(block) & (alignment - 1)) == 0;
}

}  // namespace

MallocAllocator::~MallocAllocator() { ReleaseCache(); }

void MallocAllocator::ReleaseCache() {
  while (cachedCount_ > 0) DropOldestCached();
}

void MallocAllocator::DropOldestCached() {
  const CachedBlock oldest = cached_[0];
  std::memmove(cached_, cached_ + 1, (cachedCount_ - 1) * sizeof(CachedBlock));
  --cachedCount_;
  cachedBytes_ -= oldest.capacity;
  Unpoison(HeaderOf(oldest.block), kHeaderBytes + oldest.capacity);
  std::free(HeaderOf(oldest.block)->base);
}

// The smallest cached block that holds size bytes at the alignment asked for,
// and is no more than twice as large: a small request does not take a block
// that a large one will want.
void* MallocAllocator::TakeCached(uint64_t size, uint64_t alignment) {
  uint32_t best = cachedCount_;
  for (uint32_t i = 0; i < cachedCount_; ++i) {
    const CachedBlock& candidate = cached_[i];
    if (candidate.capacity < size || candidate.capacity / 2 > size || !IsAligned(candidate.block, alignment)) continue;
    if (best == cachedCount_ || candidate.capacity < cached_[best].capacity) best = i;
  }
  if (best == cachedCount_) return nullptr;
  void* block = cached_[best].block;
  cachedBytes_ -= cached_[best].capacity;
  std::memmove(cached_ + best, cached_ + best + 1, (cachedCount_ - best - 1) * sizeof(CachedBlock));
  --cachedCount_;
  Unpoison(block, size);
  return block;
}

void* MallocAllocator::AllocateBlockImpl(uint64_t size, uint64_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > kLargestBlock || size > kLargestBlock) {
    return nullptr;
  }
  const uint64_t capacity = CapacityFor(size);
  if (capacity >= kCachedBlockMin) {
    if (void* block = TakeCached(size, alignment)) return block;
  }
  // The heap's blocks are aligned to max_align_t; a larger alignment needs room to move the block up.
  constexpr uint64_t kHeapAlignment = alignof(std::max_align_t);
  const uint64_t slack = alignment > kHeapAlignment ? alignment - kHeapAlignment : 0;
  const size_t rawBytes = static_cast<size_t>(kHeaderBytes + capacity + slack);
  void* base = std::malloc(rawBytes);
  if (base == nullptr && cachedCount_ > 0) {
    ReleaseCache();
    base = std::malloc(rawBytes);
  }
  if (base == nullptr) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(base) + kHeaderBytes;
  const uintptr_t mask = static_cast<uintptr_t>(alignment - 1);
  void* block = reinterpret_cast<void*>((first + mask) & ~mask);
  BlockHeader* header = HeaderOf(block);
  header->base = base;
  header->capacity = capacity;
  Poison(header, kHeaderBytes);
  Poison(static_cast<uint8_t*>(block) + size, capacity - size);
  return block;
}

void MallocAllocator::ReleaseBlockImpl(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = HeaderOf(block);
  Unpoison(header, kHeaderBytes);
  const BlockHeader kept = *header;
  if (kept.capacity >= kCachedBlockMin && kept.capacity <= kCacheBytesMax) {
    while (cachedCount_ == kCacheSlots || cachedBytes_ + kept.capacity > kCacheBytesMax) DropOldestCached();
    cached_[cachedCount_++] = {block, kept.capacity};
    cachedBytes_ += kept.capacity;
    Poison(header, kHeaderBytes + kept.capacity);
    return;
  }
  Unpoison(block, kept.capacity);
  std::free(kept.base);
}

}  // namespace psd
