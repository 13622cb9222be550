// The meters against libebur128 called directly on the same samples, with
// the same mode and the channel map written out here.

#include "MeterSignals.h"

#include <gtest/gtest.h>

#include <string>

using namespace meter_test;

namespace {

// Checks fall every kRate / 2 = 22050 frames, so the 8 s signal of 352800 frames gives 16
// comparison points.
constexpr int kRate = 44100;

// Builds the map the direct library gets for each tested count, so both sides weight the channels
// alike; counts 4 and 8 get the empty vector.
std::vector<int> MapFor(int channels)
{
  switch (channels)
  {
  case 1:
    return { EBUR128_CENTER };
  case 2:
    return { EBUR128_LEFT, EBUR128_RIGHT };
  case 3:
    return { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER };
  case 5:
    return { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND };
  case 6:
    return { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
             EBUR128_RIGHT_SURROUND };
  default:
    return {}; // library default
  }
}

} // namespace

TEST(AgainstLibrary, ReadingsMatchDirectCallsOnTheSameBlocks)
{
  struct Row
  {
    const char* kind;
    int mode;
  };
  // Each meter kind paired with the mode its GetMode must report; only the momentary row adds the
  // histogram flag.
  const Row rows[] = {
    { "momentary", EBUR128_MODE_M | EBUR128_MODE_HISTOGRAM },
    { "short-term", EBUR128_MODE_S },
    { "integrated", EBUR128_MODE_I },
  };
  for (int channels : { 1, 2, 3, 4, 5, 6, 8 })
    for (const Row& row : rows)
    {
      SCOPED_TRACE(std::string(row.kind) + ", " + std::to_string(channels) + " channels");
      // Noise that gets louder then quieter, so that gating has work to do.
      Planar signal = MakeNoise(channels, static_cast<std::size_t>(kRate) * 8, 0.3, 1234u + channels);
      // Channel c runs at 0.05 * (c + 1) of the noise in the first half and at 0.002 in the
      // second, so channel 0 drops by 20 log10(25), about 28 dB.
      for (int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < signal.Frames(); ++i)
          signal.data[c][i] *= (i < signal.Frames() / 2) ? 0.05 * (c + 1) : 0.002;

      AnyMeter m;
      AutoGainLUFS& meter = m.Get(row.kind);
      meter.Prepare(channels, kRate);
      meter.Reset();
      EXPECT_EQ(meter.GetMode(), row.mode);
      DirectLibrary direct(channels, kRate, row.mode, MapFor(channels));

      int compared = 0;
      std::size_t nextCheck = kRate / 2;
      ForEachBlock(signal, { 441, 1, 1024, 37, 4096 }, [&](double** p, int n, std::size_t end) {
        meter.Process(p, n);
        direct.Add(p, n);
        // Blocks of mixed sizes overrun the check points, so a comparison runs at the first block
        // end at or past each point, after both sides got the same samples.
        if (end < nextCheck)
          return;
        nextCheck += kRate / 2;
        ++compared;
        double expected = 0.0;
        // The library's global value is clamped at -70, the integrated meter's floor, so a
        // -infinity or anything lower is expected as -70.
        if (row.mode == EBUR128_MODE_I)
          expected = std::max(direct.Global(), -70.0);
        else if (row.mode == EBUR128_MODE_S)
          expected = direct.ShortTerm();
        else
          expected = direct.Momentary();
        const double got = meter.GetLoudness();
        // Infinities are compared exactly: their difference is NaN, which EXPECT_NEAR would
        // reject.
        if (std::isinf(expected))
          EXPECT_EQ(got, expected) << "at frame " << end;
        else
          EXPECT_NEAR(got, expected, 1e-9) << "at frame " << end;
      });
      // Up to 16 check points exist, so at least 15 comparisons show the callback ran through most
      // of the signal.
      EXPECT_GE(compared, 15);
    }
}
