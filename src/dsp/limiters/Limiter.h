#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/limiters/TruePeakDetector.h"

// Abstract base of the look-ahead true-peak limiters.
//
// Works in place on the caller's channel buffers, links all channels to one
// gain and delays the output by the look-ahead (sampleRate / 100 frames with
// look-ahead on, one frame with it off). Per frame: condition the input
// (anti-denormal offset, input gain), detect the frame's true peak, keep it in a
// ring of the last look-ahead frames, set the target gain from the peak that
// leaves the delay line and the newest peak, smooth it through the concrete
// class's envelope, and write the delayed frame times the smoothed gain.
//
// Gain law: a new peak above the threshold lowers the target at once; when a
// limited peak leaves the delay line, the target becomes the gain for the
// largest peak still in the look-ahead (the sliding-window maximum), so no
// sample peak passes the threshold at any release time. What can still pass is
// between the samples: the 4x detector reads up to a few tenths of a dB below a
// 16x reference, and the gain moves within an interpolator's span. Measured with
// +12 dB of drive on the shared test programme at 48 kHz, 10 ms look-ahead, -1 dB
// threshold (LimiterProgramme.MeasuresTruePeakOvershootAgainstRelease), the
// output's true peak over the threshold by a 16x reference: +1.26 dB at a 1 ms
// release, +0.96 dB at 10 ms, +0.50 dB at 100 and 500 ms; libebur128's
// BS.1770-4 true peak and the sample peaks read 0.000 dB at every release.
//
// Required order: construction, SetSampleRate (sizes the buffers), SetChannels,
// optionally SetLookahead(true), then SetRelease / SetThreshold as often as
// wanted and Process block after block. One thread at a time per object; no
// locks. The thread tags below name the live limiters' callers; the analysis
// thread drives its own private limiters the same way. Process allocates
// nothing: the detector has fixed storage and the look-ahead buffers are sized
// by SetSampleRate / SetLookahead.
//
// Choices where the callers' limits are not kept:
// - Look-ahead at sample rates below 100 Hz (sampleRate / 100 = 0) falls back
//   to one frame, the same as look-ahead off.
// - More than kMaxChannels channels: asserted in debug builds; otherwise the
//   first kMaxChannels are limited and the rest pass untouched.
// - Process before any SetSampleRate runs as at rate 0: the constructor already
//   sizes the buffers for one frame, the detector uses factor 4 and the
//   envelope follows at once.
//
// Copies are deep and independent. There are no move operations: a moved-from
// limiter would be left with empty buffers for its look-ahead length, so an
// rvalue copies instead (limiters are copied only during set-up).
class Limiter
{
public:
  static constexpr int kMaxChannels = 8;  // size of the per-frame scratch
  static constexpr int kDelayLineCount = 12;

  Limiter();
  virtual ~Limiter() = default;

  // Release time in ms; each concrete class turns it into coefficients. [audio thread]
  virtual void SetRelease(double ms) = 0;
  // Ceiling compared with the true peaks, in dB. [audio thread]
  virtual void SetThreshold(double dB);
  // Stores the rate, marks the detector for rebuild and clears the look-ahead
  // state as SetLookahead does. The rate it already has changes nothing: the
  // delay lines, peak window and detector history carry on. Overrides run this
  // first. [audio thread or main thread, set-up] allocates when the look-ahead grows
  virtual void SetSampleRate(int rate);
  // Smooths the required attenuation ratio (1 / target gain); returns the
  // smoothed ratio. [audio thread]
  virtual double UpdateEnvelope(double ratio) = 0;
  // Linear gain (at most 1) that brings a linear true peak to the threshold. [audio thread]
  virtual double ComputeGain(double peak) = 0;
  // Forgets every frame heard so far: delay lines, peak ring, window, gains and
  // detector history return to what a new limiter has after SetSampleRate;
  // rate, channels, look-ahead, threshold and release stay. A host's restart of
  // the stream ends in this, so nothing from before it can come out after it.
  // Every limiter with state of its own (envelopes, holds) overrides it and
  // calls its base's first, so a call through a Limiter& clears all of it.
  // Declared after the other virtuals: their slots keep their places.
  // Clears only the storage in use and allocates nothing. [audio thread]
  virtual void Clear();

