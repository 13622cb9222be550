/*
 * Checks IParam: a bool parameter's stepping and display texts, the mapping of a linear -6 to 0 dB
 * range to and from 0..1 with clamping and a NaN that falls back to the default, and display text
 * that stays dot-decimal under a comma-decimal locale.
 */
#include <clocale>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/plugin/IParam.h"
#include "platform/plugin/IPlugLogger.h"

using iplug::IParam;

namespace
{
// Default -0.1 dB and step 0.1; the step's single decimal sets the display precision that the
// locale test expects.
void InitCeiling(IParam& p)
{
  p.InitDouble("Ceiling", -0.1, -6.0, 0.0, 0.1, "dB", 0, "", IParam::ShapeLinear(), IParam::kUnitCustom);
}
} // namespace

TEST(IParam, BoolKindIsSteppedWithDisplayTexts)
{
  IParam p;
  p.InitBool("Bypass", false, "", IParam::kFlagMeta, "", "off", "on");
  EXPECT_EQ(p.Type(), IParam::kTypeBool);
  EXPECT_TRUE(p.GetStepped());
  EXPECT_TRUE(p.GetMeta());
  EXPECT_EQ(p.GetStep(), 1.0);
  EXPECT_EQ(p.GetDisplayForValue(0.0), "off");
  EXPECT_EQ(p.GetDisplayForValue(1.0), "on");
  EXPECT_EQ(p.Constrain(0.4), 0.0);
  EXPECT_EQ(p.Constrain(0.5), 1.0); // halves round away from zero
  double v = -1;
  EXPECT_TRUE(p.StringToValue("on", v));
  EXPECT_EQ(v, 1.0);
}

TEST(IParam, NormaliseAndDenormaliseAcrossTheRange)
{
  IParam p;
  InitCeiling(p);
  struct Case
  {
    double value, normalized;
  } cases[] = {{-6.0, 0.0}, {0.0, 1.0}, {-3.0, 0.5}, {-7.0, 0.0}, {3.0, 1.0}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.value);
    EXPECT_NEAR(p.ToNormalized(c.value), c.normalized, 1e-12);
  }
  // -6 + 0.25 × 6 = -4.5; inputs out of range clamp, and NaN gives the default -0.1.
  EXPECT_NEAR(p.FromNormalized(0.25), -4.5, 1e-12);
  EXPECT_EQ(p.FromNormalized(-1.0), -6.0);
  EXPECT_EQ(p.FromNormalized(2.0), 0.0);
  EXPECT_EQ(p.FromNormalized(std::numeric_limits<double>::quiet_NaN()), -0.1);
  EXPECT_EQ(p.Constrain(std::numeric_limits<double>::quiet_NaN()), -0.1);
}

TEST(IParam, DisplayUsesTheStepsDecimalsWhateverTheLocale)
{
  IParam p;
  InitCeiling(p);
  const char* old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  // A comma-decimal locale, if the machine has one, must not change a byte.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_EQ(p.GetDisplayForValue(-0.1), "-0.1");
  // -0.04 rounds to one decimal and shows no minus sign.
  EXPECT_EQ(p.GetDisplayForValue(-0.04), "0.0");
  EXPECT_EQ(p.GetDisplayForValue(-5.96), "-6.0");
  EXPECT_EQ(std::string(iplug::NumberText(-14.0).View()), "-14");
  EXPECT_EQ(std::string(iplug::NumberText(-23.456789).View()), "-23.4568");
  EXPECT_EQ(std::string(iplug::NumberText(1e-7).View()), "1e-07");
  std::setlocale(LC_ALL, saved.c_str());
  double v = 0;
  EXPECT_TRUE(p.StringToValue("-2.5", v));
  EXPECT_EQ(v, -2.5);
  EXPECT_FALSE(p.StringToValue("loud", v));
}
