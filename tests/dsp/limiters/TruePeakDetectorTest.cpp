#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "dsp/limiters/LimiterTestSupport.h"
#include "dsp/limiters/TruePeakDetector.h"

using namespace limiter_test;

namespace
{
// The interpolator as described: 49 taps, Hann over n = 0..48, sinc centred on
// n = 24 with zeros every factor taps.
double Prototype(int n, int factor)
{
  const double window = 0.5 - 0.5 * std::cos(2.0 * kPi * n / 48.0);
  const double t = (n - 24) / static_cast<double>(factor);
  const double sinc = n == 24 ? 1.0 : std::sin(kPi * t) / (kPi * t);
  return window * sinc;
}

// Frequency response of branch `phase` at w radians per sample, with the ideal
// branch's delay (24 / factor - phase / factor frames) removed, so that a
// perfect interpolator would give exactly 1.
std::complex<double> BranchResponse(int factor, int phase, double w)
{
  std::complex<double> sum = 0.0;
  for (int n = phase; n < 49; n += factor)
    sum += Prototype(n, factor) * std::polar(1.0, -w * (n / factor));
  const double idealDelay = 24.0 / factor - static_cast<double>(phase) / factor;
  return sum * std::polar(1.0, w * idealDelay);
}

struct ReadingBounds
{
  double lower;  // relative to the true amplitude
  double upper;
};

// For a steady sine visited over many cycles, the branches sample it on a grid
// of w / factor radians (shifted by each branch's phase error), so the reading
// misses the crest by at most half a grid step plus the largest phase error,
// and each branch scales the sine by its own gain.
ReadingBounds ExpectedReading(int factor, double w)
{
  double minGain = 1e9, maxGain = 0.0, maxPhaseError = 0.0;
  for (int p = 0; p < factor; ++p)
  {
    const std::complex<double> h = BranchResponse(factor, p, w);
    minGain = std::min(minGain, std::abs(h));
    maxGain = std::max(maxGain, std::abs(h));
    maxPhaseError = std::max(maxPhaseError, std::abs(std::arg(h)));
  }
  return {minGain * std::cos(w / (2.0 * factor) + maxPhaseError), std::max(1.0, maxGain)};
}

double DetectorPeak(const std::vector<double>& x, int rate, size_t skip)
{
  TruePeakDetector detector;
  detector.Init(1, rate);
  double peak = 0.0;
  for (size_t n = 0; n < x.size(); ++n)
  {
    const double p = detector.ProcessFrame(&x[n], 1, nullptr);
    if (n >= skip)
      peak = std::max(peak, p);
  }
  return peak;
}

// How closely the reference reads a sine's amplitude (checked below); the
// reading bounds widen by it.
constexpr double kReferenceTolerance = 1e-4;

const TruePeakReference& Reference()
{
  static const TruePeakReference reference;
  return reference;
}
}  // namespace

TEST(TruePeakDetector, BranchLayoutFollowsTheRate)
{
  struct Case
  {
    int rate;
    uint32_t factor, taps;
    std::vector<uint32_t> counts;
    uint32_t centreDelay;
  };
  const Case cases[] = {
      {44100, 4, 13, {1, 12, 12, 12}, 6}, {48000, 4, 13, {1, 12, 12, 12}, 6},
      {95999, 4, 13, {1, 12, 12, 12}, 6}, {96000, 2, 25, {1, 24}, 12},
      {192000, 2, 25, {1, 24}, 12},       {0, 4, 13, {1, 12, 12, 12}, 6},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    TruePeakDetector d;
    d.Init(1, c.rate);
    EXPECT_EQ(d.mFactor, c.factor);
    EXPECT_EQ(d.mTapsPerPhase, c.taps);
    for (uint32_t p = 0; p < c.factor; ++p)
      EXPECT_EQ(d.mTapCounts[p], c.counts[p]) << "phase " << p;
    // Branch 0 is the plain sample from the centre of the filter.
    EXPECT_EQ(d.mCoefs[0], 1.0);
    EXPECT_EQ(d.mTapDelays[0], c.centreDelay);

    // Every kept coefficient is the prototype tap its delay and branch name.
    for (uint32_t p = 1; p < c.factor; ++p)
    {
      double sum = 0.0;
      for (uint32_t k = 0; k < d.mTapCounts[p]; ++k)
      {
        const uint32_t slot = p * d.mTapsPerPhase + k;
        const int n = static_cast<int>(d.mTapDelays[slot] * c.factor + p);
        EXPECT_NEAR(d.mCoefs[slot], Prototype(n, static_cast<int>(c.factor)), 1e-15) << "slot " << slot;
        EXPECT_LT(d.mTapDelays[slot], d.mTapsPerPhase);
        EXPECT_EQ(d.mTapDelays[slot], d.mTapDelays[p * d.mTapsPerPhase] + k) << "a branch reads one run of frames";
        sum += d.mCoefs[slot];
      }
      EXPECT_NEAR(sum, 1.0, 0.01) << "branch " << p << " passes DC at about unity";
    }
  }
}