  // Limits the first frames samples of the first mChannels buffers in place.
  // [audio thread]
  void Process(double** channels, int frames);
  // Delays the frames by the look-ahead as Process does, with the detector, the
  // target and the envelope kept running, but leaves them unlimited: frames
  // that entered through Process still leave with the limiter's gain. Lets an
  // owner switch limiting on and off without moving the audio in time or
  // replaying stale frames. [audio thread]
  void PassThrough(double** channels, int frames);
  // Number of channel buffers Process reads; below 1 Process leaves the buffers
  // alone. A new count marks the detector for rebuild; the count it already
  // has changes nothing. [audio thread or main thread, set-up]
  void SetChannels(int count);
  // Look-ahead of sampleRate / 100 frames when on, else 1; resizes and clears
  // the peak ring, delay lines and window, and clears the detector's history
  // once it is built; gains, envelope and the detector's branches stay.
  // [audio thread or main thread, set-up] allocates when the look-ahead grows
  void SetLookahead(bool on);
  // Builds the true-peak detector now if SetSampleRate or SetChannels marked it
  // for rebuild, so the next Process does not. [main thread, set-up; or audio thread]
  void PrepareDetector();
  // Clears the detector's history once it has been built. [audio thread]
  void ResetTruePeak();
  // Gain applied to every input sample before detection, in dB. [audio thread]
  void SetInputGain(double dB);
  // Stores the release time only; coefficients follow at the next SetSampleRate. [audio thread]
  void SetReleaseTime(double ms);

  // Meters of the last Process call, in dB. [audio thread]
  double GetGainReductionDb() const;
  double GetInputPeakDb() const;
  double GetOutputPeakDb() const;
  // Frames by which the output is delayed. [any thread that owns the limiter]
  int GetLookaheadSamples() const { return mLookahead; }

protected:
  Limiter(const Limiter&) = default;
  Limiter& operator=(const Limiter&) = default;

  // Pushes the newest true peak into the sliding-window maximum and returns the
  // largest true peak of this frame and the mLookahead - 1 frames before it.
  // [audio thread]
  double PushWindowPeak(double truePeak);

  double mInputGain = 1.0;
  double mThreshold = 1.0;
  double mReleaseMs = 500.0;
  int32_t mSampleRate = 0;
  double mMinGain = 1.0;
  double mInputPeak = 0.0;
  double mOutputPeak = 0.0;
  // Keeps silence in the detector and delay lines away from subnormals; the
  // sign flips every block so the offset carries no DC.
  double mDenormalOffset = 1e-15;
  bool mLookaheadOn = false;
  int32_t mChannels = -1;
  std::vector<double> mPeakRing;
  std::array<std::vector<double>, kDelayLineCount> mDelayLines;
  int32_t mPos = 0;
  int32_t mLookahead = 1;
  double mGain = 1.0;
  double mTargetGain = 1.0;
  TruePeakDetector mTruePeak;
  bool mTruePeakReady = false;
  // Monotonic queue of (peak, frame number) in a ring. Between a push and the
  // expiry it holds up to mLookahead + 1 entries; the ring has one slot more
  // than that so that a full queue never looks empty (head == tail).
  std::vector<double> mWindowPeaks;
  std::vector<int64_t> mWindowFrames;
  int32_t mWindowHead = 0;
  int32_t mWindowTail = 0;
  int64_t mFrameCounter = 0;
  // Frames in the delay lines that entered through Process; PassThrough still
  // applies the gain to them.
  int32_t mLimitedFramesAhead = 0;

private:
  template <bool kLimit>
  void Run(double** channels, int frames);
  void UpdateTargetGain(double outgoingPeak, double truePeak, double windowPeak);
};
