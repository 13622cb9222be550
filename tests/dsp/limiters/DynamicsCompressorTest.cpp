/*
 * Exercises a dynamics compressor, mostly through ProbeCompressor, whose internal fields the tests
 * read and sometimes set. Its four constructor values are the shortest and longest attack and
 * release times in ms that the automatic modes work between. Process takes an array of channel
 * pointers and a frame count and rewrites the samples in place: a detector follows the mean of the
 * channels or a sidechain, ComputeGain turns that level into one gain through the soft-knee law,
 * and the gain scales every channel. Rate, channels and law are set before the first Process, and
 * the last two tests print measurements instead of asserting them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "dsp/limiters/DynamicsTestSupport.h"

using namespace dynamics_test;

namespace
{
constexpr int kRate = 48000;
// Turns dB into natural-log units of amplitude: 20 dB becomes ln 10, -6 dB about -0.6908.
constexpr double kLn10Over20 = 0.11512925464970229;  // ln(10) / 20

// A compressor with a detector that follows its input at once, so that
// ComputeGain shows the static law (the detector's coefficients are 0 until
// the first Process).
ProbeCompressor StaticCompressor(double ratio, double thresholdDb, double kneeDb, double makeupDb)
{
  ProbeCompressor compressor(1.0, 50.0, 10.0, 500.0);
  compressor.SetSampleRate(kRate);
  compressor.SetChannels(1);
  compressor.SetRatio(ratio);
  compressor.SetThreshold(thresholdDb);
  compressor.SetKnee(kneeDb);
  compressor.SetMakeup(makeupDb);
  return compressor;
}

// Feeds the channels to Process in blocks of blockFrames, moving every channel pointer to the
// block start each time. The last block is shorter when the length doesn't divide evenly: 2000
// frames in blocks of 512 give 512, 512, 512 and 464. Every channel must be as long as
// channels[0], and samples are overwritten in place.
void ProcessChannels(DynamicsCompressor& compressor, std::vector<std::vector<double>>& channels, int blockFrames)
{
  std::vector<double*> pointers(channels.size());
  const size_t frames = channels[0].size();
  for (size_t start = 0; start < frames; start += static_cast<size_t>(blockFrames))
  {
    for (size_t c = 0; c < channels.size(); ++c)
      pointers[c] = channels[c].data() + start;
    compressor.Process(pointers.data(), static_cast<int>(std::min<size_t>(blockFrames, frames - start)));
  }
}
}  // namespace

TEST(DynamicsCompressor, SettersConvertToLogUnits)
{
  ProbeCompressor compressor(1.0, 50.0, 10.0, 500.0);
  for (double dB : {-40.0, -6.0, 0.0, 3.0, 12.0})
  {
    SCOPED_TRACE(std::to_string(dB) + " dB");
    compressor.SetThreshold(dB);
    compressor.SetKnee(dB);
    compressor.SetMakeup(dB);
    // One dB value goes to threshold, knee and makeup alike; each is stored in natural-log units,
    // e.g. -6 dB as about -0.6908.
    EXPECT_NEAR(compressor.mThresholdLog, dB * kLn10Over20, 1e-13);
    EXPECT_NEAR(compressor.mKneeLog, dB * kLn10Over20, 1e-13);
    EXPECT_NEAR(compressor.mMakeupLog, dB * kLn10Over20, 1e-13);
  }
  struct RatioCase
  {
    double ratio, slope;
  };
  // SetRatio stores slope (1 - ratio) / 19: ratio 1 gives 0, no compression; 20 gives -1,
  // cancelling the whole overshoot; 10 gives -9/19.
  for (const RatioCase& c : {RatioCase{1.0, 0.0}, RatioCase{20.0, -1.0}, RatioCase{2.0, -1.0 / 19.0},
                             RatioCase{10.0, -9.0 / 19.0}})
  {
    compressor.SetRatio(c.ratio);
    EXPECT_NEAR(compressor.mSlope, c.slope, 1e-15) << "ratio " << c.ratio;
  }
}

// The manual law: overshoot o = ln(level) - threshold (log units), knee W;
// y = o above W/2, (W/2 + o)^2 / (2W) inside, 0 below; gain ln = slope x y + makeup.
TEST(DynamicsCompressor, StaticCurveMatchesTheSoftKneeLaw)
{
  struct Case
  {
    double ratio, thresholdDb, kneeDb, makeupDb;
  };
  const Case cases[] = {{20.0, 0.0, 0.0, 0.0},  {20.0, -20.0, 6.0, 0.0}, {10.0, -12.0, 12.0, 3.0},
                        {2.0, -30.0, 0.0, -2.0}, {1.0, -20.0, 6.0, 0.0},  {5.0, 6.0, 20.0, 0.0}};
  for (const Case& c : cases)
  {
    ProbeCompressor compressor = StaticCompressor(c.ratio, c.thresholdDb, c.kneeDb, c.makeupDb);
    // With ratio 10 this is -9/19: each dB over the threshold takes 9/19 dB off, leaving 10/19 dB
    // at the output.
    const double slopeDbPerDb = (1.0 - c.ratio) / 19.0;  // negative: dB of gain per dB of overshoot
    // 80 dB in steps of 1/8 dB, 641 levels per case; 0.125 is exact in binary, so the running sum
    // reaches 20.0 exactly.
    for (double levelDb = -60.0; levelDb <= 20.0; levelDb += 0.125)
    {
      SCOPED_TRACE("ratio " + std::to_string(c.ratio) + ", threshold " + std::to_string(c.thresholdDb) +
                   " dB, knee " + std::to_string(c.kneeDb) + " dB, level " + std::to_string(levelDb) + " dB");
      // The knee's shape is the same in dB as in log units; SoftKneeGainDb with
      // slope 1 is minus the overshoot function y in dB.
      const double expectedDb = -slopeDbPerDb * SoftKneeGainDb(levelDb, c.thresholdDb, c.kneeDb, 1.0) + c.makeupDb;
      // ASSERT ends the case at the first mismatch instead of reporting hundreds of neighbouring
      // levels.
      ASSERT_NEAR(GainToDb(compressor.ComputeGain(DbToGain(levelDb))), expectedDb, 1e-9);
    }
  }
  // Published points: ratio 1 gives exactly 1; ratio 20 with no knee takes 6 dB
  // off a level 6 dB over the threshold.
  ProbeCompressor unity = StaticCompressor(1.0, -20.0, 6.0, 0.0);
  for (double level : {0.001, 0.1, 1.0, 10.0})
    EXPECT_EQ(unity.ComputeGain(level), 1.0);
  ProbeCompressor limiting = StaticCompressor(20.0, -10.0, 0.0, 0.0);
  // -4 dB is 6 dB over a -10 dB threshold; slope -1 removes all 6, so the output sits at the
  // threshold.
  EXPECT_NEAR(GainToDb(limiting.ComputeGain(DbToGain(-4.0))), -6.0, 1e-9);
  // Exactly half a knee above the threshold the knee is left: y = overshoot.
  ProbeCompressor edge = StaticCompressor(20.0, 0.0, 6.0, 0.0);
  // w is 6 dB in log units, about 0.6908; the level e^(w / 2) is w / 2 over a 0 dB threshold,
  // where y = w / 2 and, at slope -1, ln gain = -w / 2.
  const double w = std::log(DbToGain(6.0));
  EXPECT_NEAR(std::log(edge.ComputeGain(std::exp(w / 2.0))), -w / 2.0, 1e-12);
}

// The gain smoother's coefficients are exp(-1 / (rate x ms x 0.001)) in that
// order: at 48 kHz and 0.1 ms the other order rounds to another coefficient.
// The rate is truncated; NaN and rates past the integer range stay defined.
TEST(DynamicsCompressor, SmootherCoefficientsAndRateTruncation)
{
  ProbeCompressor compressor(1.0, 50.0, 10.0, 500.0);
  compressor.SetSampleRate(48000.9);
  compressor.SetAttack(0.1);
  compressor.SetRelease(0.1);
  // 48000.9 is truncated, so the expected coefficient uses 48000: 48000 x 0.1 x 0.001 = 4.8
  // samples, giving exp(-1 / 4.8).
  EXPECT_EQ(compressor.mGainSmoother.mAttackCoef, std::exp(-1.0 / (48000.0 * 0.1 * 0.001)));
  EXPECT_EQ(compressor.mGainSmoother.mReleaseCoef, std::exp(-1.0 / (48000.0 * 0.1 * 0.001)));

  // NaN becomes 0 and out-of-range rates saturate at the int32 limits, in the detector and the
  // gain smoother alike.
  const std::pair<double, int32_t> rates[] = {{NAN, 0}, {1e20, INT32_MAX}, {-1e20, INT32_MIN}};
  for (const auto& [rate, expected] : rates)
  {
    SCOPED_TRACE(rate);
    compressor.SetSampleRate(rate);
    EXPECT_EQ(compressor.mDetector.mEnvelopeRate, expected);
    EXPECT_EQ(compressor.mGainSmoother.mEnvelopeRate, expected);
  }
}

TEST(DynamicsCompressor, DetectorFollowsTheMeanWithItsTimes)
{
  ProbeCompressor compressor(1.0, 50.0, 10.0, 500.0);
  compressor.SetSampleRate(kRate);
  compressor.SetAttack(10.0);
  compressor.SetRelease(80.0);
  compressor.SetChannels(2);
  compressor.SetRatio(1.0);
  // Mean of 0.9 and -0.1 is 0.4: the detector rises as 0.4 (1 - a^n).
  std::vector<std::vector<double>> channels = {std::vector<double>(1000, 0.9), std::vector<double>(1000, -0.1)};
  // Four blocks of 250; with ratio 1 the gain stays 1, so only the detector moves.
  ProcessChannels(compressor, channels, 250);
  const double a = OneOverECoef(kRate, 0.010);
  // The envelope rises from 0 towards the channel mean 0.4 with the 10 ms attack coefficient a,
  // reaching 0.4 (1 - a^1000) after 1000 samples.
  EXPECT_TRUE(Close(compressor.mDetector.mEnvelope, 0.4 * (1.0 - std::pow(a, 1000)), 1e-12));
  // The peak level is the largest envelope value of the last block; while rising that is the
  // block's last sample, so it equals the envelope.
  EXPECT_TRUE(Close(compressor.GetPeakLevel(), 0.4 * (1.0 - std::pow(a, 1000)), 1e-12)) << "last block's largest";
  EXPECT_EQ(channels[0][999], 0.9) << "ratio 1 leaves the signal";
  // Then it falls with the release time.
  const double start = compressor.mDetector.mEnvelope;
  std::vector<std::vector<double>> zeros = {std::vector<double>(500, 0.0), std::vector<double>(500, 0.0)};
  ProcessChannels(compressor, zeros, 500);
  // With zero input the envelope shrinks by the 80 ms release coefficient once per sample, 500
  // times.
  EXPECT_TRUE(Close(compressor.mDetector.mEnvelope, start * std::pow(OneOverECoef(kRate, 0.080), 500), 1e-12));
  // While falling, the largest value in the block is its first sample, one release step below
  // start.
  EXPECT_TRUE(Close(compressor.GetPeakLevel(), start * OneOverECoef(kRate, 0.080), 1e-12));
}

TEST(DynamicsCompressor, ChannelsShareOneGainFromTheirMean)
{
  ProbeCompressor compressor(1.0, 50.0, 10.0, 500.0);
  compressor.SetSampleRate(kRate);
  compressor.SetAttack(1.0);
  compressor.SetRelease(1.0);
  compressor.SetChannels(2);
  compressor.SetRatio(20.0);
  compressor.SetThreshold(-20.0);
  // Opposite channels cancel in the mean: nothing to compress.
  const std::vector<double> sine = Sine(2000, 0.01, 0.9);
  std::vector<double> inverted = sine;
  for (double& s : inverted)
    s = -s;
  std::vector<std::vector<double>> channels = {sine, inverted};
  ProcessChannels(compressor, channels, 512);
  EXPECT_EQ(channels[0], sine);
  EXPECT_EQ(compressor.GetMinGain(), 1.0);
  // The same sine on both: compressed, by the same factor on both.
  channels = {sine, sine};
  // Channel 1 at half of channel 0: the mean is 0.75 of the sine, loud enough to be compressed.
  for (double& s : channels[1])
    s *= 0.5;
  ProcessChannels(compressor, channels, 512);
  EXPECT_LT(compressor.GetMinGain(), 0.5);
  // One gain per frame on both channels keeps channel 1 at half of channel 0 up to rounding.
  for (size_t i = 0; i < sine.size(); ++i)
    ASSERT_NEAR(channels[1][i], 0.5 * channels[0][i], 1e-15) << "frame " << i;
}

TEST(DynamicsCompressor, SidechainSelection)
{
  struct Case
  {
    const char* name;
    bool enabled;
    bool setPointer;
    bool firstChannelSet;
    bool compressed;
  };
  // Only the first case uses the key: enabled, a non-null pointer to the channel-pointer array,
  // and a non-null first channel. In the others the detector reads the block's own quiet samples.
  const Case cases[] = {{"enabled and set", true, true, true, true},
                        {"enabled, pointer null: own channels", true, false, true, false},
                        {"enabled, first channel null: own channels", true, true, false, false},
                        {"set but disabled", false, true, true, false}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ProbeCompressor compressor(1.0, 50.0, 10.0, 500.0);
    compressor.SetSampleRate(kRate);
    compressor.SetAttack(1.0);
    compressor.SetRelease(1.0);
    compressor.SetChannels(1);
    compressor.SetRatio(20.0);
    compressor.SetThreshold(-20.0);
    // A constant 1.0, 0 dB, which is 20 dB over the -20 dB threshold.
    std::vector<double> key(1000, 1.0);
    double* keyPointer = c.firstChannelSet ? key.data() : nullptr;
    // SetSidechain takes the address of an array of channel pointers; here a one-entry array whose
    // entry may itself be null.
    compressor.SetSidechain(c.setPointer ? &keyPointer : nullptr);
    compressor.SetSidechainEnabled(c.enabled);
    EXPECT_EQ(compressor.IsSidechainEnabled(), c.enabled);
    std::vector<double> quiet(1000, 0.01);  // -40 dB: below the threshold
    double* p = quiet.data();
    compressor.Process(&p, 1000);
    if (c.compressed)
    {
      EXPECT_LT(compressor.GetMinGain(), DbToGain(-15.0));
      // Ratio 20 is slope -1, so the key's 20 dB overshoot calls for about -20 dB, and that gain
      // scales the quiet block, not the key.
      EXPECT_LT(quiet[999], 0.01 * DbToGain(-15.0)) << "the gain lands on the block's own channels";
      EXPECT_GT(compressor.mAvgPower, 0.0) << "the sidechain feeds the power trackers";
    }
    else
    {
      EXPECT_EQ(compressor.GetMinGain(), 1.0);
      EXPECT_EQ(quiet[999], 0.01);
      EXPECT_EQ(compressor.mAvgPower, 0.0) << "-40 dB is below the trackers' floor";
    }
  }
}

TEST(DynamicsCompressor, PowerTrackers)
{
  ProbeCompressor compressor(1.0, 50.0, 10.0, 500.0);
  compressor.SetSampleRate(kRate);
  compressor.SetChannels(1);
  compressor.SetRatio(1.0);
  // Powers below 0.001 (about -30 dB) change nothing.
  std::vector<double> quiet = Sine(2000, 0.01, 0.031);
  double* p = quiet.data();
  compressor.Process(&p, 2000);
  EXPECT_EQ(compressor.mAvgPower, 0.0);
  EXPECT_EQ(compressor.mPeakPower, 0.0);
  // A constant power p: average p (1 - 0.99^n), peak never below p.
  std::vector<double> loud(300, -0.5);
  p = loud.data();
  compressor.Process(&p, 300);
  // -0.5 squared is 0.25; the average moves 1 % of the way each sample, so after 300 samples it is
  // 0.25 (1 - 0.99^300), about 0.2378, while the peak holds 0.25 exactly.
  EXPECT_TRUE(Close(compressor.mAvgPower, 0.25 * (1.0 - std::pow(0.99, 300)), 1e-12));
  EXPECT_EQ(compressor.mPeakPower, 0.25);
  // Then a louder sample raises the peak at once, a quieter one lets it decay.
  std::vector<double> step = {1.0, 0.2};
  p = step.data();
  compressor.Process(&p, 2);
  // Power 1.0 sets the peak at once; the next power, 0.04, is below it, so the peak moves 1 %
  // towards it: 1 + (0.04 - 1) x 0.01 = 0.9904.
  EXPECT_TRUE(Close(compressor.mPeakPower, 1.0 + (0.04 - 1.0) * 0.01, 1e-12));
}

TEST(DynamicsCompressor, AutomaticAttackWithHysteresis)
{
  const double attackMin = 2.0, attackMax = 40.0;
  // Automatic attack spans 2 to 40 ms; ratio 1 leaves the signal alone, so only timing state is
  // checked.
  ProbeCompressor compressor(attackMin, attackMax, 20.0, 400.0);
  compressor.SetSampleRate(kRate);
  compressor.SetChannels(1);
  compressor.SetRatio(1.0);
  compressor.SetAutoAttack(true);

  // Quiet so far: the shortest attack, nothing accepted.
  std::vector<double> block(480, 0.0);
  double* p = block.data();
  compressor.Process(&p, 480);
  EXPECT_TRUE(Close(compressor.mDetector.mAttackCoef, OneOverECoef(kRate, 0.001 * attackMin), 1e-12));
  EXPECT_EQ(compressor.mAutoAttackMs, 0.0);

  auto expectedRaw = [&] {
    // The raw attack maps the ratio of average to peak power linearly onto the range: 0 gives 2
    // ms, 1 gives 40 ms.
    return (attackMax - attackMin) * compressor.mAvgPower / compressor.mPeakPower + attackMin;
  };
  // The first loud block's time is always accepted (the accepted time starts at 0).
  block = Sine(480, 0.05, 0.8);
  p = block.data();
  compressor.Process(&p, 480);
  const double first = expectedRaw();
  EXPECT_NEAR(compressor.mAutoAttackRaw, first, 1e-12);
  EXPECT_NEAR(compressor.mAutoAttackMs, first, 1e-12);
  EXPECT_TRUE(Close(compressor.mDetector.mAttackCoef, OneOverECoef(kRate, 0.001 * first), 1e-12));
  EXPECT_EQ(compressor.mAttackSensitivity, 1.0);

  // More of the same: within 10 %, not accepted, and the sensitivity falls by 1 %.
  double sensitivity = 1.0;
  for (int round = 0; round < 5; ++round)
  {
    block = Sine(480, 0.05, 0.8);
    p = block.data();
    compressor.Process(&p, 480);
    const double raw = expectedRaw();
    // A raw time is accepted only when its relative change from the accepted one, times the
    // sensitivity, exceeds 0.1. Each rejected block lowers the sensitivity by 1 %, so after five
    // rounds (0.99^5, about 0.951) a change must pass about 10.5 %.
    ASSERT_LT(std::abs(1.0 - first / raw) * sensitivity, 0.1) << "round " << round;
    sensitivity *= 0.99;
    EXPECT_NEAR(compressor.mAutoAttackMs, first, 1e-12);
    EXPECT_NEAR(compressor.mAttackSensitivity, sensitivity, 1e-15);
  }
  // A change of crest beyond 10 %: accepted.
  block.assign(4800, 0.8);
  p = block.data();
  compressor.Process(&p, 4800);
  const double raw = expectedRaw();
  ASSERT_GT(std::abs(1.0 - first / raw) * sensitivity, 0.1);
  EXPECT_NEAR(compressor.mAutoAttackMs, raw, 1e-12);
}

TEST(DynamicsCompressor, AutomaticReleaseAndItsRatioRule)
{
  const double attackMin = 1.0, attackMax = 5.0, releaseMin = 30.0, releaseMax = 900.0;
  {
    SCOPED_TRACE("quiet: shortest release, cut to a tenth when above ten attacks");
    ProbeCompressor compressor(attackMin, attackMax, releaseMin, releaseMax);
    compressor.SetSampleRate(kRate);
    compressor.SetChannels(1);
    compressor.SetAttack(2.0);  // manual attack 2 ms
    compressor.SetAutoRelease(true);
    // The block stays all zeros through every Process, so each round sees the same quiet input.
    std::vector<double> block(100, 0.0);
    double* p = block.data();
    struct Case
    {
      double attackMs, releaseInForceMs;
    };
    // Release 30 ms against the manual attack: cut only when strictly above ten attacks.
    for (const Case& c : {Case{2.0, 3.0}, Case{2.99, 3.0}, Case{3.0, 30.0}, Case{5.0, 30.0}})
    {
      SCOPED_TRACE("attack " + std::to_string(c.attackMs) + " ms");
      // Auto release with no signal is 30 ms. Attack 2 ms makes that 15 attacks, cut to 3 ms; 2.99
      // ms gives 10.03, also cut; 3 ms gives exactly 10 and keeps 30 ms.
      compressor.SetAttack(c.attackMs);
      compressor.Process(&p, 100);
      EXPECT_TRUE(Close(compressor.mDetector.mReleaseCoef, OneOverECoef(kRate, 0.001 * c.releaseInForceMs), 1e-12));
    }
  }
  {
    SCOPED_TRACE("loud: crest-dependent release less the raw attack");
    ProbeCompressor compressor(attackMin, attackMax, releaseMin, releaseMax);
    compressor.SetSampleRate(kRate);
    compressor.SetChannels(1);
    compressor.SetAutoAttack(true);
    compressor.SetAutoRelease(true);
    std::vector<double> block = Sine(960, 0.01, 0.9);
    double* p = block.data();
    compressor.Process(&p, 960);
    const double crest = compressor.mAvgPower / compressor.mPeakPower;
    const double attack = (attackMax - attackMin) * crest + attackMin;
    // Release uses the same crest mapping over 30 .. 900 ms, less the raw attack, and never below
    // 30 ms.
    const double release = std::max((releaseMax - releaseMin) * crest + releaseMin - attack, releaseMin);
    EXPECT_NEAR(compressor.mAutoReleaseMs, release, 1e-9);
    // The release in force is a tenth of the automatic release when that exceeds ten attacks,
    // which the next line confirms this input does.
    const double inForce = release / attack > 10.0 ? 0.1 * release : release;
    EXPECT_TRUE(release / attack > 10.0) << "this case exercises the cut";
    EXPECT_TRUE(Close(compressor.mDetector.mReleaseCoef, OneOverECoef(kRate, 0.001 * inForce), 1e-12));
    EXPECT_EQ(compressor.mReleaseSensitivity, 1.0);
  }
  {
    SCOPED_TRACE("manual release: no ratio rule");
    ProbeCompressor compressor(attackMin, attackMax, releaseMin, releaseMax);
    compressor.SetSampleRate(kRate);
    compressor.SetChannels(1);
    compressor.SetAttack(1.0);
    // 500 ms against a 1 ms attack is 500 attacks, yet the release stays at 500 ms: the cut
    // applies only to the automatic release.
    compressor.SetRelease(500.0);
    std::vector<double> block(100, 0.0);
    double* p = block.data();
    compressor.Process(&p, 100);
    EXPECT_TRUE(Close(compressor.mDetector.mReleaseCoef, OneOverECoef(kRate, 0.5), 1e-12));
  }
}

TEST(DynamicsCompressor, AutomaticThresholdKneeAndMakeup)
{
  {
    SCOPED_TRACE("threshold before any loud sample stays finite");
    ProbeCompressor compressor(1.0, 50.0, 10.0, 500.0);
    compressor.SetSampleRate(kRate);
    compressor.SetChannels(1);
    compressor.SetRatio(20.0);
    compressor.SetAutoThreshold(true);
    std::vector<double> block = Sine(1000, 0.01, 0.02);
    double* p = block.data();
    compressor.Process(&p, 1000);
    // mCrestMin keeps its starting 1000, a threshold of ln 1000 that no level of this block comes
    // near, so the gain stays 1.
    EXPECT_EQ(compressor.mCrestMin, 1000.0);
    EXPECT_EQ(compressor.GetMinGain(), 1.0);
    EXPECT_TRUE(std::isfinite(block[999]));
  }
  {
    SCOPED_TRACE("threshold from the smallest crest");
    ProbeCompressor compressor(1.0, 50.0, 10.0, 500.0);
    compressor.SetSampleRate(kRate);
    compressor.SetChannels(1);
    compressor.SetRatio(20.0);
    compressor.SetAutoThreshold(true);
    std::vector<double> block = Sine(1000, 0.01, 0.9);
    double* p = block.data();
    compressor.Process(&p, 1000);
    // The smallest crest so far is a tenth of average over peak power.
    EXPECT_NEAR(compressor.mCrestMin, 0.1 * compressor.mAvgPower / compressor.mPeakPower, 1e-15);
    // The law at a level L (detector following at once, coefficients of this block).
    const double threshold = std::log(compressor.mCrestMin);
    // Zero coefficients make the detector follow its input at once, so ComputeGain shows the
    // static law with the automatic threshold.
    compressor.mDetector.mAttackCoef = compressor.mDetector.mReleaseCoef = 0.0;
    const double level = 0.7;
    // Ratio 20 is slope -1, so the gain is exp(threshold - ln L) = mCrestMin / 0.7.
    const double expected = std::exp(-(std::log(level) - threshold));  // slope -1, no knee
    EXPECT_NEAR(compressor.ComputeGain(level), expected, 1e-12);
  }
  {
    SCOPED_TRACE("adaptive knee with infinite ratio and automatic makeup");
    ProbeCompressor compressor(1.0, 50.0, 10.0, 500.0);
    compressor.SetSampleRate(kRate);
    compressor.SetAttack(5.0);
    compressor.SetRelease(50.0);
    compressor.SetChannels(1);
    compressor.SetThreshold(-12.0);
    compressor.SetAutoKnee(true);
    compressor.SetAutoMakeup(true);
    // A -12 dB threshold is about -1.3816 in log units, and h is half of it, about -0.6908; the
    // loop recomputes knee width, overshoot law and smoothing step by step.
    const double T = -12.0 * kLn10Over20;
    const double h = 0.5 * T;
    const double ga = OneOverECoef(kRate, 0.005), gr = OneOverECoef(kRate, 0.050);
    double smoothed = 0.0;
    for (double levelDb : {-30.0, -14.0, -12.0, -9.0, 0.0, -20.0, -12.5})
    {
      SCOPED_TRACE("level " + std::to_string(levelDb) + " dB");
      const double over = levelDb * kLn10Over20 - T;
      // Knee width is -(smoothed + h) clamped at 0: about 0.6908 before any smoothing, narrowing
      // as smoothed grows.
      const double w = std::max(0.0, -(smoothed + h));
      double y = 0.0;
      if (over >= w / 2.0)
        y = over;
      else if (over > -w / 2.0)
        y = (w / 2.0 + over) * (w / 2.0 + over) / (2.0 * w);
      const double d = std::abs(-y - h);
      // smoothed moves towards d with the attack coefficient when d is larger and the release
      // coefficient otherwise; each ComputeGain call advances this state, so the levels must run
      // in this order.
      smoothed = d + (smoothed - d) * (d > smoothed ? ga : gr);
      // First level, -30 dB: overshoot about -2.072, below -w / 2, so y = 0 and d = 0.6908; the
      // gain is exp(0.6908 - smoothed), a boost above unity while smoothed is still small.
      const double expected = std::exp(-y - (h + smoothed));
      EXPECT_TRUE(Close(compressor.ComputeGain(DbToGain(levelDb)), expected, 1e-12));
      EXPECT_TRUE(Close(compressor.mSmoothedGain, smoothed, 1e-12));
    }
  }
}

TEST(DynamicsCompressor, NoChannelsLeavesTheBuffersAlone)
{
  // With 0 or -1 channels, Process leaves the buffer as it was and reports no gain reduction and
  // no level.
  for (int channels : {0, -1})
  {
    SCOPED_TRACE("channels " + std::to_string(channels));
    ProbeCompressor compressor(1.0, 50.0, 10.0, 500.0);
    compressor.SetSampleRate(kRate);
    compressor.SetChannels(channels);
    compressor.SetRatio(20.0);
    compressor.SetThreshold(-30.0);
    std::vector<double> block = Sine(500, 0.01, 0.9);
    const std::vector<double> input = block;
    double* p = block.data();
    compressor.Process(&p, 500);
    EXPECT_EQ(block, input);
    EXPECT_EQ(compressor.GetMinGain(), 1.0);
    EXPECT_EQ(compressor.GetPeakLevel(), 0.0);
  }
}

TEST(DynamicsCompressor, EmptyBlockResetsThePeakLevel)
{
  ProbeCompressor compressor(1.0, 50.0, 10.0, 500.0);
  compressor.SetSampleRate(kRate);
  compressor.SetAttack(1.0);
  compressor.SetChannels(1);
  compressor.SetRatio(20.0);
  compressor.SetThreshold(-30.0);
  std::vector<double> block = Sine(500, 0.01, 0.9);
  double* p = block.data();
  compressor.Process(&p, 500);
  EXPECT_GT(compressor.GetPeakLevel(), 0.1);
  EXPECT_LT(compressor.GetMinGain(), 1.0);
  // An empty block still resets the per-block readings: peak level to 0, minimum gain to 1.
  compressor.Process(&p, 0);
  EXPECT_EQ(compressor.GetPeakLevel(), 0.0);
  EXPECT_EQ(compressor.GetMinGain(), 1.0);
}

TEST(DynamicsCompressor, CopiesAreIndependent)
{
  ProbeCompressor original(1.0, 50.0, 10.0, 500.0);
  original.SetSampleRate(kRate);
  original.SetAttack(3.0);
  original.SetRelease(60.0);
  original.SetChannels(1);
  original.SetRatio(12.0);
  original.SetThreshold(-18.0);
  original.SetAutoAttack(true);
  original.SetAutoRelease(true);
  std::vector<double> warmUp = Noise(3000, 0.3, 51);
  double* p = warmUp.data();
  original.Process(&p, 3000);
  // The copy first diverges on louder noise, then assignment from the original must overwrite all
  // of that state; equal output on the same input shows both then hold the same state and run
  // independently.
  ProbeCompressor copy = original;
  std::vector<double> other = Noise(3000, 0.9, 52);
  p = other.data();
  copy.Process(&p, 3000);
  copy = original;
  const std::vector<double> next = Noise(3000, 0.3, 53);
  std::vector<double> a = next, b = next;
  p = a.data();
  original.Process(&p, 3000);
  p = b.data();
  copy.Process(&p, 3000);
  EXPECT_EQ(a, b);
}

// The ratio parameter against the conventional ratio it gives above the knee.
TEST(DynamicsCompressor, MeasuresTheRatioMapping)
{
  for (double ratio : {1.0, 2.0, 4.0, 10.0, 19.0, 20.0})
  {
    ProbeCompressor compressor = StaticCompressor(ratio, -20.0, 0.0, 0.0);
    // Both levels lie over the -20 dB threshold with no knee, so the output slope is 1 + (1 -
    // ratio) / 19 = (20 - ratio) / 19. Ratio 10 gives 10/19, a conventional 1.9:1; ratio 20 gives
    // 0, infinite.
    const double out0 = -10.0 + GainToDb(compressor.ComputeGain(DbToGain(-10.0)));
    const double out1 = 0.0 + GainToDb(compressor.ComputeGain(DbToGain(0.0)));
    const double outputSlope = (out1 - out0) / 10.0;
    EXPECT_NEAR(outputSlope, (20.0 - ratio) / 19.0, 1e-9);
    std::printf("[ measured ] compressor SetRatio(%4.1f): output slope %.4f dB/dB, conventional ratio %s\n", ratio,
                outputSlope, outputSlope > 1e-9 ? std::to_string(1.0 / outputSlope).c_str() : "infinite");
  }
}

// With the automatic threshold at ln of a tenth of the smallest crest and the
// automatic makeup adding back half of it, quiet passages can be raised well
// above unity. The figures are reported; only finiteness is asserted.
TEST(DynamicsCompressor, MeasuresAutomaticMakeup)
{
  for (double peakDb : {-20.0, 0.0})
  {
    // The plain DynamicsCompressor with every automatic mode on; nothing internal is read.
    DynamicsCompressor compressor(0.5, 60.0, 5.0, 800.0);
    compressor.SetSampleRate(kRate);
    compressor.SetAttack(5.0);
    compressor.SetRelease(120.0);
    compressor.SetChannels(1);
    compressor.SetAutoAttack(true);
    compressor.SetAutoRelease(true);
    compressor.SetAutoKnee(true);
    compressor.SetAutoMakeup(true);
    compressor.SetAutoThreshold(true);
    const std::vector<double> input = Programme(kRate, 3.0, DbToGain(peakDb), false, 61);
    std::vector<double> output = input;
    // Blocks of 512 frames, the last one shorter, processed in place on the copy.
    for (size_t start = 0; start < output.size(); start += 512)
    {
      double* p = output.data() + start;
      compressor.Process(&p, static_cast<int>(std::min<size_t>(512, output.size() - start)));
    }
    double largestGain = 0.0, outputPeak = 0.0;
    for (size_t i = 0; i < input.size(); ++i)
    {
      ASSERT_TRUE(std::isfinite(output[i])) << "frame " << i;
      outputPeak = std::max(outputPeak, std::abs(output[i]));
      // Samples under 1e-4 are left out so the ratio of output to input doesn't blow up near zero
      // crossings.
      if (std::abs(input[i]) > 1e-4)
        largestGain = std::max(largestGain, output[i] / input[i]);
    }
    std::printf("[ measured ] compressor, all automatic, programme peak %+.0f dBFS: largest gain %+.1f dB, "
                "output peak %+.1f dBFS\n",
                peakDb, GainToDb(largestGain), GainToDb(outputPeak));
  }
}