TEST(TruePeakDetector, ChannelRowsAndPerChannelPeaks)
{
  TruePeakDetector single;
  single.Init(0, 48000);
  EXPECT_EQ(single.mChannels, 1u);
  single.Init(-3, 48000);
  EXPECT_EQ(single.mChannels, 1u);

  // Two channels in one detector read the same as two separate detectors.
  TruePeakDetector both, left, right;
  both.Init(2, 48000);
  left.Init(1, 48000);
  right.Init(1, 48000);
  EXPECT_EQ(both.mChannels, 2u);
  const std::vector<double> l = Sine(2000, 0.23, 0.9, 0.3);
  const std::vector<double> r = Sine(2000, 0.11, 0.4, 1.1);
  for (size_t n = 0; n < l.size(); ++n)
  {
    const double frame[2] = {l[n], r[n]};
    double perChannel[2] = {-1.0, -1.0};
    const double peak = both.ProcessFrame(frame, 2, perChannel);
    const double pl = left.ProcessFrame(&l[n], 1, nullptr);
    const double pr = right.ProcessFrame(&r[n], 1, nullptr);
    ASSERT_EQ(perChannel[0], pl) << "frame " << n;
    ASSERT_EQ(perChannel[1], pr) << "frame " << n;
    ASSERT_EQ(peak, std::max(pl, pr)) << "frame " << n;
  }
}

TEST(TruePeakDetector, ClearedHistoryReadsLikeANewDetector)
{
  const std::vector<double> noise = [] {
    std::mt19937 rng(7);
    std::normal_distribution<double> g(0.0, 0.3);
    std::vector<double> v(500);
    for (double& s : v)
      s = g(rng);
    return v;
  }();
  TruePeakDetector used, fresh;
  used.Init(1, 44100);
  fresh.Init(1, 44100);
  for (size_t n = 0; n < 100; ++n)
    used.ProcessFrame(&noise[n], 1, nullptr);
  used.ClearHistory();
  EXPECT_EQ(used.mWritePos, 0u);
  for (size_t n = 100; n < noise.size(); ++n)
    ASSERT_EQ(used.ProcessFrame(&noise[n], 1, nullptr), fresh.ProcessFrame(&noise[n], 1, nullptr)) << n;
}

// The reference itself must read a pure sine's amplitude before it can judge
// anything else.
TEST(TruePeakReference, ReadsTheAmplitudeOfSines)
{
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
  for (double f : {0.01, 0.1, 0.25, 0.3, 0.4, 0.45})
  {
    for (int trial = 0; trial < 3; ++trial)
    {
      const double amplitude = 0.8;
      const std::vector<double> x = Sine(600, f, amplitude, phase(rng));
      const double peak = Reference().Peak(x, 150, 450);
      SCOPED_TRACE("f/rate " + std::to_string(f));
      EXPECT_NEAR(peak / amplitude, 1.0, kReferenceTolerance);
    }
  }
}

