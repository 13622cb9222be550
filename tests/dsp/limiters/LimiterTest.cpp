#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dsp/limiters/AnalogLimiter.h"
#include "dsp/limiters/LimiterTestSupport.h"
#include "dsp/limiters/ThreeStageReleaseLimiter.h"
#include "dsp/limiters/TwoStageReleaseLimiter.h"

using namespace limiter_test;

namespace
{
double AttackCoefficient(double rate) { return SixtyDbCoefficient(rate, 1.0); }
}  // namespace

TEST(Limiter, UnconfiguredLimiterLeavesTheSamplesAlone)
{
  struct Case
  {
    const char* name;
    bool setRate;
    bool setChannels;
    int channels;
  };
  const Case cases[] = {{"new", false, false, 0}, {"rate only", true, false, 0}, {"zero channels", true, true, 0},
                        {"negative channels", true, true, -2}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TransparentLimiter limiter;
    if (c.setRate)
      limiter.SetSampleRate(48000);
    if (c.setChannels)
      limiter.SetChannels(c.channels);
    limiter.SetThreshold(-20.0);
    const std::vector<double> input = Noise(1000, 1.0, 1);
    std::vector<double> samples = input;
    ProcessMono(limiter, samples, 256);
    EXPECT_EQ(samples, input);
    EXPECT_EQ(limiter.GetGainReductionDb(), 0.0);
  }
}

TEST(Limiter, EmptyBlockResetsTheMetersAndFlipsTheOffset)
{
  auto run = [](bool emptyBlockBetween) {
    TransparentLimiter limiter;
    limiter.SetSampleRate(48000);
    limiter.SetChannels(1);
    limiter.SetThreshold(-6.0);
    limiter.SetRelease(1.0);
    std::vector<double> loud = Noise(4800, 1.0, 2);
    double* p = loud.data();
    limiter.Process(&p, static_cast<int>(loud.size()));  // offset -1e-15 in this block
    EXPECT_LT(limiter.GetGainReductionDb(), -1.0);
    EXPECT_GT(limiter.GetInputPeakDb(), 0.0);

    if (emptyBlockBetween)
    {
      limiter.Process(&p, 0);
      EXPECT_EQ(limiter.GetGainReductionDb(), 0.0);
      EXPECT_EQ(limiter.GetInputPeakDb(), -std::numeric_limits<double>::infinity());
      EXPECT_EQ(limiter.GetOutputPeakDb(), -std::numeric_limits<double>::infinity());
    }
    // Silence long enough for the gain to return to exactly 1: what comes out
    // is the offset of the previous frame.
    std::vector<double> silence(48000, 0.0);
    p = silence.data();
    limiter.Process(&p, static_cast<int>(silence.size()));
    return silence.back();
  };
  // The settled gain may sit an ulp away from 1: the sign is what counts.
  EXPECT_NEAR(run(false), 1e-15, 1e-27) << "second block adds +1e-15";
  EXPECT_NEAR(run(true), -1e-15, 1e-27) << "the empty block flipped the sign once more";
}

TEST(Limiter, ImpulseComesOutAfterTheLookaheadAtTheThreshold)
{
  const int rate = 44100;
  ProbeTransparent limiter;
  SetUpLive(limiter, rate, 500.0, 0.0);
  ASSERT_EQ(limiter.GetLookaheadSamples(), 441);

  std::vector<double> samples(3000, 0.0);
  samples[1000] = 2.0;
  double* p = samples.data();

  // Up to the impulse nothing is reduced (the gain settles to exactly 1 from above).
  limiter.Process(&p, 1000);
  EXPECT_EQ(limiter.GetGainReductionDb(), 0.0);
  // The gain starts to fall in the frame the impulse enters, 441 frames before
  // it leaves: one attack step from a ratio of 1 toward 2.
  p = samples.data() + 1000;
  limiter.Process(&p, 1);
  EXPECT_NEAR(limiter.GetGainReductionDb(), -GainToDb(2.0 - AttackCoefficient(rate)), 1e-9);
  p = samples.data() + 1001;
  limiter.Process(&p, 1999);

  for (int i = 0; i < 441; ++i)
    ASSERT_EQ(samples[i], 0.0) << "frame " << i << " comes from the cleared delay line";
  EXPECT_NEAR(samples[1441], 1.0, 1e-12);
  for (size_t i = 0; i < samples.size(); ++i)
  {
    if (i != 1441)
    {
      ASSERT_LT(std::abs(samples[i]), 1e-14) << "frame " << i;
    }
  }
}

