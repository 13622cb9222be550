#pragma once

#include "dsp/limiters/EnvelopeStage.h"
#include "dsp/limiters/SimpleLimiter.h"

// Limiter whose release mixes three stages: envelope stages on the attenuation
// ratio with the family's 1 ms attack and releases of 1.0, 0.6 and 0.3 times
// mReleaseMs (60 dB form); the envelope is their mean. Gain law: SimpleLimiter's
// hard knee.
//
// The stage of SimpleLimiter stays in the object but takes no part. The own
// stages start at a ratio of 1, so the first frames run at unity gain.
// Not used by the plug-in; part of the limiter library.
class ThreeStageReleaseLimiter : public SimpleLimiter
{
public:
  ThreeStageReleaseLimiter() = default;

  // mReleaseMs = ms; the stages release in 1.0, 0.6 and 0.3 x ms at the rate
  // they were set up for (coefficient 0 before the first SetSampleRate).
  // [audio thread]
  void SetRelease(double ms) override;
  // Limiter's base body, then the three stages for the rate; stage values stay.
  // [audio thread or main thread, set-up] allocates when the look-ahead grows
  void SetSampleRate(int rate) override;
  // Steps the three stages toward abs(ratio); returns their mean. [audio thread]
  double UpdateEnvelope(double ratio) override;
  // mThreshold / peak above the threshold, else 1. [audio thread]
  double ComputeGain(double peak) override;
  // SimpleLimiter::Clear, then its own stages back to a ratio of 1, as built. [audio thread]
  void Clear() override;

protected:
  EnvelopeStage mStage1{.mEnvelope = 1.0};  // release 1.0 x mReleaseMs
  EnvelopeStage mStage2{.mEnvelope = 1.0};  // release 0.6 x mReleaseMs
  EnvelopeStage mStage3{.mEnvelope = 1.0};  // release 0.3 x mReleaseMs
};
