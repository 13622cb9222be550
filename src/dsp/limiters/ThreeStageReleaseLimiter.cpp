/*
 * Swaps SimpleLimiter's stage for three members, each set up with its own share of mReleaseMs;
 * SetRelease and SetSampleRate must apply the same shares.
 */
#include "dsp/limiters/ThreeStageReleaseLimiter.h"

#include <cmath>

namespace
{
constexpr double kStage2Share = 0.6;
constexpr double kStage3Share = 0.3;
constexpr double kOneThird = 0.3333333333333333;
}  // namespace

void ThreeStageReleaseLimiter::SetRelease(double ms)
{
  mReleaseMs = ms;
  mStage1.SetReleaseSixtyDb(ms);
  mStage2.SetReleaseSixtyDb(kStage2Share * ms);
  mStage3.SetReleaseSixtyDb(kStage3Share * ms);
}

void ThreeStageReleaseLimiter::SetSampleRate(int rate)
{
  Limiter::SetSampleRate(rate);
  mStage1.SetUpSixtyDb(rate, mReleaseMs);
  mStage2.SetUpSixtyDb(rate, kStage2Share * mReleaseMs);
  mStage3.SetUpSixtyDb(rate, kStage3Share * mReleaseMs);
}

double ThreeStageReleaseLimiter::UpdateEnvelope(double ratio)
{
  const double a = std::abs(ratio);
  // Stages at 1.0, 0.7 and 0.4 give an envelope of 0.7.
  return (mStage1.Step(a) + mStage2.Step(a) + mStage3.Step(a)) * kOneThird;
}

double ThreeStageReleaseLimiter::ComputeGain(double peak) { return SimpleLimiter::ComputeGain(peak); }

void ThreeStageReleaseLimiter::Clear()
{
  // The base clear runs first, so these three end at 1 while the unused inherited stage goes to 0.
  SimpleLimiter::Clear();
  mStage1.mEnvelope = 1.0;
  mStage2.mEnvelope = 1.0;
  mStage3.mEnvelope = 1.0;
}