TEST(Limiter, FirstLookaheadFramesAreExactZeros)
{
  struct Case
  {
    int rate;
    bool lookahead;
    int frames;
  };
  const Case cases[] = {{44100, true, 441}, {48000, true, 480}, {96000, true, 960}, {192000, true, 1920},
                        {8000, true, 80},   {100, true, 1},     {48000, false, 1}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE("rate " + std::to_string(c.rate) + (c.lookahead ? " look-ahead" : " no look-ahead"));
    TransparentLimiter limiter;
    limiter.SetSampleRate(c.rate);
    limiter.SetChannels(1);
    limiter.SetLookahead(c.lookahead);
    limiter.SetThreshold(-3.0);
    EXPECT_EQ(limiter.GetLookaheadSamples(), c.frames);

    std::vector<double> samples = Noise(static_cast<size_t>(c.frames) * 3, 1.0, 3);
    const std::vector<double> input = samples;
    ProcessMono(limiter, samples, 100);
    for (int i = 0; i < c.frames; ++i)
      ASSERT_EQ(samples[i], 0.0) << "frame " << i;
    EXPECT_NE(samples[c.frames], 0.0);
    // The output follows the input, delayed by the look-ahead.
    for (size_t i = static_cast<size_t>(c.frames); i < samples.size(); ++i)
    {
      const double ratio = samples[i] / (input[i - c.frames] + 1e-300);
      if (std::abs(input[i - c.frames]) > 1e-3)
      {
        ASSERT_TRUE(ratio > 0.0 && ratio < 8.0) << "frame " << i << " ratio " << ratio;
      }
    }
  }
}

// Sample rates that give no whole look-ahead frame fall back to one frame
// instead of a ring of length zero.
TEST(Limiter, LookaheadBelow100HzFallsBackToOneFrame)
{
  for (int rate : {99, 50, 1, 0, -48000})
  {
    SCOPED_TRACE("rate " + std::to_string(rate));
    TransparentLimiter limiter;
    limiter.SetSampleRate(rate);
    limiter.SetChannels(1);
    limiter.SetLookahead(true);
    EXPECT_EQ(limiter.GetLookaheadSamples(), 1);
    std::vector<double> samples = Noise(300, 0.5, 4);
    ProcessMono(limiter, samples, 64);
    for (double s : samples)
      ASSERT_TRUE(std::isfinite(s));
  }
}

TEST(Limiter, ProcessBeforeAnySampleRateIsSafe)
{
  TransparentLimiter limiter;
  limiter.SetChannels(1);
  std::vector<double> samples = Noise(300, 0.1, 5);  // below the 0 dB default threshold
  const std::vector<double> input = samples;
  ProcessMono(limiter, samples, 64);
  // Rate 0: one frame late, coefficients 0 (the envelope follows at once).
  for (size_t i = 1; i < samples.size(); ++i)
    ASSERT_NEAR(samples[i], input[i - 1], 1e-12) << "frame " << i;
}

