/*
 * Standalone numeric helpers for the analysis: a progress figure from a loudness error, the
 * solvers' dB-to-linear conversion, and a release-time estimate drawn from the recording's power
 * statistics.
 */
#include "analysis/AnalysisMath.h"

#include <algorithm>
#include <cmath>

namespace tq
{
double ConvergenceOf(double errorLu)
{
  if (errorLu == 0.0)
    return 1.0;
  // For example, an error of 2 LU gives 1 − 0.4 = 0.6, and any error of 5 LU or more in either
  // direction gives 0.
  return 1.0 - std::min(0.2 * std::fabs(errorLu), 1.0);
}

double SolverDbToGain(double dB)
{
  return std::exp(dB * 0.1151292546497);
}

double EstimateReleaseTimeMs(const std::array<std::vector<double>, 2>& recording, int nc, int n)
{
  constexpr int kBlock = 512;
  constexpr double kPowerFloor = 1e-6;
  constexpr double kPowerThreshold = 0.001;
  // rMin starts above any reachable ratio; with n ≤ 0 the loop never runs and the result is 1000 +
  // 0.5 × (0 − 1000) = 500 ms.
  double avg = 0.0, env = 0.0, rMax = 0.0, rMin = 1000.0;
  for (int start = 0; start < n; start += kBlock)
  {
    const int end = std::min(start + kBlock, n);
    for (int c = 0; c < nc; ++c)
    {
      const double* x = recording[static_cast<size_t>(c)].data();
      for (int k = start; k < end; ++k)
      {
        const double p = std::max(x[k] * x[k], kPowerFloor);
        if (p >= kPowerThreshold)
        {
          avg += 0.01 * (p - avg);
          // env jumps straight to a new peak and otherwise decays like avg, so env stays at or
          // above avg and each ratio lies in 1 to 999.
          env = std::max(env + 0.01 * (p - env), p);
        }
      }
    }
    // Before any sample reached the threshold env is 0 and the ratio counts as 1.
    const double r = env > 0.0 ? std::max(999.0 * avg / env, 1.0) : 1.0;
    rMax = std::max(rMax, r);
    rMin = std::min(rMin, r);
  }
  // The midpoint of the block ratios, e.g. rMin 1 and rMax 201 give 101 ms.
  return rMin + 0.5 * (rMax - rMin);
}
} // namespace tq
