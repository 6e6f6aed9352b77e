#include "export/workers.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace kavri_export {

namespace {

#if !defined(_WIN32)
// A "Key:   N kB" line of a /proc file, in bytes.
bool ProcValue(const char* path, const std::string& key, size_t& bytes) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    bytes = static_cast<size_t>(std::stoull(line.substr(key.size()))) * 1024;
    return true;
  }
  return false;
}

// A number in a control group file, or false for "max" or none.
bool CgroupValue(const std::string& path, size_t& value) {
  std::ifstream file(path);
  std::string text;
  if (!(file >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = static_cast<size_t>(std::stoull(text));
  return true;
}

// What is left of the memory limits of the process's control groups: version
// 2's memory.max, version 1's memory.limit_in_bytes (no limit there reads as
// a number too large to matter). False where no group has one to read.
bool CgroupHeadroom(size_t& bytes) {
  std::ifstream file("/proc/self/cgroup");
  std::string line;
  bool found = false;
  while (std::getline(file, line)) {
    std::string limitFile, usedFile;
    const size_t v1 = line.find(":memory:");
    if (line.compare(0, 3, "0::") == 0) {
      const std::string folder = "/sys/fs/cgroup" + line.substr(3);
      limitFile = folder + "/memory.max";
      usedFile = folder + "/memory.current";
    } else if (v1 != std::string::npos) {
      const std::string folder = "/sys/fs/cgroup/memory" + line.substr(v1 + 8);
      limitFile = folder + "/memory.limit_in_bytes";
      usedFile = folder + "/memory.usage_in_bytes";
    } else {
      continue;
    }
    size_t limit = 0, used = 0;
    if (!CgroupValue(limitFile, limit) || !CgroupValue(usedFile, used)) continue;
    bytes = std::min(found ? bytes : SIZE_MAX, limit > used ? limit - used : 0);
    found = true;
  }
  return found;
}
#endif

}  // namespace

size_t AvailableMemory() {
  size_t available = SIZE_MAX;
  try {
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
      available = static_cast<size_t>(std::min(status.ullAvailPhys, status.ullAvailVirtual));
#else
    size_t bytes = 0;
    if (ProcValue("/proc/meminfo", "MemAvailable:", bytes)) available = std::min(available, bytes);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      size_t used = 0;
      ProcValue("/proc/self/status", "VmSize:", used);
      const auto cap = static_cast<size_t>(limit.rlim_cur);
      available = std::min(available, cap > used ? cap - used : 0);
    }
    if (CgroupHeadroom(bytes)) available = std::min(available, bytes);
#endif
  } catch (const std::exception&) {
    // A file that reads oddly tells nothing; what was read before it stands.
  }
  return available;
}

void RunWithinMemory(const std::vector<size_t>& bytes, size_t workers, size_t budget,
                     const std::function<void(size_t)>& task) {
  const size_t count = bytes.size();
  enum class State : uint8_t { Waiting, Running, Done, RunAgain, Failed };
  std::vector<State> state(count, State::Waiting);
  std::vector<bool> overlapped(count, false);  // another task ran beside it
  std::vector<std::exception_ptr> failure(count);
  std::vector<size_t> running;  // reserved: the workers allocate nothing
  running.reserve(std::min(workers, count));
  size_t next = 0, runningBytes = 0;
  bool oneAtATime = false, stopped = false;
  std::mutex mutex;
  std::condition_variable changed;

  auto canStart = [&] {
    return running.empty() || (!oneAtATime && runningBytes <= budget && bytes[next] <= budget - runningBytes);
  };
  auto work = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopped || next == count || canStart(); });
      if (stopped || next == count) return;
      const size_t index = next++;
      for (size_t other : running) overlapped[other] = true;
      overlapped[index] = !running.empty();
      running.push_back(index);
      runningBytes += bytes[index];
      state[index] = State::Running;
      lock.unlock();
      std::exception_ptr failed;
      try {
        task(index);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      running.erase(std::find(running.begin(), running.end(), index));
      runningBytes -= bytes[index];
      if (failed == nullptr) {
        state[index] = State::Done;
      } else if (overlapped[index]) {
        // Most likely memory the others held: alone, later.
        state[index] = State::RunAgain;
        oneAtATime = true;
      } else {
        state[index] = State::Failed;
        failure[index] = failed;
        stopped = true;
      }
      changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  for (size_t i = 1; i < std::min(workers, count); ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::exception&) {
      break;  // no thread to be had (std::system_error) or no memory for one
    }
  }
  // The calling thread works too; the others are joined whatever it meets.
  std::exception_ptr ownFailure;
  try {
    work();
  } catch (...) {
    ownFailure = std::current_exception();
  }
  for (std::thread& thread : threads) thread.join();
  if (ownFailure != nullptr) std::rethrow_exception(ownFailure);

  for (size_t index = 0; index < count; ++index) {
    if (state[index] == State::Done) continue;
    if (state[index] == State::Failed) std::rethrow_exception(failure[index]);
    task(index);
  }
}

}  // namespace kavri_export
