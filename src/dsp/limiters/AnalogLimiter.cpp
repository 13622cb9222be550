/*
 * Computes a limiter gain from a signal peak. The peak in dB is compared with a threshold: a 1 dB
 * knee is centred on the threshold, and a 0.99 slope applies above the knee. An envelope stage
 * smooths the peak with attack and release coefficients tied to the sample rate. SetSampleRate
 * stores the rate that SetRelease reads and recomputes both coefficients itself.
 */
#include "dsp/limiters/AnalogLimiter.h"

#include <algorithm>
#include <cmath>

#include "dsp/limiters/DynamicsMath.h"

using dynamics::kDbToLn;
using dynamics::kLnToDb;
using dynamics::OneOverECoefficient;

namespace
{
constexpr double kKneeWidthDb = 1.0;
constexpr double kSlope = 0.99;  // ratio 100:1
constexpr double kHalfSlope = 0.495;
}  // namespace

void AnalogLimiter::SetRelease(double ms)
{
  mReleaseMs = ms;
  const double rate = mStage.mEnvelopeRate;
  mStage.mReleaseCoef = OneOverECoefficient(-1.0 / (ms * 0.001 * rate));
  // The attack coefficient depends only on the rate, not on any setting.
  mStage.mAttackCoef = OneOverECoefficient(-100.0 / rate);
}

void AnalogLimiter::SetThreshold(double dB)
{
  mThreshold = std::exp(kDbToLn * dB);
  mThresholdDb = dB;
  UpdateKnee();
}

void AnalogLimiter::UpdateKnee()
{
  mKneeWidthDb = kKneeWidthDb;
  mKneeLowDb = mThresholdDb - 0.5 * kKneeWidthDb;
  mKneeHighDb = mThresholdDb + 0.5 * kKneeWidthDb;
}

void AnalogLimiter::SetSampleRate(int rate)
{
  Limiter::SetSampleRate(rate);
  mStage.mEnvelopeRate = rate;
  UpdateKnee();
  const double rateHz = rate;
  mStage.mReleaseCoef = OneOverECoefficient(-1.0 / (mReleaseMs * 0.001 * rateHz));
  mStage.mAttackCoef = OneOverECoefficient(-100.0 / rateHz);
}

double AnalogLimiter::UpdateEnvelope(double ratio) { return mStage.Step(std::abs(ratio)); }

double AnalogLimiter::ComputeGain(double peak)
{
  // Example: with threshold -1 dB, a 2 dB peak lies above the knee's high edge of -0.5 and gives
  // (-1 - 2) × 0.99 = -2.97 dB. At the threshold itself, the knee gives -0.5 × 0.2475 ≈ -0.124 dB.
  // A zero peak gives x = -inf and a gain of 1.
  const double x = std::log(std::abs(peak)) * kLnToDb;
  double gainDb = 0.0;
  if (x > mKneeLowDb && !(x >= mKneeHighDb))
    gainDb = (mKneeLowDb - x) * ((x - mKneeLowDb) * kHalfSlope) / mKneeWidthDb;
  else
    gainDb = std::min(0.0, (mThresholdDb - x) * kSlope);
  return std::exp(gainDb * kDbToLn);
}

void AnalogLimiter::Clear()
{
  SimpleLimiter::Clear();
  mStage.mEnvelope = 1.0;
}
