/*
 * Compares two byte sequences and, where they differ, reports the first differing offset with its
 * line and column, both sizes, and escaped excerpts of each. SameBytes locates the offset, counts
 * newlines in the expected text up to it for the line and column, then starts both excerpts up to
 * kBefore bytes earlier through Excerpt; the vector overload views its bytes as strings and reuses
 * the same path.
 */
#include "tests/support/same_bytes.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace kavri_test {

namespace {

// Up to 24 bytes of context before the difference and 64 bytes per excerpt.
constexpr size_t kBefore = 24, kShown = 64;

// Bytes from `from`, at most kShown of them, as a quoted C string.
std::string Excerpt(std::string_view bytes, size_t from) {
  // A leading "..." marks an excerpt that starts after byte 0; a trailing one marks one that ends
  // before the last byte.
  std::string text = from > 0 ? "..." : "";
  text += '"';
  const size_t end = std::min(bytes.size(), from + kShown);
  for (size_t i = from; i < end; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\n') {
      text += "\\n";
    } else if (byte == '"' || byte == '\\') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
      // Four characters for \xNN plus the terminator.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  text += '"';
  if (end < bytes.size()) text += "...";
  return text;
}

}  // namespace

::testing::AssertionResult SameBytes(std::string_view expected, std::string_view actual) {
  const size_t common = std::min(expected.size(), actual.size());
  const size_t at = static_cast<size_t>(
      std::mismatch(expected.begin(), expected.begin() + common, actual.begin()).first - expected.begin());
  if (at == common && expected.size() == actual.size()) return ::testing::AssertionSuccess();
  const size_t line = 1 + static_cast<size_t>(std::count(expected.begin(), expected.begin() + at, '\n'));
  const size_t lineStart = expected.substr(0, at).rfind('\n');
  const size_t column = 1 + (lineStart == std::string_view::npos ? at : at - lineStart - 1);
  const size_t from = at > kBefore ? at - kBefore : 0;
  return ::testing::AssertionFailure() << "first difference at byte " << at << " (line " << line << ", column "
                                       << column << "); " << expected.size() << " bytes expected, " << actual.size()
                                       << " actual\n  expected: " << Excerpt(expected, from)
                                       << "\n  actual:   " << Excerpt(actual, from);
}

::testing::AssertionResult SameBytes(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
  return SameBytes(std::string_view(reinterpret_cast<const char*>(expected.data()), expected.size()),
                   std::string_view(reinterpret_cast<const char*>(actual.data()), actual.size()));
}

}  // namespace kavri_test
