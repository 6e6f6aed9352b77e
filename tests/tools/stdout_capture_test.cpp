// The reader's lines taken off standard output and given back, or thrown
// away, with standard output as it was afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/stdout_capture.h"

namespace {

TEST(StdoutCapture, TakesTheLinesAndTellsWhereEachBegan) {
  testing::internal::CaptureStdout();  // what reaches standard output around the capture
  std::printf("before");
  std::string text;
  uint64_t second = 0;
  {
    kavri_tools::StdoutCapture capture;
    std::printf("\nfirst");
    second = capture.Mark();
    std::printf("\nsecond");
    text = capture.Finish();
    std::printf("between");
    EXPECT_EQ(capture.Finish(), "");
  }
  std::printf("after");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "beforebetweenafter");
  EXPECT_EQ(text, "\nfirst\nsecond");
  EXPECT_EQ(second, 6u);
}

TEST(StdoutCapture, TheNullDeviceTakesThemAway) {
  testing::internal::CaptureStdout();
  {
    kavri_tools::StdoutCapture quiet(kavri_tools::StdoutCapture::Into::NullDevice);
    std::printf("\nsilenced");
    EXPECT_EQ(quiet.Mark(), 0u);
  }
  std::printf("after");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "after");
}

}  // namespace
