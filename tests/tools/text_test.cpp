// The path the report reopens is the one the plug-in opened: both convert a
// narrow name to wide characters alike.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "loader/activation.h"
#include "tools/text.h"

namespace {

TEST(WidePath, AsThePlugInMakesIt) {
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C.UTF-8");  // where there is no such locale, the C one
  for (const char* name : {"a.psd", "dir/forêt ☂.psd", ""}) {
    wchar_t* plugIn = kavri::ToWidePath(name);
    ASSERT_NE(plugIn, nullptr) << name;
    EXPECT_EQ(kavri_tools::WidePath(name), std::wstring(plugIn)) << name;
    std::free(plugIn);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(Printable, ControlCharactersBecomeQuestionMarks) {
  EXPECT_EQ(kavri_tools::Printable("a\tb\x7F\x1B[2Jc\xC3\xA9"), "a?b??[2Jc\xC3\xA9");
}

}  // namespace
