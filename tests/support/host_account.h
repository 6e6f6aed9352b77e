// What a strict reference host must have seen after a plug-in's import: no
// call refused and no problem, every image the plug-in made freed again.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "refhost/scene.h"
#include "refhost/settings.h"

namespace kavri_test {

// Host settings of the least forgiving host, as every import in the suites uses.
inline refhost::HostSettings Strict(refhost::HostSettings settings = {}) {
  settings.strict = true;
  return settings;
}

// A damaged document may ask for an image larger than the host makes: the
// host's refusal is no fault of the plug-in, which must cope with it.
constexpr const char* kImageRefused = "NewImage: no image of ";

// allowed: problems beginning with it are expected (kImageRefused or empty).
inline void ExpectCleanAccount(const refhost::Scene& scene, const std::string& context = "",
                               const std::string& allowed = "") {
  EXPECT_TRUE(scene.settings.strict) << context << ": imports in the suites run on a strict host";
  std::string problems;
  size_t count = scene.problemsNotKept;
  for (const std::string& problem : scene.problems) {
    if (!allowed.empty() && problem.rfind(allowed, 0) == 0) continue;
    problems += "\n  " + problem;
    ++count;
  }
  EXPECT_EQ(count, 0u) << context << ": the host recorded problems:" << problems;
  for (size_t i = 0; i < scene.images.size(); ++i)
    EXPECT_TRUE(scene.images[i].freed) << context << ": image " << i << " was never freed";
}

}  // namespace kavri_test