TEST(Limiter, WithoutLookaheadTheGainComesFromTheNewestPeak)
{
  const int rate = 48000;
  SimpleLimiter limiter;
  limiter.SetSampleRate(rate);
  limiter.SetChannels(1);
  limiter.SetThreshold(0.0);

  // Quiet first: the output is the input one frame late (the gain has settled at 1).
  std::vector<double> samples(6000, 0.5);
  for (size_t i = 0; i < 3000; ++i)
    samples[i] = 0.5 * std::sin(0.01 * static_cast<double>(i));
  for (size_t i = 4000; i < samples.size(); ++i)
    samples[i] = 2.0;
  const std::vector<double> input = samples;
  double* p = samples.data();
  limiter.Process(&p, static_cast<int>(samples.size()));

  for (size_t i = 1000; i < 4000; ++i)
    ASSERT_NEAR(samples[i], input[i - 1], 1e-14) << "frame " << i;
  // The step to 2.0 reduces the gain already for the frame before it: one
  // attack step of the ratio from 1 toward 2, then a second.
  const double a = AttackCoefficient(rate);
  const double env1 = 2.0 + (1.0 - 2.0) * a;
  const double env2 = 2.0 + (env1 - 2.0) * a;
  EXPECT_NEAR(samples[4000], 0.5 / env1, 1e-12);
  EXPECT_NEAR(samples[4001], 2.0 / env2, 1e-12);
}

TEST(Limiter, ThresholdConversionAndHardKnee)
{
  for (double dB : {0.0, -0.1, -1.0, -6.0, -20.0, 3.0})
  {
    SCOPED_TRACE("threshold " + std::to_string(dB) + " dB");
    ProbeTransparent limiter;
    limiter.SetThreshold(dB);
    const double threshold = DbToGain(dB);
    EXPECT_NEAR(limiter.mThreshold, threshold, threshold * 1e-12);
    const double t = limiter.mThreshold;
    EXPECT_EQ(limiter.ComputeGain(t), 1.0) << "at the threshold: no reduction";
    EXPECT_EQ(limiter.ComputeGain(0.5 * t), 1.0);
    EXPECT_EQ(limiter.ComputeGain(0.0), 1.0);
    EXPECT_EQ(limiter.ComputeGain(2.0 * t), 0.5);
    EXPECT_LT(limiter.ComputeGain(std::nextafter(t, 10.0)), 1.0);
    EXPECT_NEAR(limiter.ComputeGain(8.0 * t), 0.125, 1e-15);
  }
}

TEST(Limiter, PeakExactlyAtTheThresholdIsNotLimited)
{
  const double dB = -1.0;
  const double offset = -1e-15;  // the first block subtracts the offset
  auto runImpulse = [&](double value) {
    ProbeTransparent limiter;
    SetUpLive(limiter, 48000, 500.0, dB);
    std::vector<double> samples(2000, 0.0);
    samples[1000] = value;
    double* p = samples.data();
    limiter.Process(&p, static_cast<int>(samples.size()));
    return std::make_pair(limiter.GetGainReductionDb(), samples[1480]);
  };
  ProbeTransparent probe;
  probe.SetThreshold(dB);
  const double threshold = probe.mThreshold;
  // The input sample whose conditioned value lands exactly on the threshold.
  double value = threshold;
  while (value + offset < threshold)
    value = std::nextafter(value, 10.0);
  while (value + offset > threshold)
    value = std::nextafter(value, 0.0);
  ASSERT_EQ(value + offset, threshold);

  // Nothing is reduced (the settled gain is 1 within an ulp, never below).
  const auto [atReduction, atOutput] = runImpulse(value);
  EXPECT_EQ(atReduction, 0.0);
  EXPECT_NEAR(atOutput, threshold, 1e-15);

  // A hair above is reduced, to the threshold.
  const auto [aboveReduction, aboveOutput] = runImpulse(value * (1.0 + 1e-9));
  EXPECT_LT(aboveReduction, 0.0);
  EXPECT_NEAR(aboveOutput, threshold, 1e-15);
}

