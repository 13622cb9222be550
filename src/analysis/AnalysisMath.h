#pragma once
// The numeric pieces of the analysis that stand on their own.
#include <array>
#include <vector>

namespace tq
{
// Convergence shown as progress for a loudness error in LU: 1 at 0 LU, 0 from 5 LU.
double ConvergenceOf(double errorLu);

// Release time in ms (1 to 999) for the limiters, from how far the programme's
// running average power sits below its peak envelope, block by block.
double EstimateReleaseTimeMs(const std::array<std::vector<double>, 2>& recording, int nc, int n);

// dB in the solvers' damped search, to a linear gain.
double SolverDbToGain(double dB);

// The solvers search within this many dB either side of unity, so every gain
// they find lies between SolverDbToGain(-kMaxSolverGainDb) and
// SolverDbToGain(kMaxSolverGainDb).
inline constexpr double kMaxSolverGainDb = 60.0;
// The range EstimateReleaseTimeMs returns in.
inline constexpr double kMinReleaseMs = 1.0;
inline constexpr double kMaxReleaseMs = 999.0;
} // namespace tq
