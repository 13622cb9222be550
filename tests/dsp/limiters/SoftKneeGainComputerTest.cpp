/*
 * Tests a soft-knee gain computer: its static curve against the reference SoftKneeGainDb, how the
 * setters place each knee around its threshold, the separate positive and negative parameter sets
 * chosen by the input's sign, a -180 dB level floor, ratios below 1 treated as 1, and buffer
 * processing with a small bias and a smallest-gain record. ProbeSoftKnee is used wherever a test
 * reads the computer's fields directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dsp/limiters/DynamicsTestSupport.h"

using namespace dynamics_test;

TEST(SoftKneeGainComputer, FreshComputer)
{
  ProbeSoftKnee computer;
  EXPECT_EQ(computer.mSlope, 1.0);
  EXPECT_EQ(computer.mRatio, 1.0);
  struct Case
  {
    double x, gainDb, tolerance;
  };
  // Threshold 0 dB, knee 6 dB, slope 1: -6 dB lies below the knee, 0 dB inside
  // it (-(3)^2 / 12 = -0.75 dB), +12 dB above it.
  const Case cases[] = {{0.5, 0.0, 1e-12}, {1.0, -0.75, 1e-12}, {3.98, -12.0, 0.01}, {-1.0, -0.75, 1e-12}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE("x = " + std::to_string(c.x));
    EXPECT_NEAR(GainToDb(computer.ComputeGain(c.x)), c.gainDb, c.tolerance);
  }
  // With slope 1 above the knee the whole overshoot is removed, so the gain in dB is exactly the
  // negated input level.
  EXPECT_NEAR(GainToDb(computer.ComputeGain(3.98)), -GainToDb(3.98), 1e-9);
}

TEST(SoftKneeGainComputer, StaticCurveMatchesTheTextbookSoftKnee)
{
  struct Case
  {
    double ratio, thresholdDb, kneeDb;
  };
  const Case cases[] = {{2.0, 0.0, 0.0},    {2.0, -10.0, 6.0}, {4.0, -20.0, 12.0}, {20.0, 0.0354813389233599, 8.7},
                        {20.0, 3.0, 0.7},   {1.0, 0.0, 6.0},   {1e6, -6.0, 3.0},   {1.5, 10.0, 40.0}};
  for (const Case& c : cases)
  {
    ProbeSoftKnee computer;
    computer.SetRatio(c.ratio);
    // The positive set gets its knee before its threshold and the negative set the other way
    // round, so both setter orders must give the same curve.
    computer.SetKneePositive(c.kneeDb);
    computer.SetThresholdPositive(c.thresholdDb);
    computer.SetThresholdNegative(c.thresholdDb);
    computer.SetKneeNegative(c.kneeDb);
    const double slope = 1.0 - 1.0 / c.ratio;
    // Steps of 0.125 are exact in binary, so the sweep does not drift and crosses every knee from
    // below to above.
    for (double levelDb = -60.0; levelDb <= 40.0; levelDb += 0.125)
    {
      SCOPED_TRACE("ratio " + std::to_string(c.ratio) + ", threshold " + std::to_string(c.thresholdDb) +
                   " dB, knee " + std::to_string(c.kneeDb) + " dB, level " + std::to_string(levelDb) + " dB");
      const double expected = SoftKneeGainDb(levelDb, c.thresholdDb, c.kneeDb, slope);
      ASSERT_NEAR(GainToDb(computer.ComputeGain(DbToGain(levelDb))), expected, 1e-9);
      // The negated input goes through the negative set, which has the same parameters here, so it
      // must read the same.
      ASSERT_NEAR(GainToDb(computer.ComputeGain(-DbToGain(levelDb))), expected, 1e-9);
    }
  }
  // Ratio 2 with no knee: 10 dB over the threshold gets -5 dB.
  SoftKneeGainComputer computer;
  computer.SetRatio(2.0);
  computer.SetKneePositive(0.0);
  computer.SetThresholdPositive(-4.0);
  EXPECT_NEAR(GainToDb(computer.ComputeGain(DbToGain(6.0))), -5.0, 1e-9);
}

TEST(SoftKneeGainComputer, SettersKeepTheKneeAroundTheThreshold)
{
  ProbeSoftKnee computer;
  computer.SetThresholdPositive(-10.0);
  // The default knee width is 6 dB, so a -10 dB threshold puts the knee at -13 to -7 dB.
  EXPECT_EQ(computer.mKneeLowPos, -13.0);
  EXPECT_EQ(computer.mKneeHighPos, -7.0);
  computer.SetKneePositive(2.0);
  EXPECT_EQ(computer.mKneeWidthPos, 2.0);
  EXPECT_EQ(computer.mKneeLowPos, -11.0);
  EXPECT_EQ(computer.mKneeHighPos, -9.0);
  // Untouched, the negative set keeps threshold 0 and its default 6 dB knee, so it starts at -3
  // dB.
  EXPECT_EQ(computer.mKneeLowNeg, -3.0) << "the negative set is apart";
  computer.SetKneeNegative(4.0);
  computer.SetThresholdNegative(1.0);
  EXPECT_EQ(computer.mThresholdNeg, 1.0);
  EXPECT_EQ(computer.mKneeLowNeg, -1.0);
  EXPECT_EQ(computer.mKneeHighNeg, 3.0);
  EXPECT_EQ(computer.mThresholdPos, -10.0);
}

TEST(SoftKneeGainComputer, NegativeValuesUseTheNegativeSet)
{
  SoftKneeGainComputer computer;
  computer.SetRatio(4.0);
  computer.SetThresholdPositive(-10.0);
  computer.SetThresholdNegative(0.0);
  EXPECT_EQ(computer.ComputeGain(-0.5), 1.0) << "-6 dB is below the negative knee";
  EXPECT_LT(computer.ComputeGain(0.5), 1.0);
  // 0.5 is about -6 dB, above the positive knee of -13 to -7 dB, so ratio 4 (slope 0.75) applies.
  EXPECT_NEAR(GainToDb(computer.ComputeGain(0.5)), SoftKneeGainDb(GainToDb(0.5), -10.0, 6.0, 0.75), 1e-9);
  // Zero counts as positive.
  computer.SetThresholdPositive(-250.0);
  computer.SetKneePositive(0.0);
  EXPECT_LT(computer.ComputeGain(0.0), 1.0);
  // A tiny negative value uses the negative set, whose 0 dB threshold leaves it untouched, while
  // 0.0 is floored to -180 dB, well above the -250 dB positive threshold.
  EXPECT_EQ(computer.ComputeGain(-0.0 - 1e-300), 1.0);
}

TEST(SoftKneeGainComputer, LevelsAreFlooredAtMinus180Db)
{
  SoftKneeGainComputer computer;
  computer.SetRatio(2.0);
  computer.SetKneePositive(0.0);
  computer.SetThresholdPositive(-200.0);
  // -180 dB is 20 dB above this threshold: -10 dB, for 0 and anything smaller than 1e-9.
  for (double x : {0.0, 1e-12, 1e-300, 1e-9})
  {
    SCOPED_TRACE("x = " + std::to_string(x));
    // 1e-9 is exactly -180 dB, so it reads the same as the smaller values.
    EXPECT_NEAR(GainToDb(computer.ComputeGain(x)), -10.0, 1e-9);
  }
  EXPECT_NEAR(GainToDb(computer.ComputeGain(1e-8)), -20.0, 1e-9) << "-160 dB: 40 dB over";
}

// Ratios below 1 would give a negative slope (a boost above the threshold) and a
// ratio of 0 an infinite gain inside the knee; they count as 1.
TEST(SoftKneeGainComputer, RatiosBelowOneDoNotReduceOrBoost)
{
  for (double ratio : {0.0, 0.5, -3.0, std::numeric_limits<double>::quiet_NaN()})
  {
    SCOPED_TRACE("ratio " + std::to_string(ratio));
    ProbeSoftKnee computer;
    computer.SetRatio(ratio);
    // NaN also ends up with slope 0.
    EXPECT_EQ(computer.mSlope, 0.0);
    for (double levelDb = -20.0; levelDb <= 40.0; levelDb += 0.5)
      ASSERT_EQ(computer.ComputeGain(DbToGain(levelDb)), 1.0) << levelDb << " dB";
  }
}

TEST(SoftKneeGainComputer, ProcessBufferBiasesAndLimits)
{
  ProbeSoftKnee computer;
  computer.SetRatio(10.0);
  computer.SetKneePositive(2.0);
  computer.SetKneeNegative(2.0);
  computer.SetThresholdPositive(-6.0);
  computer.SetThresholdNegative(-3.0);
  const std::vector<double> input = {0.0, 0.1, -0.1, 0.25, 0.5, -0.5, 0.9, -0.9, 2.0, -2.0, 1e-320};
  std::vector<double> samples = input;
  computer.ProcessBuffer(samples.data(), static_cast<int>(samples.size()));
  double smallest = 1.0;
  for (size_t i = 0; i < input.size(); ++i)
  {
    SCOPED_TRACE("sample " + std::to_string(input[i]));
    // 1e-10 is subtracted before the gain, and the biased sample's sign picks the set, so an input
    // of 0 is handled by the negative one.
    const double s = input[i] - 1e-10;
    const double threshold = s >= 0.0 ? -6.0 : -3.0;
    // Ratio 10 gives slope 0.9, and levels are floored at 1e-9 (-180 dB) as in the computer.
    const double gain = DbToGain(SoftKneeGainDb(GainToDb(std::max(std::abs(s), 1e-9)), threshold, 2.0, 0.9));
    smallest = std::min(smallest, gain);
    EXPECT_TRUE(Close(samples[i], s * gain, 1e-12));
    // 1e-320 minus the bias is about -1e-10, so no subnormal output is left.
    EXPECT_NE(std::fpclassify(samples[i]), FP_SUBNORMAL);
  }
  // The smallest gain starts at 1 and is the minimum over the whole buffer.
  EXPECT_NEAR(computer.GetMinGain(), smallest, 1e-12);
  // Without any reduction the bias is still taken off every sample.
  EXPECT_EQ(samples[0], -1e-10);
  EXPECT_EQ(samples[1], 0.1 - 1e-10);
  // An empty buffer resets the smallest gain.
  computer.ProcessBuffer(samples.data(), 0);
  EXPECT_EQ(computer.GetMinGain(), 1.0);
}