// When a peak above the threshold leaves the delay line the target is
// recomputed for the largest peak still in the look-ahead; a peak exactly at
// the threshold does not count as above it. A second peak that entered before
// the first left therefore comes out at the threshold whatever the release,
// also when it is the larger one.
TEST(Limiter, WhenAPeakLeavesTheTargetCoversTheLargestPeakAhead)
{
  const int rate = 48000;  // look-ahead 480 frames, holds at most 376 frames
  const double offset = -1e-15;  // one block: the offset is subtracted
  // The input value whose conditioned value is exactly the 0 dB threshold.
  double atThreshold = 1.0;
  while (atThreshold + offset < 1.0)
    atThreshold = std::nextafter(atThreshold, 2.0);
  ASSERT_EQ(atThreshold + offset, 1.0);

  struct Case
  {
    const char* name;
    double firstPeak, secondPeak;
    double releaseMs;
  };
  const Case cases[] = {{"first exactly at the threshold", atThreshold, 2.0, 1.0},
                        {"two equal peaks, 1 ms release", 2.0, 2.0, 1.0},
                        {"a larger second peak, 1 ms release", 2.0, 4.0, 1.0},
                        {"a larger second peak, 500 ms release", 2.0, 4.0, 500.0}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TransparentLimiter limiter;
    SetUpLive(limiter, rate, c.releaseMs, 0.0);
    std::vector<double> samples(3000, 0.0);
    samples[1000] = c.firstPeak;
    samples[1450] = c.secondPeak;  // enters 30 frames before the first leaves
    double* p = samples.data();
    limiter.Process(&p, static_cast<int>(samples.size()));
    if (c.firstPeak == c.secondPeak)
    {
      EXPECT_NEAR(samples[1480], 1.0, 1e-12);
    }
    EXPECT_LE(std::abs(samples[1930]), 1.0 + 1e-12);
    EXPECT_GT(std::abs(samples[1930]), 0.999) << "limited to the threshold, not below";
  }
}

TEST(Limiter, WindowMaximumCoversExactlyTheLookahead)
{
  struct Case
  {
    const char* name;
    int rate;
    bool lookahead;
  };
  const Case cases[] = {{"one frame", 48000, false}, {"two frames", 200, true}, {"441 frames", 44100, true}};
  for (const Case& c : cases)
  {
    ProbeTransparent limiter;
    limiter.SetSampleRate(c.rate);
    limiter.SetLookahead(c.lookahead);
    const int length = limiter.GetLookaheadSamples();

    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0.0, 2.0);
    std::vector<std::pair<std::string, std::vector<double>>> sequences;
    std::vector<double> falling, rising, flat, random, staircase;
    for (int i = 0; i < 4 * length + 50; ++i)
    {
      falling.push_back(10.0 - 0.001 * i);  // strictly falling: the queue holds the whole window
      rising.push_back(0.001 * i);
      flat.push_back(0.7);
      random.push_back(u(rng));
      staircase.push_back(static_cast<double>((i / 7) % 5));
    }
    sequences = {{"falling", falling}, {"rising", rising}, {"flat", flat}, {"random", random}, {"staircase", staircase}};
    for (const auto& [seqName, peaks] : sequences)
    {
      SCOPED_TRACE(std::string(c.name) + ", " + seqName);
      limiter.SetLookahead(c.lookahead);  // clears the queue between sequences
      for (size_t i = 0; i < peaks.size(); ++i)
      {
        const size_t first = i + 1 >= static_cast<size_t>(length) ? i + 1 - length : 0;
        const double expected = *std::max_element(peaks.begin() + first, peaks.begin() + i + 1);
        ASSERT_EQ(limiter.PushWindowPeak(peaks[i]), expected) << "frame " << i;
      }
    }
  }
}

