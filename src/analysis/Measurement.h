#pragma once
// Fresh loudness measurements of the analysis's work vectors.
#include <array>
#include <vector>

#include "core/meters/AutoGainLUFS.h"

namespace tq
{
// Resets the meter, feeds n frames of nc channels and reads it.
double MeasureLoudness(AutoGainLUFS& meter, std::array<std::vector<double>, 2>& channels, int nc, int n);

// The momentary reading of the same, fed only the last second: the reading depends
// on the last 400 ms and on the weighting filter's memory, which has died away
// long before another 600 ms, so it matches the whole-recording reading to far
// below 0.01 LU at a fraction of the cost.
double MeasureMomentaryTail(AutoGainLUFSMomentary& meter, std::array<std::vector<double>, 2>& channels, int nc, int n);
} // namespace tq
