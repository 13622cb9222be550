#pragma once

#include <cstdint>

#include "dsp/limiters/SimpleLimiter.h"

// The plug-in's limiter: a SimpleLimiter whose envelope follows the larger of
// two staggered peak holds of the attenuation ratio, so the gain holds for a
// few milliseconds after a peak before it releases.
//
// Each hold restarts every mHoldLength + 1 frames (rate / 128) and then carries
// the largest ratio seen since; the two restarts lie half a hold length apart,
// so a single peak keeps the envelope's input up for between about half a hold
// length and a hold length + 1 frames (3.9 to 7.8 ms at any rate).
// At rates below 128 Hz the hold length is 0 and the holds pass the ratio through.
class TransparentLimiter : public SimpleLimiter
{
public:
  TransparentLimiter() = default;

  // SimpleLimiter's body, then, for a new rate, the hold length and restarted
  // hold counters; the hold values and the envelope stay.
  // [audio thread or main thread, set-up] allocates when the look-ahead grows
  void SetSampleRate(int rate) override;
  // Updates both holds with the ratio and steps the envelope toward the larger.
  // [audio thread]
  double UpdateEnvelope(double ratio) override;
  // SimpleLimiter::Clear, then both holds as SetSampleRate leaves them. [audio thread]
  void Clear() override;

protected:
  void RestartHoldCounters();

  double mHold1 = 0.0;
  double mHold2 = 0.0;
  int32_t mHoldLength = 0;
  int32_t mHoldCounter1 = 0;
  int32_t mHoldCounter2 = 0;
};