TEST(Limiter, DetectorFactorFollowsTheRate)
{
  struct Case
  {
    int rate;
    uint32_t factor, taps;
  };
  for (const Case& c : {Case{44100, 4, 13}, Case{48000, 4, 13}, Case{88200, 4, 13}, Case{95999, 4, 13},
                        Case{96000, 2, 25}, Case{176400, 2, 25}, Case{192000, 2, 25}})
  {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    ProbeTransparent limiter;
    SetUpLive(limiter, 44100, 500.0, 0.0);
    std::vector<double> samples(64, 0.1);
    ProcessMono(limiter, samples);
    limiter.SetSampleRate(c.rate);
    if (c.rate == 44100)
      EXPECT_TRUE(limiter.mTruePeakReady) << "the rate it has keeps the detector it built";
    else
      EXPECT_FALSE(limiter.mTruePeakReady) << "a new rate rebuilds the detector at the next block";
    ProcessMono(limiter, samples);
    EXPECT_TRUE(limiter.mTruePeakReady);
    EXPECT_EQ(limiter.mTruePeak.mFactor, c.factor);
    EXPECT_EQ(limiter.mTruePeak.mTapsPerPhase, c.taps);
  }
}

TEST(Limiter, ResetTruePeakClearsOnlyTheDetectorHistory)
{
  // Before the first block there is nothing to clear and nothing changes.
  ProbeTransparent early, plain;
  for (ProbeTransparent* l : {&early, &plain})
  {
    l->SetSampleRate(48000);
    l->SetChannels(1);
    l->SetLookahead(true);
    l->SetThreshold(-3.0);
  }
  early.ResetTruePeak();
  EXPECT_FALSE(early.mTruePeakReady);
  std::vector<double> a = Noise(3000, 1.0, 12), b = a;
  ProcessMono(early, a);
  ProcessMono(plain, b);
  EXPECT_EQ(a, b);

  // Later it zeros the history and nothing else: delay lines, gains and the
  // envelope carry on.
  const double envelope = plain.mEnvelope;
  const double gain = plain.mGain;
  const std::vector<double> delay = plain.mDelayLines[0];
  plain.ResetTruePeak();
  EXPECT_EQ(plain.mTruePeak.mWritePos, 0u);
  for (double h : plain.mTruePeak.mHistory[0])
    ASSERT_EQ(h, 0.0);
  EXPECT_EQ(plain.mEnvelope, envelope);
  EXPECT_EQ(plain.mGain, gain);
  EXPECT_EQ(plain.mDelayLines[0], delay);
}

// A new rate keeps the gain and restarts the delay; the rate and channel count
// the limiter already has, applied again as an owner's re-arm does, leave it
// running exactly as a twin that was not touched.
TEST(Limiter, SampleRateOnARunningLimiterKeepsTheGainAndRestartsTheDelayOnlyWhenItChanges)
{
  const int rate = 48000;
  for (int newRate : {96000, rate})
  {
    SCOPED_TRACE("from " + std::to_string(rate) + " to " + std::to_string(newRate));
    ProbeTransparent limiter;
    SetUpLive(limiter, rate, 200.0, -6.0);
    std::vector<double> loud = Sine(9600, 0.013, 1.0, 0.0);
    ProcessMono(limiter, loud);
    const double before = limiter.GetGainReductionDb();
    ASSERT_LT(before, -5.0);
    const double envelope = limiter.mEnvelope;
    const double hold1 = limiter.mHold1, hold2 = limiter.mHold2;
    const int32_t counter1 = limiter.mHoldCounter1, counter2 = limiter.mHoldCounter2;
    ProbeTransparent twin = limiter;

    limiter.SetSampleRate(newRate);
    limiter.SetChannels(1);
    limiter.PrepareDetector();
    EXPECT_EQ(limiter.mEnvelope, envelope);
    EXPECT_EQ(limiter.mHold1, hold1);
    EXPECT_EQ(limiter.mHold2, hold2);
    EXPECT_EQ(limiter.GetLookaheadSamples(), newRate / 100) << "look-ahead stays on";

    std::vector<double> more = Sine(4000, 0.013, 1.0, 0.0);
    if (newRate == rate)
    {
      EXPECT_EQ(limiter.mHoldCounter1, counter1);
      EXPECT_EQ(limiter.mHoldCounter2, counter2);
      std::vector<double> twinMore = more;
      ProcessMono(limiter, more, 333);
      ProcessMono(twin, twinMore, 333);
      for (size_t i = 0; i < more.size(); ++i)
        ASSERT_EQ(more[i], twinMore[i]) << "frame " << i << " differs from the untouched twin's";
      EXPECT_NE(more[0], 0.0) << "the look-ahead's frames come out first";
      continue;
    }

    EXPECT_EQ(limiter.mHoldCounter1, 0);
    EXPECT_EQ(limiter.mHoldCounter2, newRate / 256);
    // The first frame after the reset is still reduced by about as much as
    // before; a fresh limiter would start with no reduction at all.
    double* p = more.data();
    limiter.Process(&p, 1);
    EXPECT_NEAR(limiter.GetGainReductionDb(), before, 1.0);
    p = more.data() + 1;
    limiter.Process(&p, static_cast<int>(more.size()) - 1);
    const int lookahead = newRate / 100;
    for (int i = 0; i < lookahead; ++i)
      ASSERT_EQ(more[i], 0.0) << "frame " << i;
    EXPECT_NE(more[lookahead], 0.0);
  }
}

