/*
 * Runs the thrust and limiter gain solvers in isolation on SolverRig, a private chain built as the
 * analysis builds it. It checks their iteration logs, returned gains and convergence values. The
 * cases are a recording already on target, silence that climbs to the +60 dB clamp, and saturation
 * that adds nearly 4 LU. Two more cover a clock that spends the time budget and a limiter run that
 * libebur128 must measure on target.
 */
#include <chrono>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

#include "analysis/AnalysisMath.h"
#include "platform/plugin/IPlugLogger.h"
#include "support/PluginTestAccess.h"
#include "support/Reference.h"

namespace
{
// The private chain of one solver run, as the analysis builds it.
struct SolverRig
{
  // The recording is taken by value and moved in; n comes from the left channel's length.
  SolverRig(int nc, double rate, std::vector<double> left, std::vector<double> right)
    : nc(nc), n(static_cast<int>(left.size()))
  {
    recording[0] = std::move(left);
    recording[1] = std::move(right);
    for (auto& ch : thrust)
    {
      ch.DesignFilters(rate);
      ch.SetBlockDefaults();
    }
    for (auto& l : limiters)
    {
      l.SetSampleRate(static_cast<int>(rate));
      // Each limiter handles one channel, with threshold -0.1 and release 100.
      l.SetChannels(1);
      l.SetThreshold(-0.1);
      l.SetRelease(100.0);
    }
    // Both meters share the AutoGainLUFS base, so one loop prepares them for nc channels and turns
    // per-channel mode off, resetting again after the switch.
    for (AutoGainLUFS* m : {static_cast<AutoGainLUFS*>(&integrated), static_cast<AutoGainLUFS*>(&momentary)})
    {
      m->Prepare(nc, static_cast<int>(rate));
      m->Reset();
      m->SetPerChannel(false);
      m->Reset();
    }
    for (int c = 0; c < 2; ++c)
    {
      // driven and processed are zeroed to n frames on both channels, even for a mono rig.
      driven[c].assign(static_cast<size_t>(n), 0.0);
      processed[c].assign(static_cast<size_t>(n), 0.0);
    }
  }
  double Thrust(TavrinQuorvane& plug)
  {
    // Forwards the rig's state to the solver; the driven and processed vectors are overwritten as
    // it iterates.
    return plug.SolveThrustGain(nc, n, thrust, integrated, momentary, driven, processed, recording);
  }
  double Limiter(TavrinQuorvane& plug, double thrustGain)
  {
    return plug.SolveLimiterGain(nc, n, thrust, limiters, integrated, driven, processed, recording, thrustGain);
  }
  int nc, n;
  std::array<std::vector<double>, 2> recording, driven, processed;
  std::array<ThrustChannel, 2> thrust;
  std::array<TransparentLimiter, 2> limiters;
  AutoGainLUFSIntegrated integrated;
  AutoGainLUFSMomentary momentary;
};

std::vector<double> Sine(double rate, double seconds, double amplitude, double frequency)
{
  // The length is rate times seconds, truncated to whole samples.
  std::vector<double> x(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
  return x;
}

double GainDbIn(const std::string& line)
{
  std::smatch m;
  // Captures the token after "Gain: " up to the next space as the iteration's gain in dB.
  EXPECT_TRUE(std::regex_search(line, m, std::regex("Gain: (\\S+) dB")));
  return std::stod(m[1]);
}
} // namespace

TEST(ThrustSolver, RecordingAlreadyOnTargetConvergesAtIterationZero)
{
  auto plug = MakePreparedPlug(48000.0, 512, 1);
  TavrinQuorvaneTestAccess access(*plug);
  auto x = Sine(48000.0, 4.0, 0.3, 997.0);
  // The saturated recording's loudness, measured by libebur128 directly.
  ThrustChannel reference;
  reference.DesignFilters(48000.0);
  reference.SetBlockDefaults();
  std::vector<double> saturated(x.size());
  for (size_t i = 0; i < x.size(); ++i)
    saturated[i] = reference.Saturate(x[i]);
  // The target equals the reference loudness of the saturated tone, so the first measurement at 0
  // dB is already within tolerance.
  access.TargetLoudness() = ReferenceIntegratedLufs({&saturated}, 48000.0);

  LogCapture log;
  SolverRig rig(1, 48000.0, x, std::vector<double>(x.size()));
  // The result is exactly unity gain, after one iteration line and one converged line.
  EXPECT_EQ(rig.Thrust(*plug), 1.0);
  const auto iterations = log.Starting("[Thrust PID] Iter: ");
  ASSERT_EQ(iterations.size(), 1u);
  EXPECT_EQ(iterations[0].rfind("[Thrust PID] Iter: 0 | Gain: 0 dB | Meas: ", 0), 0u) << iterations[0];
  EXPECT_EQ(log.Starting("[Thrust PID] Converged within error tolerance.").size(), 1u);
  EXPECT_GE(access.ThrustConvergence().load(), 0.98);
}

TEST(ThrustSolver, SilenceRunsTwentyIterationsInsideSixtyDecibels)
{
  auto plug = MakePreparedPlug(48000.0, 512, 2);
  TavrinQuorvaneTestAccess access(*plug);
  access.TargetLoudness() = -14.0;
  LogCapture log;
  // One second of silence on both channels, which the meter floors at -70 LUFS.
  SolverRig rig(2, 48000.0, std::vector<double>(48000, 0.0), std::vector<double>(48000, 0.0));
  const double gain = rig.Thrust(*plug);
  const auto iterations = log.Starting("[Thrust PID] Iter: ");
  ASSERT_EQ(iterations.size(), 20u);
  // The floor of -70 LUFS gives an error of 56 LU: 0, 28, 56, then the +60 dB clamp.
  const double expectedGains[] = {0.0, 28.0, 56.0, 60.0};
  for (int i = 0; i < 20; ++i)
  {
    SCOPED_TRACE(iterations[static_cast<size_t>(i)]);
    EXPECT_EQ(iterations[static_cast<size_t>(i)].rfind("[Thrust PID] Iter: " + std::to_string(i) + " |", 0), 0u);
    EXPECT_NEAR(GainDbIn(iterations[static_cast<size_t>(i)]), expectedGains[std::min(i, 3)], 1e-9);
  }
  // +60 dB is a linear gain of 1000. A 56 LU error is beyond 5 LU, so the convergence falls to 0.
  EXPECT_NEAR(gain, 1000.0, 1e-6);
  EXPECT_EQ(access.ThrustConvergence().load(), 0.0);
}

TEST(ThrustSolver, StopsWhenSaturationAddsNearlyFourLU)
{
  // A quiet 1 kHz tone is driven at full drive, where the curve's small-signal
  // gain is 2: the saturation adds about 6 LU while the result is below target.
  auto plug = MakePreparedPlug(48000.0, 512, 1);
  TavrinQuorvaneTestAccess access(*plug);
  access.TargetLoudness() = -14.0;
  LogCapture log;
  // The right channel holds 96000 zero samples, matching two seconds at 48 kHz.
  SolverRig rig(1, 48000.0, Sine(48000.0, 2.0, 0.01, 1000.0), std::vector<double>(96000));
  EXPECT_EQ(rig.Thrust(*plug), 1.0);
  const auto iterations = log.Starting("[Thrust PID] ");
  ASSERT_EQ(iterations.size(), 1u); // no converged or time-out line
  std::smatch m;
  // The single line must end with MaxDelta 4 and report a delta of at least 3.9, and no converged
  // or time-out line may follow.
  ASSERT_TRUE(std::regex_search(iterations[0], m, std::regex("Delta: (\\S+) \\| MaxDelta: 4$")));
  EXPECT_GE(std::stod(m[1]), 3.9);
}

TEST(Solvers, TimeOutSetsConvergenceToOne)
{
  auto plug = MakePreparedPlug(48000.0, 512, 1);
  TavrinQuorvaneTestAccess access(*plug);
  // Six seconds pass per reading of the clock: the budget is spent after iteration 1.
  auto now = std::chrono::steady_clock::time_point{};
  // The analysis clock is replaced: each reading advances six seconds, so the 12 s budget runs out
  // after iteration 1.
  access.AnalysisClock() = [&now] { return now += std::chrono::seconds(6); };
  LogCapture log;
  SolverRig rig(1, 48000.0, std::vector<double>(48000, 0.0), std::vector<double>(48000));
  const double thrust = rig.Thrust(*plug);
  EXPECT_NEAR(thrust, tq::SolverDbToGain(28.0), 1e-9); // the gain of the iteration just measured
  EXPECT_EQ(access.ThrustConvergence().load(), 1.0);
  const auto timeouts = log.Starting("[Thrust PID] Timeout reached (");
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_EQ(timeouts[0], "[Thrust PID] Timeout reached (12s). Exiting loop. Last Error: 56");

  const double limiter = rig.Limiter(*plug, 1.0);
  // The limiter solver on the same silence also times out. The test expects 0.8 times the 56 LU
  // error, in dB, as its gain, and a convergence of 1.
  EXPECT_NEAR(limiter, tq::SolverDbToGain(0.8 * 56.0), 1e-9);
  EXPECT_EQ(access.LimiterConvergence().load(), 1.0);
  EXPECT_EQ(log.Starting("[Limiter PID] Timeout reached (12s). Exiting loop. Last Error: 56").size(), 1u);
}

TEST(LimiterSolver, ReachesTheTargetAsLibebur128MeasuresIt)
{
  auto plug = MakePreparedPlug(48000.0, 512, 2);
  TavrinQuorvaneTestAccess access(*plug);
  access.TargetLoudness() = -12.0;
  auto left = Sine(48000.0, 4.0, 0.2, 440.0);
  auto right = Sine(48000.0, 4.0, 0.15, 660.0);
  SolverRig rig(2, 48000.0, left, right);
  LogCapture log;
  // A thrust gain of 1.0 is passed, so only the limiter's gain moves.
  rig.Limiter(*plug, 1.0);
  EXPECT_EQ(log.Starting("[Limiter PID] Converged within error tolerance.").size(), 1u);
  // The driven vectors hold the limited signal of the last iteration.
  const double measured = ReferenceIntegratedLufs({&rig.driven[0], &rig.driven[1]}, 48000.0);
  EXPECT_NEAR(measured, -12.0, 0.1);
}
