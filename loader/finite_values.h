// Doubles that become floats or positions. The host may answer NaN, an
// infinity or a value beyond float's range, and converting a double beyond
// that range to float is undefined: every such conversion goes through here.
#pragma once

#include <cfloat>
#include <cmath>
#include <limits>

namespace kavri {

// Whether value is a finite float once narrowed; false for NaN and infinities.
inline bool FitsFloat(double value) { return std::fabs(value) <= FLT_MAX; }

// value as a float: NaN stays NaN, and beyond float's range it becomes an infinity.
inline float NarrowToFloat(double value) {
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace kavri
