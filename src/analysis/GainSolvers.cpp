// Damped searches for the thrust gain and the limiter gain that bring the
// recording to the target loudness. Each iteration measures the whole recording.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include "analysis/AnalysisMath.h"
#include "analysis/Measurement.h"
#include "core/TavrinQuorvane.h"
#include "platform/plugin/IPlugLogger.h"

using iplug::LogLineBuilder;

namespace
{
// Each solver measures at most 20 times; without an earlier exit it returns the gain from the last
// adjustment.
constexpr int kMaxIterations = 20;
// A measured loudness within 0.1 LU of the target counts as converged.
constexpr double kToleranceLu = 0.1;
// The stop test uses 3.9 LU; kLoggedMaxDeltaLu is only printed in the log.
constexpr double kMaxSaturationDeltaLu = 3.9;
constexpr double kLoggedMaxDeltaLu = 4.0;
// Ten seconds, counted by mAnalysisClock from the start of each solver separately.
constexpr std::chrono::nanoseconds kTimeBudget{10'000'000'000};

// Keeps each step's result within ±kMaxSolverGainDb, the range the header promises for the found
// gains.
double ClampGainDb(double gainDb) { return std::min(std::max(gainDb, -tq::kMaxSolverGainDb), tq::kMaxSolverGainDb); }

long long ElapsedSeconds(std::chrono::steady_clock::duration elapsed)
{
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
}

// The recording times a gain through each channel's saturator, which carries its
// filter state on from the call before; the driven samples too when asked for.
void SaturateRecording(int nc, int n, std::array<ThrustChannel, 2>& thrust,
                       const std::array<std::vector<double>, 2>& recording, double gain,
                       std::array<std::vector<double>, 2>* driven, std::array<std::vector<double>, 2>& processed)
{
  // Only the first nc channels are written; processed, and driven when given, must hold at least n
  // frames for each.
  for (size_t c = 0; c < static_cast<size_t>(nc); ++c)
  {
    const double* in = recording[c].data();
    double* drv = driven ? (*driven)[c].data() : nullptr;
    double* out = processed[c].data();
    for (int k = 0; k < n; ++k)
    {
      const double x = in[k] * gain;
      if (drv)
        drv[k] = x;
      out[k] = thrust[c].Saturate(x);
    }
  }
}

// The exits both searches share, checked after each measurement: the run was
// cancelled (its result will be dropped), within tolerance, or out of time (an
// iteration once begun always completes).
template <typename Clock, typename Publish>
bool ReachedAnExit(std::string_view source, double error, std::chrono::steady_clock::time_point start,
                   const Clock& clock, bool cancelled, const Publish& publishConvergence)
{
  // Checked first, so a cancelled run leaves without logging or publishing.
  if (cancelled)
    return true;
  if (std::fabs(error) <= kToleranceLu)
  {
    LogLineBuilder() << source << "Converged within error tolerance.";
    return true;
  }
  const auto elapsed = clock() - start;
  if (elapsed >= kTimeBudget)
  {
    // On timeout the progress shows 1.0 even though the error is still outside tolerance.
    publishConvergence(1.0);
    LogLineBuilder() << source << "Timeout reached (" << ElapsedSeconds(elapsed)
                     << "s). Exiting loop. Last Error: " << error;
    return true;
  }
  return false;
}
} // namespace

double TavrinQuorvane::SolveThrustGain(int nc, int n, std::array<ThrustChannel, 2>& thrust,
                                       AutoGainLUFSIntegrated& integrated, AutoGainLUFSMomentary& momentary,
                                       std::array<std::vector<double>, 2>& driven,
                                       std::array<std::vector<double>, 2>& processed,
                                       const std::array<std::vector<double>, 2>& recording)
{
  const double target = mTargetLoudness.load();
  const auto start = mAnalysisClock();
  // The search starts at unity gain.
  double gainDb = 0.0;
  for (int i = 0; i < kMaxIterations; ++i)
  {
    const double g = tq::SolverDbToGain(gainDb);
    SaturateRecording(nc, n, thrust, recording, g, &driven, processed);

    const double measured = tq::MeasureLoudness(integrated, processed, nc, n);
    const double drivenMomentary = tq::MeasureMomentaryTail(momentary, driven, nc, n);
    const double processedMomentary = tq::MeasureMomentaryTail(momentary, processed, nc, n);
    // How much loudness the saturator adds over the last second of the recording.
    const double delta = processedMomentary - drivenMomentary;
    const double error = target - measured;
    // E.g. an error of 1 LU shows as progress 0.8.
    PublishProgress(mThrustConvergence, tq::ConvergenceOf(error));

    LogLineBuilder() << "[Thrust PID] Iter: " << i << " | Gain: " << gainDb << " dB" << " | Meas: " << measured
                     << " LUFS" << " | Target: " << target << " LUFS" << " | Error: " << error
                     << " | Delta: " << delta << " | MaxDelta: " << kLoggedMaxDeltaLu;

    // Returns g, the gain just measured, not a further adjusted one.
    if (ReachedAnExit("[Thrust PID] ", error, start, mAnalysisClock, AnalysisCancelled(),
                      [this](double c) { PublishProgress(mThrustConvergence, c); }))
      return g;
    // The saturation already adds nearly 4 LU at the end of the recording: more
    // drive would only distort; the limiter stage makes up the rest.
    if (delta >= kMaxSaturationDeltaLu && error > 0.0)
      return g;
    // Half the error in dB per step: measured −18 LUFS against a −14 target gives error 4 and a 2
    // dB rise. A non-finite error leaves the gain as it was.
    if (std::isfinite(error))
      gainDb = ClampGainDb(gainDb + 0.5 * error);
  }
  // After all 20 iterations this is the adjusted gain, which was never measured.
  return tq::SolverDbToGain(gainDb);
}

double TavrinQuorvane::SolveLimiterGain(int nc, int n, std::array<ThrustChannel, 2>& thrust,
                                        std::array<TransparentLimiter, 2>& limiters, AutoGainLUFSIntegrated& integrated,
                                        std::array<std::vector<double>, 2>& driven,
                                        std::array<std::vector<double>, 2>& processed,
                                        const std::array<std::vector<double>, 2>& recording, double thrustGain)
{
  // Saturated once at the thrust gain, with filter state carried on from the thrust search;
  // processed then stays fixed while only the limiter gain varies.
  SaturateRecording(nc, n, thrust, recording, thrustGain, nullptr, processed);

  const double target = mTargetLoudness.load();
  const auto start = mAnalysisClock();
  double gainDb = 0.0;
  for (int i = 0; i < kMaxIterations; ++i)
  {
    const double g = tq::SolverDbToGain(gainDb);
    for (int c = 0; c < nc; ++c)
    {
      const double* src = processed[static_cast<size_t>(c)].data();
      double* drv = driven[static_cast<size_t>(c)].data();
      // driven is reused as the limiter's working buffer and overwritten every iteration.
      for (int k = 0; k < n; ++k)
        drv[k] = src[k] * g;
      double* channel[1] = {drv};
      // The limiters are not cleared between iterations, so each pass starts from the state the
      // previous one left.
      limiters[static_cast<size_t>(c)].Process(channel, n);
    }

    const double measured = tq::MeasureLoudness(integrated, driven, nc, n);
    const double error = target - measured;
    PublishProgress(mLimiterConvergence, tq::ConvergenceOf(error));

    LogLineBuilder() << "[Limiter PID] Iter: " << i << " | Gain: " << gainDb << " dB" << " | Meas: " << measured
                     << " LUFS" << " | Target: " << target << " LUFS" << " | Error: " << error;

    if (ReachedAnExit("[Limiter PID] ", error, start, mAnalysisClock, AnalysisCancelled(),
                      [this](double c) { PublishProgress(mLimiterConvergence, c); }))
      return g;
    if (std::isfinite(error))
      gainDb = ClampGainDb(gainDb + 0.8 * error);
  }
  return tq::SolverDbToGain(gainDb);
}
