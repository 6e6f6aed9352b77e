// Tasks spread over threads within a memory budget: each runs until it
// succeeds once, those running together stay within the workers and the
// budget, and failures come out as running the tasks one by one would.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "export/workers.h"

#if defined(__SANITIZE_ADDRESS__)
#define KAVRI_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVRI_UNDER_ASAN 1
#endif
#endif
#if !defined(_WIN32) && !defined(KAVRI_UNDER_ASAN)
#include <sys/resource.h>
#endif

namespace {

using namespace std::chrono_literals;

// What the tasks saw of each other: who ran, and who ran beside whom.
struct Observed {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> runs, aloneRuns;
  size_t running = 0, runningBytes = 0, mostRunning = 0;
  bool overBudget = false;

  // Marks the task running for as long as `body` takes.
  template <typename Body>
  void Run(size_t index, size_t bytes, size_t budget, Body&& body) {
    bool alone;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++running;
      runningBytes += bytes;
      mostRunning = std::max(mostRunning, running);
      overBudget = overBudget || (running > 1 && runningBytes > budget);
      ++runs[index];
      alone = running == 1;
      if (alone) ++aloneRuns[index];
      changed.notify_all();
    }
    struct Leave {
      Observed& observed;
      size_t bytes;
      ~Leave() {
        std::lock_guard<std::mutex> lock(observed.mutex);
        --observed.running;
        observed.runningBytes -= bytes;
        observed.changed.notify_all();
      }
    } leave{*this, bytes};
    body(alone);
  }

  // Waits (a few seconds at most) until `ready` holds.
  template <typename Ready>
  void Await(Ready&& ready) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, 5s, ready);
  }

  template <typename Change>
  void Update(Change&& change) {
    std::lock_guard<std::mutex> lock(mutex);
    change();
    changed.notify_all();
  }
};

TEST(RunWithinMemory, RunsEachTaskOnceWithinTheWorkersAndTheBudget) {
  const struct {
    const char* name;
    size_t workers, budget;
    std::vector<size_t> bytes;
    size_t mostRunning;  // at most
  } cases[] = {
      {"threads bound them", 3, SIZE_MAX, std::vector<size_t>(12, 1), 3},
      {"the budget bounds them", 4, 10, std::vector<size_t>(8, 4), 2},
      {"one too large for the budget runs alone", 2, 5, {1, 8, 1, 8, 1}, 2},
      {"one worker", 1, SIZE_MAX, std::vector<size_t>(5, 1), 1},
      {"no tasks", 2, SIZE_MAX, {}, 0},
  };
  for (const auto& c : cases) {
    Observed observed;
    observed.runs.assign(c.bytes.size(), 0);
    observed.aloneRuns.assign(c.bytes.size(), 0);
    kavri_export::RunWithinMemory(c.bytes, c.workers, c.budget, [&](size_t i) {
      observed.Run(i, c.bytes[i], c.budget, [](bool) { std::this_thread::sleep_for(2ms); });
    });
    EXPECT_EQ(observed.runs, std::vector<int>(c.bytes.size(), 1)) << c.name;
    EXPECT_LE(observed.mostRunning, c.mostRunning) << c.name;
    EXPECT_FALSE(observed.overBudget) << c.name;
  }
}

// Memory the others held is the likely cause: the task runs again alone.
TEST(RunWithinMemory, RunsATaskThatFailedBesideAnotherAgainAlone) {
  Observed observed;
  observed.runs.assign(3, 0);
  observed.aloneRuns.assign(3, 0);
  bool decided = false;  // task 1 has seen whether task 0 runs beside it
  kavri_export::RunWithinMemory({1, 1, 1}, 2, SIZE_MAX, [&](size_t i) {
    observed.Run(i, 1, SIZE_MAX, [&](bool) {
      if (i == 0) observed.Await([&] { return decided; });
      if (i != 1) return;
      observed.Await([&] { return observed.runs[0] > 0; });
      bool beside = false;
      observed.Update([&] {
        beside = observed.running > 1;
        decided = true;
      });
      if (beside) throw std::bad_alloc();
    });
  });
  EXPECT_EQ(observed.runs, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(observed.aloneRuns[1], 1);
}

// Task 2 fails wherever it runs, task 4 too but sooner: what is thrown is
// task 2's, after tasks 0 and 1 have run, as one by one; with one worker
// nothing after task 2 runs.
TEST(RunWithinMemory, ThrowsTheFirstFailureInTheTasksOrder) {
  for (const size_t workers : {1, 2, 4}) {
    Observed observed;
    observed.runs.assign(6, 0);
    observed.aloneRuns.assign(6, 0);
    std::string thrown;
    try {
      kavri_export::RunWithinMemory(std::vector<size_t>(6, 1), workers, SIZE_MAX, [&](size_t i) {
        observed.Run(i, 1, SIZE_MAX, [&](bool) {
          if (i == 2) {
            std::this_thread::sleep_for(20ms);
            throw std::runtime_error("task 2");
          }
          if (i == 4) throw std::runtime_error("task 4");
        });
      });
    } catch (const std::runtime_error& failure) {
      thrown = failure.what();
    }
    EXPECT_EQ(thrown, "task 2") << workers << " workers";
    EXPECT_EQ(observed.runs[0], 1) << workers << " workers";
    EXPECT_EQ(observed.runs[1], 1) << workers << " workers";
    EXPECT_GE(observed.aloneRuns[2], 1) << workers << " workers";
    if (workers == 1) {
      EXPECT_EQ(observed.runs, (std::vector<int>{1, 1, 1, 0, 0, 0}));
    }
  }
}

#if !defined(_WIN32) && !defined(KAVRI_UNDER_ASAN)
// What the process's address-space limit leaves, less what it holds already,
// bounds the memory the exporters count on (the test process holds well
// below 1 GB; under the sanitizers it reserves terabytes, and no limit fits).
TEST(AvailableMemory, IsNoMoreThanTheAddressSpaceLimitLeaves) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit limit = saved;
  limit.rlim_cur = rlim_t{1} << 30;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  const size_t available = kavri_export::AvailableMemory();
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  EXPECT_GT(available, 0u);
  EXPECT_LT(available, size_t{1} << 30);
}
#endif

}  // namespace
