#include "dsp/limiters/TransparentLimiter.h"

#include <algorithm>
#include <cmath>

namespace
{
// Restarts the hold after mHoldLength frames, otherwise carries the largest ratio.
double UpdateHold(double& hold, int32_t& counter, int32_t holdLength, double ratio)
{
  double start = hold;
  if (counter >= holdLength)
  {
    counter = 0;
    start = 0.0;
  }
  else
  {
    ++counter;
  }
  hold = std::max(start, ratio);
  return hold;
}
}  // namespace

void TransparentLimiter::SetSampleRate(int rate)
{
  const bool changed = rate != mSampleRate;
  SimpleLimiter::SetSampleRate(rate);
  // The same rate keeps the holds in step with the peaks still in the look-ahead.
  if (!changed)
    return;
  mHoldLength = rate / 128;
  RestartHoldCounters();
}

void TransparentLimiter::RestartHoldCounters()
{
  mHoldCounter1 = 0;
  // Half a hold length out of step, so one of the two always covers the last
  // half hold length.
  mHoldCounter2 = mSampleRate / 256;
}

void TransparentLimiter::Clear()
{
  SimpleLimiter::Clear();
  mHold1 = 0.0;
  mHold2 = 0.0;
  RestartHoldCounters();
}

double TransparentLimiter::UpdateEnvelope(double ratio)
{
  const double hold1 = UpdateHold(mHold1, mHoldCounter1, mHoldLength, ratio);
  const double hold2 = UpdateHold(mHold2, mHoldCounter2, mHoldLength, ratio);
  return Step(std::abs(hold1 >= hold2 ? hold1 : hold2));
}
