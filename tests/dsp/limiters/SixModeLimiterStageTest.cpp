/*
 * Tests the six-mode limiter stage by checking the coefficients, mix, gain exponent and threshold
 * that each preset number leaves, against closed forms built from OneOverECoef. It then checks the
 * detector's step responses and a sample-by-sample rewrite of Process's feedback loop, where each
 * frame's gain comes from detecting the input scaled by the previous frame's gain. The Probe type
 * exposes the stage's members so the tests can read them and, in places, overwrite them. The dual
 * stage is switched on only by release mode 4, so its mix and stage B attack need that mode set
 * before SetAttackMode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/limiters/DynamicsTestSupport.h"

using namespace dynamics_test;

namespace
{
constexpr int kRate = 48000;

// Stage A attack time in ms for each attack mode, and the mix while dual.
struct AttackModeCase
{
  // a is the attack parameter; stage A's attack in ms is 127 a + 0.3854, so mode 2 with a = 0.04
  // gives 5.08 + 0.3854 = 5.4654 ms.
  double a, attackMs, mix;
};
const AttackModeCase kAttackModes[] = {{0.01, 1.6554, 0.7}, {0.02, 2.9254, 0.68}, {0.04, 5.4654, 0.61},
                                       {0.13, 16.8954, 0.5}, {0.3, 38.4854, 0.3}, {1.0, 127.3854, 0.17}};

struct CharacterCase
{
  // ratio sets the knee slope as 1 - 1/ratio, and exponent is the power the computed gain is
  // raised to.
  double ratio;
  int exponent;
  // offsetDb shifts the stage's threshold, so a -3 dB threshold with character 1 ends up at -3.7
  // dB.
  double kneeDb, offsetDb;
};
const CharacterCase kCharacters[] = {{1.8, 2, 8.0, -4.0}, {3.4, 4, 1.4, -0.7}, {9.5, 11, 1.6, -0.8}};

// samples is taken by value, and the processed copy is returned; 1000 samples run as blocks of
// 300, 300, 300 and 100.
std::vector<double> RunStage(SixModeLimiterStage& stage, std::vector<double> samples)
{
  for (size_t start = 0; start < samples.size(); start += 300)
    stage.Process(samples.data() + start, static_cast<int>(std::min<size_t>(300, samples.size() - start)));
  return samples;
}
}  // namespace

TEST(SixModeLimiterStage, AttackModes)
{
  for (bool dual : {false, true})
  {
    for (int mode = 0; mode < 6; ++mode)
    {
      SCOPED_TRACE(std::string(dual ? "dual" : "single") + ", attack mode " + std::to_string(mode));
      const AttackModeCase& c = kAttackModes[mode];
      ProbeSixMode stage;
      stage.SetSampleRate(kRate);
      // Release mode 4 goes first, so that SetAttackMode also sets the mix and stage B's attack.
      if (dual)
        stage.SetReleaseMode(4);
      const double mixBefore = stage.mMix;
      const double stageBAttackBefore = stage.mStageB.mAttackCoef;
      stage.SetAttackMode(mode);
      EXPECT_EQ(stage.mAttackParam, c.a);
      EXPECT_TRUE(Close(stage.mStageA.mAttackCoef, OneOverECoef(kRate, 0.001 * c.attackMs), 1e-12));
      if (dual)
      {
        EXPECT_EQ(stage.mMix, c.mix);
        // Stage B's attack is in seconds, not ms; a = 0.04 gives 11 x 0.04 + 0.005576 = 0.445576
        // s.
        EXPECT_TRUE(Close(stage.mStageB.mAttackCoef, OneOverECoef(kRate, 11.0 * c.a + 0.005576), 1e-12));
      }
      else
      {
        EXPECT_EQ(stage.mMix, mixBefore) << "the mix is set only while dual";
        EXPECT_EQ(stage.mStageB.mAttackCoef, stageBAttackBefore);
      }
    }
  }
}

TEST(SixModeLimiterStage, ReleaseModes)
{
  // Each figure is 564 r + 84.6 ms for the matching release parameter r, e.g. 564 x 0.4 + 84.6 =
  // 310.2.
  const double releaseMs[] = {90.24, 118.44, 157.92, 310.2};
  const double releaseParam[] = {0.01, 0.06, 0.13, 0.4};
  for (int mode = 0; mode < 4; ++mode)
  {
    SCOPED_TRACE("release mode " + std::to_string(mode));
    ProbeSixMode stage;
    stage.SetSampleRate(kRate);
    stage.SetReleaseMode(4);
    // Any mode from 0 to 3 after mode 4 must turn the dual stage back off.
    stage.SetReleaseMode(mode);
    EXPECT_FALSE(stage.mDualStage);
    EXPECT_EQ(stage.mReleaseParam, releaseParam[mode]);
    EXPECT_TRUE(Close(stage.mStageA.mReleaseCoef, OneOverECoef(kRate, 0.001 * releaseMs[mode]), 1e-12));
  }

  // Mode 4 after mode 2 keeps r = 0.13 but uses the fixed 2.8 s and 6.2 s releases,
  // also after a later SetRelease while dual.
  ProbeSixMode stage;
  stage.SetSampleRate(kRate);
  stage.SetAttackMode(3);
  stage.SetReleaseMode(2);
  stage.SetReleaseMode(4);
  EXPECT_TRUE(stage.mDualStage);
  EXPECT_EQ(stage.mReleaseParam, 0.13);
  EXPECT_TRUE(Close(stage.mStageA.mReleaseCoef, OneOverECoef(kRate, 2.8), 1e-12));
  EXPECT_TRUE(Close(stage.mStageB.mReleaseCoef, OneOverECoef(kRate, 6.2), 1e-12));
  EXPECT_TRUE(Close(stage.mStageB.mAttackCoef, OneOverECoef(kRate, 11.0 * 0.13 + 0.005576), 1e-12));
  // While dual, the parameter is stored, but both releases stay at the fixed 2.8 s and 6.2 s.
  stage.SetRelease(0.4);
  EXPECT_EQ(stage.mReleaseParam, 0.4);
  EXPECT_TRUE(Close(stage.mStageA.mReleaseCoef, OneOverECoef(kRate, 2.8), 1e-12));
  EXPECT_TRUE(Close(stage.mStageB.mReleaseCoef, OneOverECoef(kRate, 6.2), 1e-12));
  // A number out of range only switches the dual stage off and recomputes.
  stage.SetReleaseMode(9);
  EXPECT_FALSE(stage.mDualStage);
  EXPECT_EQ(stage.mReleaseParam, 0.4);
  EXPECT_TRUE(Close(stage.mStageA.mReleaseCoef, OneOverECoef(kRate, 0.001 * 310.2), 1e-12));
  // SetDualStage and SetSampleRate recompute everything for the new state.
  stage.SetDualStage(true);
  EXPECT_TRUE(Close(stage.mStageA.mReleaseCoef, OneOverECoef(kRate, 2.8), 1e-12));
  stage.SetSampleRate(96000);
  EXPECT_TRUE(Close(stage.mStageA.mReleaseCoef, OneOverECoef(96000, 2.8), 1e-12));
  EXPECT_TRUE(Close(stage.mStageB.mReleaseCoef, OneOverECoef(96000, 6.2), 1e-12));
  // Attack mode 3 (a = 0.13) survives the later release-mode changes, so stage A's attack is
  // 16.8954 ms at the new rate.
  EXPECT_TRUE(Close(stage.mStageA.mAttackCoef, OneOverECoef(96000, 0.001 * (127.0 * 0.13 + 0.3854)), 1e-12));
  EXPECT_TRUE(Close(stage.mStageB.mAttackCoef, OneOverECoef(96000, 11.0 * 0.13 + 0.005576), 1e-12));
}

TEST(SixModeLimiterStage, CharactersAndRatio)
{
  for (int character = 0; character < 3; ++character)
  {
    SCOPED_TRACE("character " + std::to_string(character));
    const CharacterCase& c = kCharacters[character];
    ProbeSixMode stage(1.0, -3.0, 0.0);
    EXPECT_NEAR(stage.mThreshold, DbToGain(-3.0), 1e-12);
    stage.SetCharacter(character);
    EXPECT_EQ(stage.mGainExponent, c.exponent);
    // The threshold is compared within 1e-9 rather than 1e-12, because the character's offset
    // passes through a further dB conversion.
    EXPECT_NEAR(stage.mThreshold, DbToGain(-3.0 + c.offsetDb), 1e-9);
    // The gain computer keeps its 0 dB thresholds and takes ratio and knee.
    for (double levelDb = -12.0; levelDb <= 12.0; levelDb += 0.05)
      ASSERT_NEAR(GainToDb(stage.mGainComputer.ComputeGain(DbToGain(levelDb))),
                  SoftKneeGainDb(levelDb, 0.0, c.kneeDb, 1.0 - 1.0 / c.ratio), 1e-9)
          << levelDb << " dB";
  }
  struct RatioCase
  {
    double ratio;
    int exponent;
  };
  for (const RatioCase& c : {RatioCase{3.4, 4}, RatioCase{9.5, 11}, RatioCase{1.8, 2}, RatioCase{1.0, 1},
                             RatioCase{0.5, 0}, RatioCase{20.0, 24},
                             // Past the integer range and NaN: the ends of the range and 0, not undefined.
                             RatioCase{1e300, INT32_MAX}, RatioCase{-1e300, INT32_MIN}, RatioCase{NAN, 0}})
  {
    SCOPED_TRACE("ratio " + std::to_string(c.ratio));
    ProbeSixMode stage;
    stage.SetRatio(c.ratio);
    EXPECT_EQ(stage.mGainExponent, c.exponent);
  }
}

TEST(SixModeLimiterStage, PresetNumbersOutOfRangeChangeNothing)
{
  SixModeLimiterStage stage(3.0, -6.0, 0.0);
  stage.SetSampleRate(kRate);
  stage.SetCharacter(2);
  stage.SetAttackMode(1);
  stage.SetReleaseMode(4);
  stage.SetAttackMode(2);
  std::vector<double> warmUp = Noise(2000, 0.5, 41);
  RunStage(stage, warmUp);

  // The copy is made after warm-up, so both start from the same envelopes, and only the rejected
  // preset calls differ.
  SixModeLimiterStage changed = stage;
  changed.SetAttackMode(6);
  changed.SetAttackMode(-1);
  changed.SetCharacter(3);
  changed.SetCharacter(-1);
  const std::vector<double> input = Noise(5000, 0.7, 42);
  EXPECT_EQ(RunStage(stage, input), RunStage(changed, input));
}

// Dual off: stage B is stepped but unused, so the mix has no effect; Detect
// returns stage A's closed-form step response.
TEST(SixModeLimiterStage, DetectAndTheDualMix)
{
  ProbeSixMode single;
  single.SetSampleRate(kRate);
  single.SetAttackMode(2);
  ProbeSixMode otherMix = single;
  otherMix.mMix = 0.05;
  // Attack mode 2 gives stage A a 5.4654 ms 1/e attack.
  const double a = OneOverECoef(kRate, 0.001 * 5.4654);
  for (int n = 1; n <= 2000; ++n)
  {
    const double e = single.Detect(-0.4);
    ASSERT_TRUE(Close(e, 0.4 * (1.0 - std::pow(a, n)), 1e-12)) << "step " << n;
    // A copy differing only in mix, fed +0.4 instead of -0.4, gives the same value, so the sign of
    // the input is ignored and the mix is unused when single.
    ASSERT_EQ(otherMix.Detect(0.4), e);
  }
  EXPECT_NE(single.mStageB.mEnvelope, 0.0) << "stage B is stepped";

  ProbeSixMode dual;
  dual.SetSampleRate(kRate);
  dual.SetReleaseMode(4);
  dual.SetAttackMode(3);  // mix 0.5... and stage B attack 11 x 0.13 + 0.005576 s
  // Only the last attack mode counts for the mix, which becomes 0.3, while stage A's attack
  // becomes 38.4854 ms.
  dual.SetAttackMode(4);  // mix 0.3, a = 0.3
  const double aA = OneOverECoef(kRate, 0.001 * 38.4854);
  const double aB = OneOverECoef(kRate, 11.0 * 0.3 + 0.005576);
  for (int n = 1; n <= 2000; ++n)
  {
    const double A = 0.8 * (1.0 - std::pow(aA, n)), B = 0.8 * (1.0 - std::pow(aB, n));
    // The mix weights stage A by 0.3 and stage B by 0.7.
    ASSERT_TRUE(Close(dual.Detect(0.8), B + (A - B) * 0.3, 1e-12)) << "step " << n;
  }
}

// Silence leaves the detector at rest; the gain is the gain computer's for the
// offset alone, raised to the exponent.
TEST(SixModeLimiterStage, SilenceSitsWhereTheOffsetPutsTheGain)
{
  struct Case
  {
    double offset;
    int character;
  };
  for (const Case& c : {Case{0.0, 1}, Case{1.0, 1}, Case{1.0, 0}, Case{2.0, 2}, Case{0.5, 2}})
  {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + ", character " + std::to_string(c.character));
    SixModeLimiterStage stage(1.0, 0.0, c.offset);
    stage.SetSampleRate(kRate);
    stage.SetCharacter(c.character);
    std::vector<double> silence(1000, 0.0);
    RunStage(stage, silence);
    const CharacterCase& k = kCharacters[c.character];
    // A zero offset is floored to 1e-9, i.e. -180 dB, far below the knee, so the expected gain is
    // 1.
    const double levelDb = GainToDb(std::max(c.offset, 1e-9));
    const double expected = std::pow(DbToGain(SoftKneeGainDb(levelDb, 0.0, k.kneeDb, 1.0 - 1.0 / k.ratio)), k.exponent);
    EXPECT_TRUE(Close(stage.GetGain(), expected, 1e-12));
  }
}

TEST(SixModeLimiterStage, ProcessMatchesTheFeedbackLoopWrittenOut)
{
  struct Case
  {
    double drive, thresholdDb, offset;
    int attackMode, releaseMode, character;
  };
  // The second case uses release mode 4 and so runs the dual path, with a nonzero offset.
  const Case cases[] = {{1.0, 0.0, 0.0, 0, 0, 1}, {4.0, -2.0, 0.3, 3, 4, 2}, {2.0, 3.0, 0.1, 5, 2, 0}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE("drive " + std::to_string(c.drive) + ", release mode " + std::to_string(c.releaseMode));
    ProbeSixMode stage(c.drive, c.thresholdDb, c.offset);
    stage.SetSampleRate(kRate);
    stage.SetReleaseMode(c.releaseMode);
    stage.SetAttackMode(c.attackMode);
    stage.SetCharacter(c.character);
    const bool dual = c.releaseMode == 4;
    const double a = kAttackModes[c.attackMode].a;
    const double attackA = OneOverECoef(kRate, 0.001 * (127.0 * a + 0.3854));
    const double attackB = dual ? OneOverECoef(kRate, 11.0 * a + 0.005576) : 0.0;
    const double releaseParams[] = {0.01, 0.06, 0.13, 0.4};
    const double releaseA = dual ? OneOverECoef(kRate, 2.8) : OneOverECoef(kRate, 0.001 * (564.0 * releaseParams[c.releaseMode] + 84.6));
    const double releaseB = dual ? OneOverECoef(kRate, 6.2) : 0.0;
    const double mix = dual ? kAttackModes[c.attackMode].mix : 0.0;
    const CharacterCase& k = kCharacters[c.character];
    const double threshold = DbToGain(c.thresholdDb + k.offsetDb);

    std::vector<double> input = Sine(kRate / 2, 0.013, 3.0);
    // Every fifth sample is cut to a fifth, so the detector sees a ripple and not a clean sine.
    for (size_t i = 0; i < input.size(); i += 5)
      input[i] *= 0.2;
    const std::vector<double> output = RunStage(stage, input);
    double A = 0.0, B = 0.0, gain = 1.0, smallest = 1.0;
    for (size_t i = 0; i < input.size(); ++i)
    {
      // The gain from the previous frame scales this frame's input before detection, which is the
      // feedback.
      const double u = gain * input[i] * c.drive;
      // u tanh(50 u) is close to |u| once |u| is past about 0.05 and goes smoothly to 0 near zero;
      // anything below the threshold detects as 0.
      const double d = std::max(u * std::tanh(50.0 * u) - threshold, 0.0);
      A = d + (A - d) * (d > A ? attackA : releaseA);
      // When single, both B coefficients are 0, so B just copies d and is never read.
      B = d + (B - d) * (d > B ? attackB : releaseB);
      const double e = (dual ? B + (A - B) * mix : A) + c.offset;
      const double levelDb = GainToDb(std::max(std::abs(e), 1e-9));
      gain = std::pow(DbToGain(SoftKneeGainDb(levelDb, 0.0, k.kneeDb, 1.0 - 1.0 / k.ratio)), k.exponent);
      smallest = std::min(smallest, gain);
      // The output uses the gain just computed from this frame, while detection used the previous
      // frame's gain.
      ASSERT_TRUE(Close(output[i], input[i] * gain, 1e-9)) << "frame " << i;
    }
    EXPECT_TRUE(Close(stage.GetMinGain(), smallest, 1e-9));
    EXPECT_LT(smallest, 1.0) << "the case must reduce";
    EXPECT_NEAR(stage.GetGainReductionDb(), GainToDb(smallest), 1e-9);
  }
}

TEST(SixModeLimiterStage, MinGainMeter)
{
  ProbeSixMode stage;
  EXPECT_EQ(stage.GetMinGain(), 1.0);
  EXPECT_EQ(stage.GetGainReductionDb(), 0.0);
  stage.mMinGain = 0.0;
  // The floor of 1e-9 gives 20 log10(1e-9) = -180 dB.
  EXPECT_NEAR(stage.GetGainReductionDb(), -180.0, 1e-9) << "floored at 1e-9";
  stage.mMinGain = 0.5;
  EXPECT_NEAR(stage.GetGainReductionDb(), GainToDb(0.5), 1e-12);
  stage.ResetMinGain();
  EXPECT_EQ(stage.GetMinGain(), 1.0);
  // The meter holds the smallest gain across blocks until reset.
  stage.SetSampleRate(kRate);
  stage.SetCharacter(2);
  std::vector<double> loud = Sine(4800, 0.01, 3.0);
  RunStage(stage, loud);
  const double afterLoud = stage.GetMinGain();
  EXPECT_LT(afterLoud, 1.0);
  std::vector<double> quiet(4800, 0.0);
  RunStage(stage, quiet);
  // Silence lets the gain recover but leaves the held minimum where the loud block put it.
  EXPECT_EQ(stage.GetMinGain(), afterLoud);
  EXPECT_GT(stage.GetGain(), afterLoud);
}

// Where a steady sine settles with the default construction and each
// character (the figures are reported; only the gain's bound is asserted).
TEST(SixModeLimiterStage, MeasuresSteadyStateLevels)
{
  for (int character = 0; character < 3; ++character)
  {
    for (double inputDb : {-6.0, 0.0, 6.0, 12.0})
    {
      // The stage is built with default arguments, so only the presets set here differ from
      // construction.
      SixModeLimiterStage stage;
      stage.SetSampleRate(kRate);
      stage.SetCharacter(character);
      stage.SetAttackMode(1);
      stage.SetReleaseMode(1);
      std::vector<double> samples = RunStage(stage, Sine(kRate, 1000.0 / kRate, DbToGain(inputDb)));
      EXPECT_LE(stage.GetGain(), 1.0);
      double peak = 0.0;
      // The peak is taken over the last kRate / 10 frames (0.1 s), after the envelope has settled.
      for (size_t i = samples.size() - kRate / 10; i < samples.size(); ++i)
        peak = std::max(peak, std::abs(samples[i]));
      std::printf("[ measured ] six-mode character %d: sine %+5.1f dBFS -> settled peak %+7.2f dBFS\n", character,
                  inputDb, GainToDb(peak));
    }
  }
}
