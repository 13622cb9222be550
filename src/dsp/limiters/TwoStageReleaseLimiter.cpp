/*
 * Gives the two-stage limiter its release path. Both envelope stages take their times from
 * mReleaseMs, the second at kStage2Share of it, and the gain law is SimpleLimiter's.
 */
#include "dsp/limiters/TwoStageReleaseLimiter.h"

#include <cmath>

namespace
{
constexpr double kStage2Share = 0.5;
}

void TwoStageReleaseLimiter::SetRelease(double ms)
{
  mReleaseMs = ms;
  mStage1.SetReleaseSixtyDb(ms);
  mStage2.SetReleaseSixtyDb(kStage2Share * ms);
}

void TwoStageReleaseLimiter::SetSampleRate(int rate)
{
  Limiter::SetSampleRate(rate);
  mStage1.SetUpSixtyDb(rate, mReleaseMs);
  mStage2.SetUpSixtyDb(rate, kStage2Share * mReleaseMs);
}

double TwoStageReleaseLimiter::UpdateEnvelope(double ratio)
{
  const double a = std::abs(ratio);
  // For example, stages at 0.5 and 0.9 give an envelope of 0.7.
  return (mStage1.Step(a) + mStage2.Step(a)) * 0.5;
}

double TwoStageReleaseLimiter::ComputeGain(double peak) { return SimpleLimiter::ComputeGain(peak); }

void TwoStageReleaseLimiter::Clear()
{
  SimpleLimiter::Clear();
  mStage1.mEnvelope = 1.0;
  mStage2.mEnvelope = 1.0;
}