TEST(TruePeakDetector, QuarterRateSineAt45DegreesReadsAboveItsSamples)
{
  for (int rate : {44100, 48000, 96000})
  {
    SCOPED_TRACE("rate " + std::to_string(rate));
    // Samples at 45, 135, 225 ... degrees: every sample is +-0.7071 of the crest.
    const std::vector<double> x = Sine(4000, 0.25, 1.0, kPi / 4.0);
    double samplePeak = 0.0;
    for (double s : x)
      samplePeak = std::max(samplePeak, std::abs(s));
    ASSERT_NEAR(samplePeak, std::sqrt(0.5), 1e-12);

    const double reference = Reference().Peak(x, 200, 3800);
    EXPECT_NEAR(reference, 1.0, kReferenceTolerance);

    const double reading = DetectorPeak(x, rate, 100);
    EXPECT_GT(reading, samplePeak * DbToGain(2.5)) << "the crest between the samples is 3 dB up";

    const int factor = rate < 96000 ? 4 : 2;
    const ReadingBounds bounds = ExpectedReading(factor, kPi / 2.0);
    EXPECT_GE(reading, reference * bounds.lower * (1.0 - kReferenceTolerance));
    EXPECT_LE(reading, reference * bounds.upper * (1.0 + kReferenceTolerance));
    // The bound itself stays near the ideal grid's under-read at this frequency.
    EXPECT_GT(bounds.lower, std::cos(kPi / (4.0 * factor)) * DbToGain(-0.1));
  }
}

TEST(TruePeakDetector, SineReadingsStayWithinTheExpectedUnderRead)
{
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
  for (int rate : {44100, 48000, 96000, 192000})
  {
    const int factor = rate < 96000 ? 4 : 2;
    for (double hz : {997.0, 5000.0, 9100.0, 14000.0, 17300.0, 20000.0})
    {
      const double f = hz / rate;
      const std::vector<double> x = Sine(6000, f, 0.7, phase(rng));
      const double reference = Reference().Peak(x, 300, 5700);
      const double reading = DetectorPeak(x, rate, 300);
      const ReadingBounds bounds = ExpectedReading(factor, 2.0 * kPi * f);
      SCOPED_TRACE("rate " + std::to_string(rate) + ", " + std::to_string(hz) + " Hz, reference " +
                   std::to_string(GainToDb(reference)) + " dB, bounds " +
                   std::to_string(GainToDb(bounds.lower)) + " .. " + std::to_string(GainToDb(bounds.upper)) + " dB");
      EXPECT_NEAR(reference, 0.7, 0.7 * kReferenceTolerance);
      EXPECT_GE(reading, reference * bounds.lower * (1.0 - kReferenceTolerance));
      EXPECT_LE(reading, reference * bounds.upper * (1.0 + kReferenceTolerance));
    }
  }
}

// Each frame's reading equals the branches evaluated one by one, each a plain
// sum over its taps in order: the detector may compute the branches together,
// but never in another order of operations.
TEST(TruePeakDetector, ReadingEqualsTheBranchesSummedTapByTap)
{
  for (int rate : {44100, 48000, 96000, 192000})
  {
    for (int channels : {1, 2})
    {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channel(s)");
      TruePeakDetector detector;
      detector.Init(channels, rate);
      std::vector<std::vector<double>> history(static_cast<size_t>(channels));
      std::mt19937 rng(static_cast<unsigned>(rate + channels));
      std::uniform_real_distribution<double> u(-1.5, 1.5);
      for (int frame = 0; frame < 2000; ++frame)
      {
        double x[2] = {u(rng), u(rng)};
        double expected = 0.0;
        for (int c = 0; c < channels; ++c)
        {
          history[static_cast<size_t>(c)].push_back(x[c]);
          const auto& h = history[static_cast<size_t>(c)];
          double channelPeak = 0.0;
          for (uint32_t phase = 0; phase < detector.mFactor; ++phase)
          {
            double y = 0.0;
            for (uint32_t k = 0; k < detector.mTapCounts[phase]; ++k)
            {
              const uint32_t slot = phase * detector.mTapsPerPhase + k;
              const long back = static_cast<long>(h.size()) - 1 - static_cast<long>(detector.mTapDelays[slot]);
              y += detector.mCoefs[slot] * (back >= 0 ? h[static_cast<size_t>(back)] : 0.0);
            }
            channelPeak = std::max(channelPeak, std::abs(y));
          }
          expected = std::max(expected, std::max(std::abs(x[c]), channelPeak));
        }
        ASSERT_EQ(detector.ProcessFrame(x, channels, nullptr), expected) << "frame " << frame;
      }
    }
  }
}
