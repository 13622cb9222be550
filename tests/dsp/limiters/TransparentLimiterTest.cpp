#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/limiters/EnvelopeStage.h"
#include "dsp/limiters/LimiterTestSupport.h"

using namespace limiter_test;

TEST(TransparentLimiter, CoefficientsAndHoldLengthsFollowTheRate)
{
  struct Case
  {
    int rate;
    int holdLength, secondCounter;
    double attack, release500;  // rounded published values, where given
  };
  const Case cases[] = {{44100, 344, 172, 0.85501, 0.999687}, {48000, 375, 187, 0.0, 0.0},
                        {96000, 750, 375, 0.0, 0.0},         {192000, 1500, 750, 0.0, 0.0}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    ProbeTransparent limiter;
    limiter.SetSampleRate(c.rate);
    EXPECT_EQ(limiter.mEnvelopeRate, c.rate);
    EXPECT_NEAR(limiter.mAttackCoef, SixtyDbCoefficient(c.rate, 1.0), 1e-13);
    EXPECT_NEAR(limiter.mReleaseCoef, SixtyDbCoefficient(c.rate, 500.0), 1e-13);
    if (c.attack != 0.0)
    {
      EXPECT_NEAR(limiter.mAttackCoef, c.attack, 5e-6);
      EXPECT_NEAR(limiter.mReleaseCoef, c.release500, 5e-7);
    }
    EXPECT_EQ(limiter.mHoldLength, c.holdLength);
    EXPECT_EQ(limiter.mHoldCounter1, 0);
    EXPECT_EQ(limiter.mHoldCounter2, c.secondCounter);

    for (double ms : {1.0, 10.0, 100.0, 237.5})
    {
      limiter.SetRelease(ms);
      EXPECT_EQ(limiter.mReleaseMs, ms);
      EXPECT_NEAR(limiter.mReleaseCoef, SixtyDbCoefficient(c.rate, ms), 1e-13) << ms << " ms";
    }
    // A step falls by 60 dB in the release time: 1000 x 1 ms at 1 ms.
    limiter.SetRelease(1.0);
    EXPECT_NEAR(std::pow(limiter.mReleaseCoef, c.rate / 1000.0), 1e-3, 1e-12);
  }
}

TEST(TransparentLimiter, ReleaseCoefficientWithoutRateOrTimeIsZero)
{
  struct Case
  {
    const char* name;
    bool setRate;
    double ms;
  };
  const Case cases[] = {{"before any rate", false, 100.0}, {"zero time", true, 0.0},
                        {"negative time", true, -5.0},      {"negative before rate", false, -5.0},
                        {"not a number", true, std::nan("")}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ProbeTransparent limiter;
    if (c.setRate)
      limiter.SetSampleRate(48000);
    limiter.SetRelease(c.ms);
    EXPECT_EQ(limiter.mReleaseCoef, 0.0);
    // The envelope then follows a falling ratio at once.
    limiter.mEnvelope = 3.0;
    EXPECT_EQ(limiter.SimpleLimiter::UpdateEnvelope(1.5), 1.5);
  }
  EXPECT_EQ(EnvelopeStage::SixtyDbCoefficient(-48000, 10.0), 0.0);
}

TEST(SimpleLimiter, EnvelopeRisesWithTheAttackAndFallsWithTheRelease)
{
  ProbeSimple limiter;
  limiter.SetSampleRate(44100);
  limiter.SetRelease(100.0);
  const double attack = SixtyDbCoefficient(44100, 1.0);
  const double release = SixtyDbCoefficient(44100, 100.0);
  struct Case
  {
    const char* name;
    double start, ratio, expected;
  };
  const Case cases[] = {
      {"from construction", 0.0, 1.0, 1.0 - attack},
      {"rising", 1.0, 2.0, 2.0 - attack},
      {"falling", 2.0, 1.0, 1.0 + release},
      {"negative ratio counts by size", 1.0, -2.0, 2.0 - attack},
      {"equal stays", 1.5, 1.5, 1.5},
      {"just above rises with the attack", 1.5, 1.5 + 1e-9, 1.5 + 1e-9 * (1.0 - attack)},
      {"just below falls with the release", 1.5, 1.5 - 1e-9, 1.5 - 1e-9 * (1.0 - release)},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    limiter.mEnvelope = c.start;
    const double out = limiter.UpdateEnvelope(c.ratio);
    EXPECT_NEAR(out, c.expected, 1e-13);
    EXPECT_EQ(out, limiter.mEnvelope);
  }
}

