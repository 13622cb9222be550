#pragma once

#include <mutex>

// Loudness meter with an optional automatic gain stage. The measurement itself
// (AddFrames, Init, ResetMeasurement, GetLoudness) is left to the derived
// classes; see AutoGainLUFS.h for the library-backed meters the plug-in uses.
//
// Threads: a meter has no thread of its own. The plug-in's live meters are fed
// by the audio thread, read by the main thread's idle update and re-prepared
// by the reset path, and every one of those callers holds the plug-in's meter
// mutex (always before the meter's own `mMutex`). A meter built by the
// analysis belongs to the analysis thread alone. The thread tags below name
// where the plug-in calls each operation; "[any thread]" means the caller
// serialises the calls.
//
// The class has no virtual destructor on purpose: meters are held by value and
// destroyed through their own type. The destructor is protected so that no one
// can delete a meter through a base pointer.
class AutoGainBase
{
public:
  AutoGainBase(const AutoGainBase&) = delete;
  AutoGainBase& operator=(const AutoGainBase&) = delete;

  // Virtual operations, in this slot order.

  // Loudness in LUFS. The base class answers the last value stored by Process;
  // the library-backed meters read the library instead.
  // [any thread] The plug-in reads at its idle rate (main thread), never per
  // block.
  virtual double GetLoudness();

  // Feeds one block of planar samples to the measurement.
  // [audio thread] (or the analysis thread for a private meter)
  virtual void AddFrames(double** channels, int nFrames) = 0;

  // (Re)creates the measurement state for mChannels channels at sampleRate.
  // [any thread]
  virtual void Init(int sampleRate) = 0;

  // Drops every measurement state and starts a fresh one at mSampleRate.
  // [any thread]
  virtual void ResetMeasurement() = 0;

  // Non-virtual operations.

  // Feeds one block and, only while the gain stage applies its gain, reads the
  // loudness and runs the gain stage. With the gain stage off (as in the
  // plug-in) a block costs one library call and never touches `channels`'
  // samples.
  // [audio thread] (or the analysis thread for a private meter)
  void Process(double** channels, int nFrames);

  // Sets the channel count and rate, the smoother's coefficients, and
  // recreates the measurement state. Takes no lock.
  // [any thread] The plug-in calls it from OnReset.
  void Prepare(int channels, int sampleRate);

  // Gain stage back to unity and a fresh measurement.
  // [any thread] The plug-in calls it from OnReset and OnMessage.
  void Reset();

  // Gain stage settings. Nothing in the plug-in or the analysis sets them;
  // the gain stage is off by default, so the meters only measure.
  void SetTarget(double targetLufs) { mTarget = targetLufs; }   // [any thread]
  void SetGate(double gateLufs) { mGate = gateLufs; }           // [any thread]
  void SetHysteresis(bool on) { mHysteresis = on; }             // [any thread]
  void SetApplyGain(bool on) { mApplyGain = on; }               // [any thread]

  // Read-outs of the gain stage, for inspection; nothing in the plug-in uses them.
  double GetTarget() const { return mTarget; }                  // [any thread]
  double GetAutoGain() const { return mAutoGain; }              // [any thread]
  double GetAppliedAutoGain() const { return mAppliedAutoGain; } // [any thread]
  double GetReference() const { return mReference; }            // [any thread]
  bool IsArmed() const { return mArmed; }                       // [any thread]
  int GetChannels() const { return mChannels; }                 // [any thread]
  int GetSampleRate() const { return mSampleRate; }             // [any thread]

protected:
  AutoGainBase();
  ~AutoGainBase() = default;

  // Target of the gain stage. No operation of the program sets it; -23 LUFS
  // (the EBU R128 programme level) is our choice of default.
  double mTarget = -23.0;
  double mLoudness = -120.0;
  double mAutoGain = 1.0;
  double mReference = -100.0;
  double mGate = -120.0;
  int mChannels = 0;
  int mSampleRate = 44100;
  std::mutex mMutex;
  double mSmoothedGain = 0.0;
  // Prepare sets both; until then they hold the value for the initial 44.1 kHz
  // so that an unprepared meter never computes with an undefined coefficient.
  double mRiseCoef;
  double mFallCoef;
  bool mHysteresis = false;
  bool mArmed = false;
  bool mApplyGain = false;
  double mAppliedAutoGain = 1.0;

private:
  // Steps 3 to 5 of Process: hysteresis rule and gain update. Returns false
  // when the block must be left untouched (first in-band block of the
  // hysteresis rule).
  bool UpdateGain(double loudnessLufs);
  void ApplyGain(double** channels, int nFrames);
};
