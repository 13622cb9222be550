#pragma once

#include <cstdint>

#include "dsp/limiters/EnvelopeStage.h"

// Feed-forward compressor for a block of channels linked to one gain.
//
// Detects the level of the mean of its channels (or of a sidechain), computes
// the gain in natural-log units ("log units": x dB is ln(10^(x / 20))) with a
// soft knee, and smooths the gain term. Optional automatic modes: attack and
// release times that follow the crest (average power over peak power) with
// hysteresis, a threshold from the smallest crest seen, an adaptive knee with
// infinite ratio, and makeup gain from the smoothed gain term.
//
// The ratio maps to a slope of (1 - ratio) / 19 in the log domain: ratio 1 is
// no compression and ratio 20 a slope of -1, which cancels the whole overshoot
// (limiting). In between the law is gentle: ratio r leaves an output slope of
// (20 - r) / 19, a conventional ratio of 19 / (20 - r) (ratio 2 compresses like
// 1.06:1, ratio 10 like 1.9:1).
//
// Without automatic makeup and knee the returned gain does not depend on the
// gain smoother: SetAttack and SetRelease then act through the level
// detector's manual times only.
//
// Order of use: construct; SetSampleRate; SetAttack and SetRelease (the gain
// smoother's coefficients are computed from the rate at that moment);
// SetChannels; other setters at will; Process per block. Before the first
// SetAttack / SetRelease the gain smoother's coefficients are 0: it follows
// the gain term at once.
//
// Choices where the callers' limits are not kept:
// - A channel count below 1 makes Process reset its meters and return with the
//   buffers untouched (the mean would divide by zero).
// - The automatic threshold ignores the crest while no power has been tracked
//   yet (average and peak power both 0 would give 0 / 0); the threshold then
//   stays at ln(1000), +60 dB, until the first loud sample.
// The sidechain pointer is the caller's: a copy of the compressor reads the
// same sidechain. No anti-denormal offset: a subnormal input sample comes out
// scaled, as any other.
// Not used by the plug-in; part of the library of dynamics processors.
class DynamicsCompressor
{
public:
  DynamicsCompressor(double attackMinMs, double attackMaxMs, double releaseMinMs, double releaseMaxMs);

  // Rate copies of the detector and the gain smoother (truncated to whole Hz).
  // [audio thread or main thread, set-up]
  void SetSampleRate(double rate);
  // Number of channels in a block. [audio thread or main thread, set-up]
  void SetChannels(int count);
  // Manual detector times, and the gain smoother's coefficients at the rate
  // set before. [audio thread]
  void SetAttack(double ms);
  void SetRelease(double ms);
  // In dB, stored in log units. [audio thread]
  void SetThreshold(double dB);
  void SetKnee(double dB);
  void SetMakeup(double dB);
  // Slope (1 - ratio) / 19. [audio thread]
  void SetRatio(double ratio);
  // Mode switches. [audio thread]
  void SetAutoAttack(bool on) { mAutoAttack = on; }
  void SetAutoRelease(bool on) { mAutoRelease = on; }
  void SetAutoKnee(bool on) { mAutoKnee = on; }
  void SetAutoMakeup(bool on) { mAutoMakeup = on; }
  void SetAutoThreshold(bool on) { mAutoThreshold = on; }
  void SetSidechainEnabled(bool on) { mSidechainOn = on; }
  // Sidechain channels (at least the block's channel count, each at least a
  // block long), read while enabled and while it and its first pointer are set.
  // [audio thread]
  void SetSidechain(double** channels) { mSidechain = channels; }
  bool IsSidechainEnabled() const { return mSidechainOn; }

  // Meters of the last Process call. [audio thread]
  double GetMinGain() const { return mMinGain; }
  double GetPeakLevel() const { return mPeakLevel; }

  // Compresses the first frames samples of mChannels channels in place.
  // [audio thread]
  void Process(double** channels, int frames);
  // One step of the gain computer for a linear level; the linear gain.
  // [audio thread]
  double ComputeGain(double level);

protected:
  double** DetectionSource(double** channels) const;
  void TrackPower(double* const* source, int frames);
  double AttackTimeMs();
  double ReleaseTimeMs(double attackMs);

  double mSmoothedGain = 0.0;
  double mMinGain = 1.0;
  double mAttackMs = 100.0;
  double mReleaseMs = 100.0;
  double mThresholdLog = 0.0;
  double mSlope = 0.0;
  double mKneeLog = 0.0;
  double mMakeupLog = 0.0;
  double mPeakLevel = 0.0;
  double** mSidechain = nullptr;
  bool mAutoAttack = false;
  bool mAutoRelease = false;
  bool mAutoKnee = false;
  bool mAutoMakeup = false;
  bool mAutoThreshold = false;
  bool mSidechainOn = false;
  int32_t mChannels = 0;
  double mCrestCoef = 0.01;
  double mAvgPower = 0.0;
  double mPeakPower = 0.0;
  double mCrestMin = 1000.0;
  double mAttackMaxMs;
  double mAttackMinMs;
  double mReleaseMaxMs;
  double mReleaseMinMs;
  double mAutoAttackRaw = 1.0;
  double mAutoAttackMs = 0.0;
  double mAutoReleaseMs = 0.0;
  double mAttackSensitivity = 1.0;
  double mReleaseSensitivity = 1.0;
  EnvelopeStage mDetector;
  EnvelopeStage mGainSmoother;
};
