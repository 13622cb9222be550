#pragma once

#include "dsp/limiters/EnvelopeStage.h"
#include "dsp/limiters/Limiter.h"

// Limiter with one envelope stage on the attenuation ratio (1 ms attack, release
// of mReleaseMs, both in the 60 dB form) and a hard-knee gain law: a peak above
// the threshold gets exactly the gain that brings it to the threshold.
//
// The stage's smoothed ratio starts at 0, so the first few frames after
// construction run with a gain above 1 that settles within a few milliseconds;
// with look-ahead on they output the zeros of the cleared delay lines.
// The plug-in builds TransparentLimiter; this class is its base and the base of
// the release variants.
class SimpleLimiter : public Limiter, protected EnvelopeStage
{
public:
  SimpleLimiter() = default;

  // mReleaseMs = ms and a new release coefficient for the rate set up last
  // (coefficient 0 before the first SetSampleRate, and for 0 ms or less).
  // [audio thread]
  void SetRelease(double ms) override;
  // Base body, then the coefficients for the new rate; the envelope stays.
  // [audio thread or main thread, set-up] allocates when the look-ahead grows
  void SetSampleRate(int rate) override;
  // One stage step toward abs(ratio); returns the smoothed ratio. [audio thread]
  double UpdateEnvelope(double ratio) override;
  // mThreshold / peak above the threshold, else 1. [audio thread]
  double ComputeGain(double peak) override;
  // Limiter::Clear and the envelope back to its starting value. [audio thread]
  void Clear() override;
};
