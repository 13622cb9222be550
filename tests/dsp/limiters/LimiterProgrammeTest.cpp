#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dsp/limiters/LimiterTestSupport.h"
#include "support/TruePeakMeter.h"

using namespace limiter_test;

namespace
{
// Programme at a sample peak of 0 dBFS over a 30 dB span of levels, always
// with its bed of subnormal values.
std::vector<double> Programme(int rate, double seconds, unsigned seed)
{
  return limiter_test::Programme(rate, seconds, 1.0, true, seed, 30.0);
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

// Drives programme whose peaks lie closer together than the look-ahead (noise
// bursts at +12 dB) through a live limiter and returns the output.
static std::vector<double> DrivenThroughLiveLimiter(int rate, double releaseMs, double ceilingDb, double seconds, unsigned seed)
{
  TransparentLimiter limiter;
  SetUpLive(limiter, rate, releaseMs, ceilingDb);
  std::vector<double> samples = Programme(rate, seconds, seed);
  for (double& s : samples)
    s *= DbToGain(12.0);
  ProcessInRandomBlocks(limiter, samples, seed);
  return samples;
}

// A peak already inside the look-ahead is covered by the target whenever an
// earlier one leaves, so no sample passes the threshold at any release or rate.
TEST(LimiterProgramme, SamplePeaksNeverPassTheThreshold)
{
  const double ceilingDb = -1.0;
  const double threshold = DbToGain(ceilingDb);
  unsigned seed = 700;
  for (int rate : {44100, 48000, 96000, 192000})
  {
    for (double releaseMs : {1.0, 10.0, 100.0, 500.0, 999.0})
    {
      const std::vector<double> out = DrivenThroughLiveLimiter(rate, releaseMs, ceilingDb, 0.5, ++seed);
      size_t worst = 0;
      for (size_t i = 0; i < out.size(); ++i)
        worst = std::abs(out[i]) > std::abs(out[worst]) ? i : worst;
      EXPECT_LE(std::abs(out[worst]), threshold * (1.0 + 1e-12))
        << rate << " Hz, release " << releaseMs << " ms: frame " << worst << " at "
        << GainToDb(std::abs(out[worst]) / threshold) << " dB over the threshold";
    }
  }
}

// What still passes lies between the samples: the 4x detector reads below a
// high-resolution reference, and the gain moves within an interpolator's span.
// This measures it with +12 dB of drive, by a 16x reference and by libebur128,
// and records it; it asserts only what the design guarantees.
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
    double worstTrueDb = -100.0, worstMeterDb = -100.0, worstSampleDb = -100.0;
    for (unsigned seed : {1u, 2u, 3u})
    {
      const std::vector<double> samples = DrivenThroughLiveLimiter(rate, releaseMs, ceilingDb, 1.0, 500 + seed);
      double samplePeak = 0.0;
      for (double s : samples)
        samplePeak = std::max(samplePeak, std::abs(s));
      worstSampleDb = std::max(worstSampleDb, GainToDb(samplePeak / threshold));
      worstTrueDb = std::max(worstTrueDb, GainToDb(reference.Peak(samples) / threshold));
      worstMeterDb = std::max(worstMeterDb, GainToDb(LibEbur128TruePeak(samples, rate) / threshold));
    }
    std::printf("  release %5.0f ms: true peak %+.2f dB (16x), %+.3f dB (libebur128), sample peak %+.3f dB over the ceiling\n",
                releaseMs, worstTrueDb, worstMeterDb, worstSampleDb);
    RecordProperty("overshoot_true_peak_db_release_" + std::to_string(static_cast<int>(releaseMs)) + "ms",
                   std::to_string(worstTrueDb));
    RecordProperty("overshoot_libebur128_db_release_" + std::to_string(static_cast<int>(releaseMs)) + "ms",
                   std::to_string(worstMeterDb));
    EXPECT_LE(worstSampleDb, 1e-9);
  }
}
