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
