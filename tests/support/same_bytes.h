// Large texts and buffers compared by where they first differ. GoogleTest's
// own message for two unequal strings is a diff of their lines, whose memory
// grows with the product of the two line counts: a broken writer of a few
// megabytes of JSON took tens of gigabytes to say so.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace kavri_test {

// Success where both hold the same bytes; else the offset (with its line and
// column) where they first differ, both sizes, and a few escaped bytes of
// each from a little before that offset.
::testing::AssertionResult SameBytes(std::string_view expected, std::string_view actual);
::testing::AssertionResult SameBytes(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual);

}  // namespace kavri_test
