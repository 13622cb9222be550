#pragma once

#include <cstdint>

#include "dsp/limiters/EnvelopeStage.h"
#include "dsp/limiters/SoftKneeGainComputer.h"

// Single-channel feedback limiter stage with five voicings.
//
// Its detector listens to its own output: each input sample times the gain of
// the previous sample and the voicing's drive, rectified, smoothed by two
// envelope stages (1/e time constants) whose mean feeds a SoftKneeGainComputer
// (ratio 20); the computer's gain raised to the voicing's whole power is the
// gain of the sample.
//
// Order of use: construct, SetSampleRate, SetMode, SetAttack, SetRelease, then
// Process per block; the setters' coefficients come from the rate set before.
// A mode change recomputes the halved releases only when mode 4 is chosen;
// leaving mode 4 keeps its halved releases and 100 ms stage B attack until the
// next SetRelease / SetAttack.
//
// After construction (choices of ours): input, output and applied gain 1, so
// the signal passes unchanged until the stage reduces; no voicing chosen
// (mode -1): drive 1, exponent 1 and the gain computer as its constructor
// leaves it; release parameter 0 (1100 ms); both stages at 0 with coefficients
// 0 (they follow the detector at once) until SetAttack / SetRelease.
// No anti-denormal offset: a subnormal input sample comes out scaled, as any
// other. A plain value type: copies are independent.
// Not used by the plug-in; part of the library of dynamics processors.
class FiveModeLimiterStage
{
public:
  FiveModeLimiterStage() = default;

  // Linear factors on every input and every output sample. [audio thread]
  void SetInputGain(double factor) { mInputGain = factor; }
  void SetOutputGain(double factor) { mOutputGain = factor; }
  // Rate copies of both stages; no coefficient is recomputed. [audio thread or main thread, set-up]
  void SetSampleRate(int rate);
  // Stores mode; 0 to 4 set the voicing, other values nothing else. [audio thread]
  void SetMode(int mode);
  // Stage A attack 0.6 a + 0.2 ms; stage B attack 44 ms (100 ms in mode 4). [audio thread]
  void SetAttack(double a);
  // mReleaseMs = 4400 r + 1100; both stages release in it (half in mode 4). [audio thread]
  void SetRelease(double r);
  // Limits one channel in place. [audio thread]
  void Process(double* samples, int frames);
  // Gain applied to the last sample. [audio thread]
  double GetGain() const { return mGain; }

protected:
  // Both stages' release for a time in ms at their own rates.
  void SetReleaseTimes(double ms);

  double mInputGain = 1.0;
  double mOutputGain = 1.0;
  int32_t mMode = -1;
  double mReleaseMs = 1100.0;
  int32_t mGainExponent = 1;
  SoftKneeGainComputer mGainComputer;
  double mDrive = 1.0;
  double mGain = 1.0;
  EnvelopeStage mStageA;
  EnvelopeStage mStageB;
};
