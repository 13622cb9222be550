#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dsp/limiters/LimiterTestSupport.h"

using namespace limiter_test;

namespace
{
// Programme-like material at a sample peak of 0 dBFS: segments of noise bursts
// with a rise and decay, single and paired sines up to 0.45 of the rate, sparse
// clicks over a quiet bed, exact silence and a bed near the denormal range.
std::vector<double> Programme(int rate, double seconds, unsigned seed)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  const auto frames = static_cast<size_t>(rate * seconds);
  std::vector<double> x;
  x.reserve(frames);
  while (x.size() < frames)
  {
    const auto length = static_cast<size_t>(rate * (0.02 + 0.28 * u(rng)));
    const int kind = static_cast<int>(u(rng) * 5.0);
    const double level = std::pow(10.0, -1.5 * u(rng));
    const double f1 = (30.0 + (0.45 * rate - 30.0) * u(rng) * u(rng)) / rate;
    const double f2 = (30.0 + (0.45 * rate - 30.0) * u(rng)) / rate;
    const double phase = 2.0 * kPi * u(rng);
    for (size_t n = 0; n < length && x.size() < frames; ++n)
    {
      const double t = static_cast<double>(n);
      double s = 0.0;
      switch (kind)
      {
      case 0:  // noise burst
        s = level * g(rng) * std::min(1.0, t / (0.002 * rate)) * std::exp(-t / (0.05 * rate));
        break;
      case 1:  // one sine
        s = level * std::sin(2.0 * kPi * f1 * t + phase);
        break;
      case 2:  // two sines
        s = 0.5 * level * (std::sin(2.0 * kPi * f1 * t + phase) + std::sin(2.0 * kPi * f2 * t));
        break;
      case 3:  // clicks over a quiet bed
        s = 0.001 * g(rng) + (u(rng) < 0.002 ? (u(rng) < 0.5 ? -level : level) : 0.0);
        break;
      default:  // silence or a bed of tiny values
        s = u(rng) < 0.5 ? 0.0 : 1e-310 * g(rng);  // subnormal input
        break;
      }
      x.push_back(s);
    }
  }
  double peak = 0.0;
  for (double s : x)
    peak = std::max(peak, std::abs(s));
  for (double& s : x)
    s /= peak;
  return x;
}

void ProcessInRandomBlocks(Limiter& limiter, std::vector<double>& samples, unsigned seed)
{
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> size(0, 1024);
  size_t start = 0;
  while (start < samples.size())
  {
    const int frames = static_cast<int>(std::min<size_t>(static_cast<size_t>(size(rng)), samples.size() - start));
    double* channel = samples.data() + start;
    limiter.Process(&channel, frames);
    start += static_cast<size_t>(frames);
  }
}
}  // namespace

TEST(LimiterProgramme, OutputIsNeverNanInfiniteOrSubnormal)
{
  unsigned seed = 100;
  for (int rate : {44100, 48000, 96000, 192000})
  {
    for (double releaseMs : {1.0, 10.0, 100.0, 500.0})
    {
      for (bool lookahead : {true, false})
      {
        SCOPED_TRACE("rate " + std::to_string(rate) + ", release " + std::to_string(releaseMs) + " ms" +
                     (lookahead ? ", look-ahead" : ", no look-ahead"));
        TransparentLimiter limiter;
        limiter.SetSampleRate(rate);
        limiter.SetChannels(1);
        limiter.SetLookahead(lookahead);
        limiter.SetRelease(releaseMs);
        limiter.SetThreshold(-1.0);
        std::vector<double> samples = Programme(rate, 0.75, ++seed);
        const double drive = DbToGain(12.0);
        for (double& s : samples)
          s *= drive;
        ProcessInRandomBlocks(limiter, samples, seed);
        // The gain never rises above 1 once the look-ahead's zeros are out
        // (the input peaks at exactly +12 dB); without look-ahead the first
        // frames after construction are raised by design.
        double outputPeak = 0.0;
        for (double s : samples)
          outputPeak = std::max(outputPeak, std::abs(s));
        if (lookahead)
        {
          EXPECT_LE(outputPeak, drive * (1.0 + 1e-12));
        }
        for (size_t i = 0; i < samples.size(); ++i)
        {
          ASSERT_TRUE(std::isfinite(samples[i])) << "frame " << i;
          ASSERT_NE(std::fpclassify(samples[i]), FP_SUBNORMAL) << "frame " << i << ": " << samples[i];
        }
        EXPECT_LE(limiter.GetGainReductionDb(), 0.0);
      }
    }
  }
}

// The gain law sets the target from the newest peak whenever a peak above the
// threshold leaves the delay line, and the holds last only a few milliseconds,
// so with short releases the gain can recover before a larger peak still in
// the look-ahead comes out. This measures by how much the output's true peak
// (high-resolution reference) passes the threshold with +12 dB of drive, and
// records it; it asserts only what the design guarantees.
TEST(LimiterProgramme, MeasuresTruePeakOvershootAgainstRelease)
{
  const TruePeakReference reference;
  const int rate = 48000;
  const double ceilingDb = -1.0;
  const double threshold = DbToGain(ceilingDb);
  std::printf("  true-peak overshoot above a %.1f dB ceiling, +12 dB drive, %d Hz, 10 ms look-ahead\n", ceilingDb,
              rate);
  for (double releaseMs : {1.0, 10.0, 100.0, 500.0})
  {
    double worstTrueDb = -100.0, worstSampleDb = -100.0;
    for (unsigned seed : {1u, 2u, 3u})
    {
      TransparentLimiter limiter;
      SetUpLive(limiter, rate, releaseMs, ceilingDb);
      std::vector<double> samples = Programme(rate, 1.0, 500 + seed);
      for (double& s : samples)
        s *= DbToGain(12.0);
      ProcessInRandomBlocks(limiter, samples, seed);
      double samplePeak = 0.0;
      for (double s : samples)
        samplePeak = std::max(samplePeak, std::abs(s));
      worstSampleDb = std::max(worstSampleDb, GainToDb(samplePeak / threshold));
      worstTrueDb = std::max(worstTrueDb, GainToDb(reference.Peak(samples) / threshold));
    }
    std::printf("  release %5.0f ms: true peak %+.2f dB, sample peak %+.2f dB over the ceiling\n", releaseMs,
                worstTrueDb, worstSampleDb);
    RecordProperty("overshoot_true_peak_db_release_" + std::to_string(static_cast<int>(releaseMs)) + "ms",
                   std::to_string(worstTrueDb));
    // Whatever the release, the output's samples never get louder than the
    // driven input's (+12 dB over 0 dBFS).
    EXPECT_LE(worstSampleDb, 12.0 - ceilingDb + 1e-9);
  }
}
