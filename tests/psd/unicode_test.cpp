// Unicode layer names to UTF-8: surrogate pairs joined, unpaired halves as
// U+FFFD, every length of UTF-8 sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psd/unicode.h"

namespace {

std::string Utf8Of(std::vector<uint16_t> units) {
  units.push_back(0);
  std::string out;
  char bytes[4];
  for (size_t i = 0; units[i] != 0;) out.append(bytes, psd::EncodeUtf8(psd::NextUtf16CodePoint(units.data(), i), bytes));
  return out;
}

TEST(Unicode, Utf16NamesAsUtf8) {
  const struct {
    std::vector<uint16_t> units;
    std::string utf8;
  } cases[] = {
      {{'a', 0x7F}, "a\x7F"},
      {{0xE9, 0x7FF}, "\xC3\xA9\xDF\xBF"},
      {{0x800, 0x20AC, 0xFFFF}, "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},                      // a pair: U+1F600
      {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},                      // the last code point
      {{0xD800, 'a'}, "\xEF\xBF\xBD" "a"},                         // a high half alone
      {{'a', 0xD800}, "a\xEF\xBF\xBD"},                            // ... before the terminator
      {{0xDC00, 'a'}, "\xEF\xBF\xBD" "a"},                         // a low half alone
      {{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},              // a pair the wrong way round
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8Of(c.units), c.utf8) << c.utf8;
}

}  // namespace
