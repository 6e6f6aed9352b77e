// What the harnesses share: an allocator that stops the run when one input
// asks for far more than its bytes justify.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/support/tracking_allocator.h"

namespace kavri_fuzz {

// What one input may hold live at once: the reader's own floor for planes
// (16 MiB each, a few at a time) plus what compressed data can expand to.
inline uint64_t InputBudget(size_t inputSize) { return (uint64_t{256} << 20) + uint64_t{2100} * inputSize; }

// Keeps a value the optimiser would otherwise drop, so reads of it happen.
inline volatile uint32_t gSink = 0;
inline void Keep(uint32_t value) { gSink = gSink + value; }

// The tests' tracking allocator, with a budget: an input that holds more live
// bytes, or leaves a block unreleased, stops the run as a finding.
class BoundedAllocator final : public kavri_test::TrackingAllocator {
 public:
  explicit BoundedAllocator(uint64_t budget) : budget_(budget) {}
  ~BoundedAllocator() override {
    // A block the reader forgot is a leak the sanitizer would also report;
    // saying so here names the allocator that saw it.
    if (live != 0) {
      std::fprintf(stderr, "BoundedAllocator: %lld blocks not released\n", static_cast<long long>(live));
      std::abort();
    }
  }

 private:
  void* AllocateBlockImpl(uint64_t size, uint64_t alignment) override {
    if (liveBytes + size > budget_) {
      std::fprintf(stderr, "BoundedAllocator: %llu bytes asked with %llu live, budget %llu\n",
                   static_cast<unsigned long long>(size), static_cast<unsigned long long>(liveBytes),
                   static_cast<unsigned long long>(budget_));
      std::abort();
    }
    return TrackingAllocator::AllocateBlockImpl(size, alignment);
  }

  uint64_t budget_;
};

}  // namespace kavri_fuzz
