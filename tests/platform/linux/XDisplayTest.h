#pragma once
// Tests that need an X server: skipped, not failed, where there is none (the
// CTest entries run them under their own Xvfb).
#include <cstdlib>

#include <gtest/gtest.h>

class XDisplayTest : public testing::Test
{
protected:
  void SetUp() override
  {
    if (!std::getenv("DISPLAY"))
      GTEST_SKIP() << "no X display";
  }
};
