#pragma once

#include <cstdint>

#include "dsp/limiters/EnvelopeStage.h"
#include "dsp/limiters/SoftKneeGainComputer.h"

// Single-channel feedback limiter stage with selectable voicings: six attack
// modes, five release modes (the last a dual-stage release with fixed 2.8 s
// and 6.2 s times) and three characters (ratio, knee, gain exponent and a
// threshold offset).
//
// Per sample its detector takes the input times the previous sample's gain and
// the drive, rectifies it smoothly (u tanh(50 u)) above mThreshold, smooths it
// with stage A or, dual, a mix of stages A and B (1/e time constants), adds
// mEnvelopeOffset and turns the result into a gain with a SoftKneeGainComputer
// raised to a whole power.
//
// Order of use: construct, SetSampleRate (it computes every coefficient from
// the parameters in force), then presets and setters at will, Process per
// block. mMix is set by an attack mode only while the dual stage is on.
//
// Construction (choices of ours; drive, threshold and offset have no setter,
// so the owner passes them here):
// - drive 1, threshold 0 dB, envelope offset 0 by default: a silent input then
//   gets a gain of exactly 1, and the gain computer's 0 dB threshold lies at
//   the detector's excess over mThreshold;
// - mThreshold = the threshold as a factor, without a character's offset until
//   SetCharacter;
// - the gain computer as its constructor leaves it, exponent 1;
// - attack and release parameters and mix of attack mode 0 and release mode 0
//   (a = 0.01, r = 0.01, mix 0.7), single stage; both stages at 0 with
//   coefficients 0 until SetSampleRate;
// - applied gain and smallest gain 1, so the first sample passes unchanged.
// No anti-denormal offset: a subnormal input sample comes out scaled, as any
// other. A plain value type: copies are independent.
// Not used by the plug-in; part of the library of dynamics processors.
class SixModeLimiterStage
{
public:
  explicit SixModeLimiterStage(double drive = 1.0, double thresholdDb = 0.0, double envelopeOffset = 0.0);

  // Rate copies of both stages, then every coefficient. [audio thread or main thread, set-up]
  void SetSampleRate(int rate);
  // Attack parameter a: stage A attack 127 a + 0.3854 ms; dual, stage B attack
  // 11 a + 0.005576 s. [audio thread]
  void SetAttack(double a);
  // Release parameter r: stage A release 564 r + 84.6 ms; dual, the fixed
  // 2.8 s and 6.2 s releases instead. [audio thread]
  void SetRelease(double r);
  // Switches the second stage and the fixed releases; recomputes every
  // coefficient. [audio thread]
  void SetDualStage(bool on);
  // Presets. Attack modes 0 to 5 and characters 0 to 2; other numbers are
  // ignored. Release modes 0 to 4 first switch the dual stage off; other
  // numbers do only that and recompute. [audio thread]
  void SetAttackMode(int mode);
  void SetReleaseMode(int mode);
  void SetCharacter(int character);
  // Gain computer's ratio; exponent = 1.2 x ratio truncated. [audio thread]
  void SetRatio(double ratio);
  // Limits one channel in place; frames < 1 does nothing. [audio thread]
  void Process(double* samples, int frames);
  // One step of both stages toward abs(x); the envelope before the offset.
  // [audio thread]
  double Detect(double x);

  // [audio thread] for the meters
  double GetGain() const { return mGain; }
  void ResetMinGain() { mMinGain = 1.0; }
  double GetMinGain() const { return mMinGain; }
  // Smallest gain since ResetMinGain in dB, floored at -180 dB.
  double GetGainReductionDb() const;

protected:
  // Steps both stages toward target; returns stage A or, dual, the mix.
  double StepStages(double target);
  void RecomputeCoefficients();
  void SetStageAAttack();
  void SetStageBAttack();
  void SetReleaseCoefficients();

  double mAttackParam = 0.01;
  double mReleaseParam = 0.01;
  double mMix = 0.7;
  int32_t mGainExponent = 1;
  double mEnvelopeOffset = 0.0;
  double mThresholdDb = 0.0;
  double mDrive = 1.0;
  double mGain = 1.0;
  double mThreshold = 1.0;
  bool mDualStage = false;
  EnvelopeStage mStageA;
  EnvelopeStage mStageB;
  SoftKneeGainComputer mGainComputer;
  double mMinGain = 1.0;
};
