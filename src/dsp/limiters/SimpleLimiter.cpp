/*
 * Fills in Limiter's hooks with one envelope stage on the absolute attenuation ratio and a
 * hard-knee law; the stored mReleaseMs is set up again for each rate.
 */
#include "dsp/limiters/SimpleLimiter.h"

#include <cmath>

void SimpleLimiter::SetRelease(double ms)
{
  mReleaseMs = ms;
  SetReleaseSixtyDb(ms);
}

void SimpleLimiter::SetSampleRate(int rate)
{
  Limiter::SetSampleRate(rate);
  SetUpSixtyDb(rate, mReleaseMs);
}

double SimpleLimiter::UpdateEnvelope(double ratio) { return Step(std::abs(ratio)); }

// Peak 0.8 with threshold 0.5 gives 0.625, bringing the peak to 0.5.
double SimpleLimiter::ComputeGain(double peak) { return peak > mThreshold ? mThreshold / peak : 1.0; }

void SimpleLimiter::Clear()
{
  Limiter::Clear();
  mEnvelope = 0.0;
}
