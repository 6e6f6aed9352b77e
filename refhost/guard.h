// Service functions are called across the plug-in boundary: nothing may throw
// through them. Run a body and turn any exception into a recorded problem.
#pragma once

#include <exception>
#include <new>
#include <string>

#include "refhost/scene.h"

namespace refhost {

// How many host services the thread is inside: tests tell the host's own
// allocations from the plug-in's by it.
inline int& HostCallDepth() {
  static int depth = 0;  // the host serves one thread
  return depth;
}

template <typename Result, typename Body>
Result Guarded(const char* operation, Result fallback, Body&& body) noexcept {
  struct Depth {
    Depth() { ++HostCallDepth(); }
    ~Depth() { --HostCallDepth(); }
  } depth;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    try {
      if (Scene* scene = ActiveScene()) {
        ++scene->outOfMemory;
        scene->Problem(std::string(operation) + ": not enough memory");
      }
    } catch (...) {
    }
  } catch (const std::exception& error) {
    try {
      if (Scene* scene = ActiveScene()) scene->Problem(std::string(operation) + ": " + error.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return fallback;
}

template <typename Body>
void GuardedVoid(const char* operation, Body&& body) noexcept {
  Guarded(operation, 0, [&] {
    body();
    return 0;
  });
}

}  // namespace refhost