// A single peak of the ratio holds the envelope's input until both staggered
// holds have restarted; when exactly depends on where the hold counters stand.
TEST(TransparentLimiter, SinglePeakHoldsForHalfToOneHoldLength)
{
  for (int rate : {44100, 48000})
  {
    const int holdLength = rate / 128;
    int shortest = 1 << 30, longest = 0;
    for (int before = 0; before <= holdLength + 20; before += 3)
    {
      SCOPED_TRACE("rate " + std::to_string(rate) + ", peak after " + std::to_string(before) + " calls");
      ProbeTransparent limiter;
      limiter.SetSampleRate(rate);
      limiter.SetRelease(50.0);
      for (int i = 0; i < before + 2 * holdLength; ++i)
        limiter.UpdateEnvelope(1.0);
      ASSERT_NEAR(limiter.mEnvelope, 1.0, 1e-15);

      // The peak, then plain ratios of 1: the envelope climbs while its input
      // holds 2 and starts falling in the call where both holds have let go.
      double previous = limiter.UpdateEnvelope(2.0);
      int held = 0;
      for (int call = 1; call < 2 * holdLength; ++call)
      {
        const double env = limiter.UpdateEnvelope(1.0);
        if (env < previous)
        {
          held = call;
          // From here on a plain release toward 1.
          const double release = SixtyDbCoefficient(rate, 50.0);
          EXPECT_NEAR(env - 1.0, (previous - 1.0) * release, 1e-12);
          const double next = limiter.UpdateEnvelope(1.0);
          EXPECT_NEAR(next - 1.0, (env - 1.0) * release, 1e-12);
          break;
        }
        ASSERT_GE(env, previous) << "call " << call;
        previous = env;
      }
      EXPECT_GE(held, rate / 256) << "at least half a hold length";
      EXPECT_LE(held, holdLength + 1) << "at most a hold length + 1";
      shortest = std::min(shortest, held);
      longest = std::max(longest, held);
    }
    // Over all positions of the peak both ends of the range are reached: one
    // hold alone would let some peaks go almost at once.
    EXPECT_LE(shortest, rate / 256 + 3);
    EXPECT_GE(longest, holdLength + 1 - 3);
  }
}

TEST(TransparentLimiter, LargerHoldWinsAndTheHoldsRestartInStep)
{
  ProbeTransparent limiter;
  limiter.SetSampleRate(44100);
  // Hold 1 restarts when its counter has reached the hold length.
  limiter.mHoldCounter1 = 344;
  limiter.mHold1 = 5.0;
  limiter.mHoldCounter2 = 10;
  limiter.mHold2 = 3.0;
  limiter.mEnvelope = 3.0;
  limiter.UpdateEnvelope(1.5);
  EXPECT_EQ(limiter.mHoldCounter1, 0);
  EXPECT_EQ(limiter.mHold1, 1.5);
  EXPECT_EQ(limiter.mHoldCounter2, 11);
  EXPECT_EQ(limiter.mHold2, 3.0);
  EXPECT_EQ(limiter.mEnvelope, 3.0) << "input max(1.5, 3.0) equals the envelope";
}

TEST(TransparentLimiter, GainLawIsTheSimpleLimitersHardKnee)
{
  TransparentLimiter transparent;
  SimpleLimiter simple;
  for (Limiter* l : {static_cast<Limiter*>(&transparent), static_cast<Limiter*>(&simple)})
    l->SetThreshold(-2.0);
  for (double peak : {0.0, 0.1, 0.79, 0.7943282347242815, 0.8, 1.0, 4.0, 1e6})
    EXPECT_EQ(transparent.ComputeGain(peak), simple.ComputeGain(peak)) << peak;
}
