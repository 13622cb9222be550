/*
 * Checks FiveModeLimiterStage against a table of per-mode voicings and against a plainly written
 * copy of its feedback loop. Probe access lets the tests read the drive, exponent, gain computer
 * and both envelope stages' coefficients after each setter. This shows which setters recompute
 * what when mode 4 is entered or left. The last test only reports the settled output levels of a
 * sine at four inputs, asserting just that the gain never rises above unity.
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
// Expected settings for one mode; kVoicings is indexed by mode number.
struct Voicing
{
  double driveDb;
  int exponent;
  double thresholdDb;
  double kneeDb;
};
// SoftKneeGainDb takes these thresholds as given; for negative input the gain-law test mirrors
// each one to -t.
const Voicing kVoicings[] = {{25.0, 6, 0.0354813389233599, 8.7},
                             {22.5, 10, 0.05011872336273021, 5.2},
                             {20.8, 25, 0.056234132519038124, 3.0},
                             {19.0, 50, 0.0630957344480228, 0.7},
                             {25.0, 25, 0.04786300923226673, 0.7}};

// The stage written out plainly from its description, for comparison.
struct ReferenceStage
{
  Voicing v;
  double inputGain = 1.0, outputGain = 1.0;
  // Follower coefficients, set by the caller from OneOverECoef. A coefficient of 0 makes a
  // follower jump straight to its input.
  double attackA = 0.0, attackB = 0.0, releaseA = 0.0, releaseB = 0.0;
  // gain starts at unity and keeps the last computed value, which the next sample's detector
  // reads.
  double a = 0.0, b = 0.0, gain = 1.0;

  double Process(double sample)
  {
    const double x = sample * inputGain;
    // Detection sees the input after the previous sample's gain and the voicing's drive, which
    // closes the feedback loop.
    const double d = std::abs(x * gain * DbToGain(v.driveDb));
    // One-pole step that uses the attack coefficient when the level rises and the release
    // coefficient when it falls.
    a = d + (a - d) * (d > a ? attackA : releaseA);
    b = d + (b - d) * (d > b ? attackB : releaseB);
    const double e = 0.5 * (a + b);
    // The floor at 1e-9, which is -180 dB, keeps silence from reaching log10(0).
    const double levelDb = GainToDb(std::max(e, 1e-9));
    // The curve's dB value becomes a linear gain raised to the voicing's exponent: -1 dB with
    // exponent 6 gives -6 dB. The new gain already applies to this sample's output.
    gain = std::pow(DbToGain(SoftKneeGainDb(levelDb, v.thresholdDb, v.kneeDb, 0.95)), v.exponent);
    return x * gain * outputGain;
  }
};
}  // namespace

TEST(FiveModeLimiterStage, VoicingsSetDriveExponentAndGainLaw)
{
  for (int mode = 0; mode < 5; ++mode)
  {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const Voicing& v = kVoicings[mode];
    ProbeFiveMode stage;
    stage.SetMode(mode);
    EXPECT_EQ(stage.mMode, mode);
    EXPECT_TRUE(Close(stage.mDrive, DbToGain(v.driveDb), 1e-13));
    EXPECT_EQ(stage.mGainExponent, v.exponent);
    // Ratio 20 (slope 0.95), threshold +t for values >= 0 and -t below.
    for (double levelDb = -20.0; levelDb <= 20.0; levelDb += 0.05)
    {
      const double x = DbToGain(levelDb);
      // Every 0.05 dB step is checked to 1e-9 dB for both polarities, and the negative one uses
      // the mirrored threshold.
      ASSERT_NEAR(GainToDb(stage.mGainComputer.ComputeGain(x)), SoftKneeGainDb(levelDb, v.thresholdDb, v.kneeDb, 0.95),
                  1e-9)
          << levelDb << " dB";
      ASSERT_NEAR(GainToDb(stage.mGainComputer.ComputeGain(-x)),
                  SoftKneeGainDb(levelDb, -v.thresholdDb, v.kneeDb, 0.95), 1e-9)
          << -levelDb << " dB";
    }
  }
}

TEST(FiveModeLimiterStage, ModeOutOfRangeIsStoredAndChangesNothingElse)
{
  ProbeFiveMode stage;
  stage.SetSampleRate(48000);
  stage.SetMode(2);
  stage.SetAttack(0.5);
  stage.SetRelease(0.25);
  for (int mode : {7, -1, 5})
  {
    SCOPED_TRACE("mode " + std::to_string(mode));
    // Copied afresh each round after the earlier rounds' processing, so both start from identical
    // state and must give bit-equal output.
    ProbeFiveMode changed = stage;
    changed.SetMode(mode);
    EXPECT_EQ(changed.mMode, mode);
    EXPECT_EQ(changed.mDrive, stage.mDrive);
    EXPECT_EQ(changed.mGainExponent, stage.mGainExponent);
    EXPECT_EQ(changed.mStageA.mReleaseCoef, stage.mStageA.mReleaseCoef);
    std::vector<double> a = Noise(3000, 0.5, 31), b = a;
    stage.Process(a.data(), static_cast<int>(a.size()));
    changed.Process(b.data(), static_cast<int>(b.size()));
    EXPECT_EQ(a, b);
  }
}

TEST(FiveModeLimiterStage, AttackAndReleaseCoefficients)
{
  for (int rate : {44100, 48000, 96000})
  {
    for (int mode : {0, 3, 4})
    {
      for (double a : {0.0, 0.3, 1.0})
      {
        // Release is set to 0.7 of the attack value.
        const double r = 0.7 * a;
        SCOPED_TRACE("rate " + std::to_string(rate) + ", mode " + std::to_string(mode) + ", a " + std::to_string(a));
        ProbeFiveMode stage;
        stage.SetSampleRate(rate);
        stage.SetMode(mode);
        stage.SetAttack(a);
        stage.SetRelease(r);
        // Release spans 1100 to 5500 ms, and mode 4 halves only the applied value. An r of 0.7
        // stores 4180 ms but the coefficients use 2090 ms. Attack A spans 0.2 to 0.8 ms.
        const double releaseMs = (4400.0 * r + 1100.0) * (mode == 4 ? 0.5 : 1.0);
        EXPECT_EQ(stage.mReleaseMs, 4400.0 * r + 1100.0);
        EXPECT_TRUE(Close(stage.mStageA.mAttackCoef, OneOverECoef(rate, 0.001 * (0.6 * a + 0.2)), 1e-13));
        EXPECT_TRUE(Close(stage.mStageB.mAttackCoef, OneOverECoef(rate, mode == 4 ? 0.1 : 0.044), 1e-13));
        EXPECT_TRUE(Close(stage.mStageA.mReleaseCoef, OneOverECoef(rate, 0.001 * releaseMs), 1e-13));
        EXPECT_TRUE(Close(stage.mStageB.mReleaseCoef, OneOverECoef(rate, 0.001 * releaseMs), 1e-13));
      }
    }
  }
}

TEST(FiveModeLimiterStage, ModeChangesRecomputeOnlyModeFoursReleases)
{
  const int rate = 48000;
  ProbeFiveMode stage;
  stage.SetSampleRate(rate);
  stage.SetMode(1);
  stage.SetAttack(0.2);
  stage.SetRelease(0.5);  // 3300 ms
  // The coefficients for 3300 ms and for its half, 1650 ms.
  const double full = OneOverECoef(rate, 3.3), half = OneOverECoef(rate, 1.65);
  EXPECT_TRUE(Close(stage.mStageA.mReleaseCoef, full, 1e-13));
  stage.SetMode(4);
  // Entering mode 4 recomputes both releases at once. Stage B's attack keeps its 44 ms value until
  // SetAttack runs again.
  EXPECT_TRUE(Close(stage.mStageA.mReleaseCoef, half, 1e-13));
  EXPECT_TRUE(Close(stage.mStageB.mReleaseCoef, half, 1e-13));
  EXPECT_TRUE(Close(stage.mStageB.mAttackCoef, OneOverECoef(rate, 0.044), 1e-13)) << "attack follows at SetAttack";
  stage.SetAttack(0.2);
  EXPECT_TRUE(Close(stage.mStageB.mAttackCoef, OneOverECoef(rate, 0.1), 1e-13));
  // Leaving mode 4 keeps its coefficients until the next setters.
  stage.SetMode(0);
  EXPECT_TRUE(Close(stage.mStageA.mReleaseCoef, half, 1e-13));
  EXPECT_TRUE(Close(stage.mStageB.mAttackCoef, OneOverECoef(rate, 0.1), 1e-13));
  stage.SetRelease(0.5);
  stage.SetAttack(0.2);
  EXPECT_TRUE(Close(stage.mStageA.mReleaseCoef, full, 1e-13));
  EXPECT_TRUE(Close(stage.mStageB.mAttackCoef, OneOverECoef(rate, 0.044), 1e-13));
  // SetSampleRate changes only the rate copies.
  stage.SetSampleRate(96000);
  EXPECT_TRUE(Close(stage.mStageA.mReleaseCoef, full, 1e-13));
  EXPECT_EQ(stage.mStageB.mEnvelopeRate, 96000);
}

TEST(FiveModeLimiterStage, ProcessMatchesTheFeedbackLoopWrittenOut)
{
  const int rate = 48000;
  for (int mode = 0; mode < 5; ++mode)
  {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ProbeFiveMode stage;
    stage.SetSampleRate(rate);
    stage.SetMode(mode);
    stage.SetAttack(0.4);
    stage.SetRelease(0.1);
    stage.SetInputGain(1.5);
    stage.SetOutputGain(0.8);
    ReferenceStage ref{kVoicings[mode]};
    ref.inputGain = 1.5;
    ref.outputGain = 0.8;
    ref.attackA = OneOverECoef(rate, 0.001 * (0.6 * 0.4 + 0.2));
    ref.attackB = OneOverECoef(rate, mode == 4 ? 0.1 : 0.044);
    ref.releaseA = ref.releaseB = OneOverECoef(rate, 0.001 * (4400.0 * 0.1 + 1100.0) * (mode == 4 ? 0.5 : 1.0));

    // 12000 frames at 50 samples per cycle. Every seventh sample is flipped and scaled by 0.3, so
    // both polarities and sudden drops reach the detector.
    std::vector<double> samples = Sine(rate / 4, 0.02, 1.0);
    for (size_t i = 0; i < samples.size(); i += 7)
      samples[i] *= -0.3;
    const std::vector<double> input = samples;
    // Fixed 500-frame blocks, the last one clamped. The reference then runs sample by sample over
    // the saved input.
    for (size_t start = 0; start < samples.size(); start += 500)
      stage.Process(samples.data() + start, static_cast<int>(std::min<size_t>(500, samples.size() - start)));
    for (size_t i = 0; i < input.size(); ++i)
      ASSERT_TRUE(Close(samples[i], ref.Process(input[i]), 1e-9)) << "frame " << i;
    // The stage's final gain must match the reference's last feedback gain.
    EXPECT_TRUE(Close(stage.GetGain(), ref.gain, 1e-9));
  }
}

TEST(FiveModeLimiterStage, FreshStagePassesTheSignal)
{
  FiveModeLimiterStage stage;
  stage.SetSampleRate(48000);
  // No voicing yet: drive 1, exponent 1, fresh gain computer (knee from -3 dB).
  std::vector<double> samples = Sine(1000, 0.01, 0.5);
  const std::vector<double> input = samples;
  stage.Process(samples.data(), static_cast<int>(samples.size()));
  // A 0.5 peak sits about 6 dB down, below the fresh knee, so every sample passes bit-exact and
  // the gain stays exactly 1.
  EXPECT_EQ(samples, input);
  EXPECT_EQ(stage.GetGain(), 1.0);
  // A zero-frame call must leave the buffer untouched.
  stage.Process(samples.data(), 0);
  EXPECT_EQ(samples, input);
}

// Steady level through each voicing: a 1 kHz sine at 0 dBFS, and where the
// output settles. Only the gain's bound is asserted; the figures are reported.
TEST(FiveModeLimiterStage, MeasuresSteadyStateLevels)
{
  const int rate = 48000;
  for (int mode = 0; mode < 5; ++mode)
  {
    for (double inputDb : {-20.0, -6.0, 0.0, 6.0})
    {
      FiveModeLimiterStage stage;
      stage.SetSampleRate(rate);
      stage.SetMode(mode);
      stage.SetAttack(0.1);
      stage.SetRelease(0.0);
      // Two seconds at 1 kHz in 256-frame blocks; 96000 frames divide into exactly 375 blocks.
      std::vector<double> samples = Sine(2 * rate, 1000.0 / rate, DbToGain(inputDb));
      double smallestGain = 1.0;
      for (size_t start = 0; start < samples.size(); start += 256)
      {
        stage.Process(samples.data() + start, 256);
        smallestGain = std::min(smallestGain, stage.GetGain());
        ASSERT_LE(stage.GetGain(), 1.0);
      }
      double peak = 0.0;
      // The peak is taken over the last tenth of a second, 4800 frames, as the settled level.
      for (size_t i = samples.size() - rate / 10; i < samples.size(); ++i)
        peak = std::max(peak, std::abs(samples[i]));
      std::printf("[ measured ] five-mode %d: sine %+5.1f dBFS -> settled peak %+7.2f dBFS\n", mode, inputDb,
                  GainToDb(peak));
    }
  }
}
