#pragma once

#include "dsp/limiters/EnvelopeStage.h"
#include "dsp/limiters/SimpleLimiter.h"

// Limiter with exponential (1/e) time constants and a soft-knee gain law in dB.
//
// One envelope stage of its own smooths the attenuation ratio: attack 1/e in
// 10 ms, release 1/e in mReleaseMs. The gain law has a 1 dB knee centred on the
// threshold and a slope of 0.99 dB per dB above it (ratio 100:1), so a peak
// above the threshold comes out 1 % of its excess above it, and peaks inside
// the lower half of the knee get a gain below 1 when Process asks for the
// newest peak while an earlier one leaves the look-ahead.
//
// With the 10 ms look-ahead the attack reaches only 1 - 1/e of a new target
// by the time the peak leaves the delay line, so steps and isolated peaks pass
// the threshold: an isolated peak 6 dB above it comes out about 1.8 dB above,
// the start of a held level 6 dB above it about 1 dB above.
//
// The stage of SimpleLimiter stays in the object but takes no part. The own
// stage starts at a ratio of 1 and the threshold at 0 dB with its knee, so the
// first frames run at unity gain (a stage starting at 0 would raise the output
// by up to 4 dB for tens of milliseconds with this slow attack).
// Not used by the plug-in; part of the limiter library.
class AnalogLimiter : public SimpleLimiter
{
public:
  AnalogLimiter() = default;

  // mReleaseMs = ms; the stage's release exp(-1 / (ms x 0.001 x rate)) and
  // attack exp(-100 / rate) at the stage's rate (both 0 before the first
  // SetSampleRate, and the release 0 for 0 ms or less). [audio thread]
  void SetRelease(double ms) override;
  // Ceiling in dB; moves the knee with it at once. [audio thread]
  void SetThreshold(double dB) override;
  // Limiter's base body, then the stage's rate, the knee and both
  // coefficients; the stage value stays.
  // [audio thread or main thread, set-up] allocates when the look-ahead grows
  void SetSampleRate(int rate) override;
  // One stage step toward abs(ratio); returns the stage value. [audio thread]
  double UpdateEnvelope(double ratio) override;
  // Soft-knee gain for a linear peak (1 for a peak of 0). [audio thread]
  double ComputeGain(double peak) override;
  // SimpleLimiter::Clear, then its own stage back to a ratio of 1, as built. [audio thread]
  void Clear() override;

  // Rebuilds the 1 dB knee around the stored threshold. [audio thread]
  void UpdateKnee();

protected:
  double mKneeWidthDb = 1.0;
  double mKneeLowDb = -0.5;
  double mKneeHighDb = 0.5;
  double mThresholdDb = 0.0;
  EnvelopeStage mStage{.mEnvelope = 1.0};
};