// SetLookahead drops the frames the look-ahead held, and with them the
// detector's history of those frames; the detector itself is not rebuilt.
TEST(Limiter, LookaheadChangeClearsTheDetectorHistory)
{
  ProbeTransparent limiter;
  SetUpLive(limiter, 48000, 100.0, -3.0);
  std::vector<double> samples = Noise(2000, 1.0, 21);
  ProcessMono(limiter, samples);
  ASSERT_TRUE(limiter.mTruePeakReady);
  ASSERT_NE(limiter.mTruePeak.mHistory[0][0], 0.0);
  limiter.SetLookahead(true);
  EXPECT_TRUE(limiter.mTruePeakReady);
  EXPECT_EQ(limiter.mTruePeak.mWritePos, 0u);
  for (double h : limiter.mTruePeak.mHistory[0])
    ASSERT_EQ(h, 0.0);
}

TEST(Limiter, ChannelsShareOneGain)
{
  TransparentLimiter limiter;
  limiter.SetSampleRate(44100);
  limiter.SetChannels(2);
  limiter.SetLookahead(true);
  limiter.SetThreshold(-1.0);
  std::vector<double> loud = Noise(8000, 0.8, 13);
  std::vector<double> quiet = Sine(8000, 0.02, 0.05, 0.0);
  const std::vector<double> loudIn = loud, quietIn = quiet;
  double* channels[2] = {loud.data(), quiet.data()};
  limiter.Process(channels, 8000);
  EXPECT_LT(limiter.GetGainReductionDb(), -3.0);
  int compared = 0;
  for (size_t i = 441; i < loud.size(); ++i)
  {
    const double inL = loudIn[i - 441], inQ = quietIn[i - 441];
    if (std::abs(inL) > 0.05 && std::abs(inQ) > 0.01)
    {
      ASSERT_NEAR(loud[i] / inL, quiet[i] / inQ, 1e-9) << "frame " << i;
      ++compared;
    }
  }
  EXPECT_GT(compared, 1000);
}

TEST(Limiter, InputGainAndReleaseTimeSetters)
{
  ProbeTransparent limiter;
  limiter.SetSampleRate(48000);
  limiter.SetChannels(1);
  limiter.SetThreshold(12.0);  // nothing is limited
  limiter.SetInputGain(6.0);
  std::vector<double> samples = Sine(4000, 0.01, 0.25, 0.0);
  const std::vector<double> input = samples;
  ProcessMono(limiter, samples);
  for (size_t i = 1000; i < samples.size(); ++i)
    ASSERT_NEAR(samples[i], input[i - 1] * DbToGain(6.0), 1e-9) << "frame " << i;
  EXPECT_NEAR(limiter.GetInputPeakDb(), GainToDb(0.25 * DbToGain(6.0)), 0.05);

  const double releaseCoef = limiter.mReleaseCoef;
  limiter.SetReleaseTime(10.0);
  EXPECT_EQ(limiter.mReleaseMs, 10.0);
  EXPECT_EQ(limiter.mReleaseCoef, releaseCoef) << "coefficients follow at the next SetSampleRate";
  limiter.SetSampleRate(48000);
  EXPECT_NEAR(limiter.mReleaseCoef, SixtyDbCoefficient(48000, 10.0), 1e-12);
}

