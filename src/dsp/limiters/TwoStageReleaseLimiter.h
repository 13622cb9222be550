#pragma once

#include "dsp/limiters/EnvelopeStage.h"
#include "dsp/limiters/SimpleLimiter.h"

// Limiter whose release mixes a slow and a fast stage: two envelope stages on
// the attenuation ratio, both with the 1 ms attack of the family, one releasing
// in mReleaseMs and one in half of it (60 dB form); the envelope is their mean.
// So after a peak the gain recovers faster than SimpleLimiter's with the same
// release time and slower than one with half of it. Gain law: SimpleLimiter's
// hard knee.
//
// The stage of SimpleLimiter stays in the object but takes no part.
// Both own stages start at a ratio of 1 (nothing to reduce), so the first
// frames after construction run at unity gain instead of the raised gain a
// SimpleLimiter shows while its stage climbs from 0.
// Not used by the plug-in; part of the limiter library.
class TwoStageReleaseLimiter : public SimpleLimiter
{
public:
  TwoStageReleaseLimiter() = default;

  // mReleaseMs = ms; the stages release in ms and 0.5 x ms at the rate they
  // were set up for (coefficient 0 before the first SetSampleRate). [audio thread]
  void SetRelease(double ms) override;
  // Limiter's base body, then both stages for the rate; stage values stay.
  // [audio thread or main thread, set-up] allocates when the look-ahead grows
  void SetSampleRate(int rate) override;
  // Steps both stages toward abs(ratio); returns their mean. [audio thread]
  double UpdateEnvelope(double ratio) override;
  // mThreshold / peak above the threshold, else 1. [audio thread]
  double ComputeGain(double peak) override;
  // SimpleLimiter::Clear, then its own stages back to a ratio of 1, as built. [audio thread]
  void Clear() override;

protected:
  EnvelopeStage mStage1{.mEnvelope = 1.0};  // release mReleaseMs
  EnvelopeStage mStage2{.mEnvelope = 1.0};  // release 0.5 x mReleaseMs
};
