/*
 * Checks that the momentary loudness read from the tail of a recording equals the momentary
 * reading of the whole recording, across rates, channel counts, levels and drive gains. Each case
 * builds a programme, scales and saturates each channel through its own ThrustChannel, then
 * measures both the driven and the saturated vectors with one meter.
 */
#include <gtest/gtest.h>

#include "analysis/Measurement.h"
#include "core/ThrustChannel.h"
#include "common/Programme.h"

// The tail-fed momentary reading must equal the reading of the whole recording.
TEST(Measurement, MomentaryFromTheLastSecondMatchesTheWholeRecording)
{
  struct Case
  {
    double rate;
    int nc;
    double levelDb, driveGain;
  } cases[] = {{48000.0, 2, -20.0, 1.0}, {44100.0, 1, -30.0, 8.0}, {96000.0, 2, -6.0, 2.0}, {44100.0, 2, -45.0, 30.0}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.nc << " ch, " << c.levelDb << " dB x" << c.driveGain);
    const Programme p = MakeProgramme(c.rate, 10.0, c.levelDb, c.nc == 2, 3);
    // Both arrays start as copies of the programme: driven is scaled in place, and saturated takes
    // the saturator's output for each driven sample.
    std::array<std::vector<double>, 2> driven{p.left, p.right}, saturated{p.left, p.right};
    std::array<ThrustChannel, 2> thrust;
    for (size_t ch = 0; ch < 2; ++ch)
    {
      thrust[ch].DesignFilters(c.rate);
      thrust[ch].SetBlockDefaults();
      for (size_t i = 0; i < driven[ch].size(); ++i)
      {
        driven[ch][i] *= c.driveGain;
        saturated[ch][i] = thrust[ch].Saturate(driven[ch][i]);
      }
    }
    // One meter serves both measurements of both vectors, prepared for the case's channel count
    // with per-channel mode off.
    AutoGainLUFSMomentary meter;
    meter.Prepare(c.nc, static_cast<int>(c.rate));
    meter.Reset();
    meter.SetPerChannel(false);
    const int n = static_cast<int>(p.left.size());
    for (auto* vectors : {&driven, &saturated})
    {
      const double whole = tq::MeasureLoudness(meter, *vectors, c.nc, n);
      const double tail = tq::MeasureMomentaryTail(meter, *vectors, c.nc, n);
      EXPECT_NEAR(tail, whole, 0.01);
    }
  }
}
