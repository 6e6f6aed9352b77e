// Blocks of a requested size and alignment; the reader allocates only here.
#pragma once

#include <cstdint>

namespace psd {

class Allocator {
 public:
  virtual ~Allocator() = default;

  // Null when no memory is left; alignment is a power of two.
  void* AllocateBlock(uint64_t size, uint64_t alignment) { return AllocateBlockImpl(size, alignment); }
  // Accepts null.
  void ReleaseBlock(void* block) { ReleaseBlockImpl(block); }

 private:
  virtual void* AllocateBlockImpl(uint64_t size, uint64_t alignment) = 0;
  virtual void ReleaseBlockImpl(void* block) = 0;
};

// The C run time's heap, with a small cache of large released blocks: a
// document's layers have planes of much the same sizes, and taking the last
// layer's blocks again costs nothing, where handing them back to the system
// and asking anew costs a page fault for every page. One object per import;
// the cache goes back to the system with it. A size of 0 still yields a
// distinct block. Not for use by several threads at once.
class MallocAllocator final : public Allocator {
 public:
  // Blocks of at least this size are kept when released...
  static constexpr uint64_t kCachedBlockMin = uint64_t{256} << 10;
  // ...up to this many blocks and bytes at once, the oldest going first.
  static constexpr uint32_t kCacheSlots = 16;
  static constexpr uint64_t kCacheBytesMax = uint64_t{512} << 20;

  MallocAllocator() = default;
  ~MallocAllocator() override;
  MallocAllocator(const MallocAllocator&) = delete;
  MallocAllocator& operator=(const MallocAllocator&) = delete;

  uint32_t CachedBlockCount() const { return cachedCount_; }
  uint64_t CachedBytes() const { return cachedBytes_; }
  // Gives every cached block back to the system.
  void ReleaseCache();

 private:
  struct CachedBlock {
    void* block;
    uint64_t capacity;
  };

  void* AllocateBlockImpl(uint64_t size, uint64_t alignment) override;
  void ReleaseBlockImpl(void* block) override;
  void* TakeCached(uint64_t size, uint64_t alignment);
  void DropOldestCached();

  CachedBlock cached_[kCacheSlots] = {};  // oldest first
  uint32_t cachedCount_ = 0;
  uint64_t cachedBytes_ = 0;
};

}  // namespace psd