TEST(Limiter, CopiesAreDeepAndIndependent)
{
  TransparentLimiter original;
  SetUpLive(original, 44100, 50.0, -3.0);
  std::vector<double> warmUp = Noise(5000, 1.0, 14);
  ProcessMono(original, warmUp);

  TransparentLimiter copied(original);
  TransparentLimiter assigned;
  assigned = original;
  TransparentLimiter pair[2] = {original, original};
  TransparentLimiter moved(std::move(pair[1]));

  // Work one copy hard with other material first; the others must not notice.
  std::vector<double> other = Noise(3000, 4.0, 15);
  ProcessMono(pair[0], other);

  const std::vector<double> next = Noise(6000, 1.0, 16);
  std::vector<double> a = next, b = next, c = next, d = next, e = next;
  ProcessMono(original, a);
  ProcessMono(copied, b);
  ProcessMono(assigned, c);
  ProcessMono(moved, d);
  ProcessMono(pair[1], e);  // moved from, still whole
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a, d);
  EXPECT_EQ(a, e);
}

TEST(Limiter, MoreChannelsThanTheScratchHolds)
{
#ifdef NDEBUG
  ProbeTransparent limiter;
  limiter.SetSampleRate(48000);
  limiter.SetChannels(12);
  EXPECT_EQ(limiter.mChannels, Limiter::kMaxChannels) << "the first eight are limited";
  std::vector<std::vector<double>> buffers(12, Noise(500, 1.0, 17));
  const std::vector<double> input = buffers[0];
  std::vector<double*> pointers;
  for (auto& b : buffers)
    pointers.push_back(b.data());
  limiter.Process(pointers.data(), 500);
  EXPECT_NE(buffers[7], input);
  EXPECT_EQ(buffers[8], input) << "the rest pass untouched";
  EXPECT_EQ(buffers[11], input);
#else
  ProbeTransparent limiter;
  EXPECT_DEATH(limiter.SetChannels(9), "channels");
#endif
}

// PassThrough keeps the look-ahead's delay without limiting, and hands over
// to Process and back without moving, repeating or losing a frame: the frames
// already in the delay lines leave limited when they entered through Process
// (or when Process takes over), unlimited otherwise.
TEST(Limiter, PassThroughKeepsTheDelayAndHandsOverCleanly)
{
  const int rate = 48000;  // look-ahead 480 frames
  const int n = 4800;
  std::vector<double> input(n);
  for (int i = 0; i < n; ++i)
    input[i] = 1.5 * std::sin(0.05 * i);  // above a 0 dB threshold
  struct Case
  {
    const char* name;
    int switchAt;     // frame at which the mode changes
    bool limitFirst;  // Process before the switch, PassThrough after; or the reverse
  };
  const Case cases[] = {{"passing through throughout", n, false},
                        {"limiting, then passing through", 2400, true},
                        {"passing through, then limiting", 2400, false}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TransparentLimiter limiter;
    SetUpLive(limiter, rate, 50.0, 0.0);
    std::vector<double> out = input;
    for (int start = 0; start < n; start += 300)
    {
      double* p = out.data() + start;
      const bool limiting = (start < c.switchAt) == c.limitFirst;
      if (limiting)
        limiter.Process(&p, 300);
      else
        limiter.PassThrough(&p, 300);
      const bool limitedFramesLeft = c.limitFirst && start >= c.switchAt && start - c.switchAt < 480;
      if (!limiting && !limitedFramesLeft)
      {
        EXPECT_EQ(limiter.GetGainReductionDb(), 0.0) << "block at " << start << ": nothing reduced while passing through";
      }
    }
    for (int i = 0; i < 480; ++i)
      ASSERT_EQ(out[i], 0.0) << "frame " << i;
    for (int i = 480; i < n; ++i)
    {
      const int from = i - 480;  // the input frame leaving now
      const bool enteredLimited = (from < c.switchAt) == c.limitFirst;
      const bool leavesLimited = enteredLimited || (!c.limitFirst && i >= c.switchAt);
      if (leavesLimited)
      {
        ASSERT_LE(std::abs(out[i]), 1.0 + 1e-12) << "frame " << i;
        ASSERT_GE(out[i] * input[from], -1e-12) << "frame " << i << ": the same frame, limited";
      }
      else
      {
        ASSERT_EQ(out[i], input[from]) << "frame " << i << ": passed as it came";
      }
    }
  }
}

