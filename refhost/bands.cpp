/*
 * Runs bands through a make-then-take pipeline. Maker threads and, if allowed, the calling thread
 * claim bands under one mutex, and a band may be claimed only while its slot is free. The calling
 * thread waits for each band in order, takes it and frees its slot. A condition variable wakes the
 * others whenever a band is made, taken or stopped.
 */
#include "refhost/bands.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace refhost {

// hardware_concurrency may return 0, so the result is at least 1.
size_t HardwareWorkers() { return std::max(1u, std::thread::hardware_concurrency()); }

namespace {

void RunOnCallingThread(size_t bands, size_t slots, const std::function<bool(size_t, size_t, size_t)>& make,
                        const std::function<bool(size_t, size_t)>& take) {
  // Makes each band and then takes it on this thread, stopping at the first false. Exceptions pass
  // straight through.
  for (size_t band = 0; band < bands; ++band)
    if (!make(band, band % slots, 0) || !take(band, band % slots)) return;
}

}  // namespace

void RunBands(size_t bands, size_t slots, size_t makers, MakersOnly makersOnly,
              const std::function<bool(size_t band, size_t slot, size_t thread)>& make,
              const std::function<bool(size_t band, size_t slot)>& take) {
  slots = std::max<size_t>(slots, 1);
  // Makers are capped by bands, slots and the other hardware threads. With 8 hardware threads, 100
  // bands, 3 slots and 16 makers asked for, 3 run; a single-core machine gets none.
  makers = std::min({makers, bands, slots, HardwareWorkers() - 1});
  if (makers == 0 || bands <= 1) return RunOnCallingThread(bands, slots, make, take);

  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;       // the next band to make
  size_t taken = 0;      // bands taken so far
  size_t end = bands;    // no band from here on is made or taken
  bool stopped = false;  // the calling thread stopped taking
  std::vector<size_t> made(slots, SIZE_MAX);  // per slot: the band made in it, until taken
  std::vector<std::exception_ptr> failure(slots);

  // Makes the next band, if one may be made now; the lock is held on entry and exit.
  auto makeNext = [&](std::unique_lock<std::mutex>& lock, size_t thread) {
    const size_t band = next++;
    // The band is claimed under the lock but made outside it, so makers work in parallel.
    lock.unlock();
    bool exists = false;
    std::exception_ptr failed;
    try {
      exists = make(band, band % slots, thread);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    // A throw counts as made, so the taker meets it in band order. A false lowers end, so that
    // band and later ones are never taken.
    if (failed != nullptr || exists) {
      failure[band % slots] = failed;
      made[band % slots] = band;
    } else {
      end = std::min(end, band);
    }
    changed.notify_all();
  };
  // With 3 slots and 5 taken, bands 5 to 7 may be made but not band 8, whose slot is still band
  // 5's.
  const auto canMake = [&] { return next < end && next < taken + slots; };

  std::vector<std::thread> threads;
  for (size_t i = 0; i < makers; ++i) {
    try {
      threads.emplace_back([&, thread = i + 1] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
          changed.wait(lock, [&] { return stopped || next >= end || canMake(); });
          if (stopped || next >= end) return;
          makeNext(lock, thread);
        }
      });
    } catch (const std::system_error&) {
      // Thread creation failing stops the spawning; the threads already started still serve.
      break;
    }
  }
  if (threads.empty()) return RunOnCallingThread(bands, slots, make, take);

  std::exception_ptr thrown;
  for (size_t band = 0;; ++band) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (made[band % slots] == band || band >= end) break;
      // The calling thread makes bands as thread 0.
      if (makersOnly == MakersOnly::No && canMake())
        makeNext(lock, 0);
      else
        changed.wait(lock);
    }
    // Reached end without this band: stop taking.
    if (made[band % slots] != band) break;
    std::exception_ptr failed = failure[band % slots];
    lock.unlock();
    bool more = false;
    if (failed != nullptr) {
      thrown = failed;
    } else {
      try {
        more = take(band, band % slots);
      } catch (...) {
        thrown = std::current_exception();
      }
    }
    lock.lock();
    // Frees the slot and wakes makers waiting on it.
    made[band % slots] = SIZE_MAX;
    failure[band % slots] = nullptr;
    taken = band + 1;
    changed.notify_all();
    if (!more) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Makers see this at their next wait, once any band they are making is done; joining them all
    // before the rethrow means no thread outlives the call.
    stopped = true;
  }
  changed.notify_all();
  for (std::thread& thread : threads) thread.join();
  if (thrown != nullptr) std::rethrow_exception(thrown);
}

}  // namespace refhost
