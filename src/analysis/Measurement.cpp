/*
 * Fresh loudness readings: each call resets the given meter, feeds it a slice of the work vectors
 * and reads the result, so no earlier measurement carries over.
 */
#include "analysis/Measurement.h"

#include <algorithm>

namespace tq
{
namespace
{
double Feed(AutoGainLUFS& meter, std::array<std::vector<double>, 2>& channels, int nc, int first, int frames)
{
  double* pointers[2] = {nullptr, nullptr};
  for (size_t c = 0; c < 2; ++c)
  {
    // A channel vector too short for the slice stays null.
    if (static_cast<int>(channels[c].size()) >= first + frames)
      pointers[c] = channels[c].data() + first;
  }
  meter.Reset();
  // Nothing is fed for zero channels or frames; the reading is then whatever the reset meter
  // reports.
  if (nc >= 1 && frames >= 1)
    meter.Process(pointers, frames);
  return meter.GetLoudness();
}
} // namespace

double MeasureLoudness(AutoGainLUFS& meter, std::array<std::vector<double>, 2>& channels, int nc, int n)
{
  return Feed(meter, channels, nc, 0, n);
}

double MeasureMomentaryTail(AutoGainLUFSMomentary& meter, std::array<std::vector<double>, 2>& channels, int nc, int n)
{
  // One second is sample-rate frames, capped at n: at 48 kHz a 30000-frame recording is measured
  // whole.
  const int tail = std::min(n, std::max(meter.GetSampleRate(), 1));
  return Feed(meter, channels, nc, n - tail, tail);
}
} // namespace tq