// A host's restart reaches a limiter through its base class. Cleared that way
// after a loud stretch, every limiter must be the one a fresh set-up gives:
// silence comes out as silence, and what follows comes out sample for sample
// as from a new limiter (held envelopes or peak holds would pull it down).
TEST(Limiter, ClearThroughTheBaseLeavesEveryLimiterAsFreshlyPrepared)
{
  struct Case
  {
    const char* name;
    std::function<std::unique_ptr<Limiter>()> make;
  };
  const Case cases[] = {
    {"SimpleLimiter", [] { return std::make_unique<SimpleLimiter>(); }},
    {"TransparentLimiter", [] { return std::make_unique<TransparentLimiter>(); }},
    {"TwoStageReleaseLimiter", [] { return std::make_unique<TwoStageReleaseLimiter>(); }},
    {"ThreeStageReleaseLimiter", [] { return std::make_unique<ThreeStageReleaseLimiter>(); }},
    {"AnalogLimiter", [] { return std::make_unique<AnalogLimiter>(); }},
  };
  constexpr int kRate = 48000;
  // 12 dB over full scale, far above the -1 dB ceiling, for 300 ms.
  std::vector<double> loud = Noise(kRate * 3 / 10, 4.0, 11);
  // 20 ms of silence, then a tone under the ceiling and one above it.
  std::vector<double> after(kRate / 50, 0.0);
  for (double amplitude : {0.5, 1.5})
  {
    const std::vector<double> tone = Sine(kRate / 5, 1000.0 / kRate, amplitude, 0.0);
    after.insert(after.end(), tone.begin(), tone.end());
  }
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Limiter> used = c.make();
    SetUpLive(*used, kRate, 200.0, -1.0);
    std::vector<double> first = loud;
    ProcessMono(*used, first);
    Limiter& base = *used;
    base.Clear();

    std::unique_ptr<Limiter> fresh = c.make();
    SetUpLive(*fresh, kRate, 200.0, -1.0);

    std::vector<double> cleared = after, reference = after;
    ProcessMono(*used, cleared);
    ProcessMono(*fresh, reference);
    const size_t silent = after.size() - 2 * static_cast<size_t>(kRate / 5) + used->GetLookaheadSamples();
    for (size_t i = 0; i < silent; ++i)
      ASSERT_LT(std::abs(cleared[i]), 1e-14) << "frame " << i << " of the silence after Clear";
    size_t differing = 0, firstDiffering = 0;
    double largest = 0.0;
    for (size_t i = 0; i < after.size(); ++i)
      if (cleared[i] != reference[i])
      {
        if (differing++ == 0)
          firstDiffering = i;
        largest = std::max(largest, std::abs(cleared[i] - reference[i]));
      }
    EXPECT_EQ(differing, 0u) << "first at frame " << firstDiffering << ": " << cleared[firstDiffering]
                             << " after Clear, " << reference[firstDiffering] << " from a fresh limiter; "
                             << "largest difference " << largest;
  }
}
