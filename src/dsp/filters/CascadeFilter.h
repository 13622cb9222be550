#pragma once
// The running half of a filter: per-channel stage histories and the sample
// loops in direct form I and II, plus the two-channel one-stage routines.
//
// Samples are interleaved; after each frame's channels the loops step over
// `skip` more samples, so a frame spans (channel count + skip) samples. The
// caller passes buffers that hold frameCount x (channel count + skip) samples.
// All arithmetic is double precision whatever the sample type; a float sample
// is rounded once, after the last stage. The loops allocate nothing, lock
// nothing and call nothing.
//
// Channel counts: the history storage is sized at compile time for any
// channel count (there is no eight-channel ceiling here, and no run-time
// channel setter that could exceed the storage).
//
// The two-channel vector path: on x86_64, when the process-wide
// `gCpuFeatures.sse3` flag is set, `Process` on double samples runs a
// two-channel cascade with both channels in one SSE register, one stage at a
// time over the block. It computes exactly what the scalar loop computes: the
// target coefficients (not a ramp from the smoothing set), the one 1e-25
// offset, the same order of operations, the same history entries (channel c,
// stage s at c * stage count + s) and the frame skip honoured. So the flag
// changes speed and never the result, and a filter may move between the
// paths at any block.

#include <cassert>
#include <cstdint>

#include "dsp/filters/Cascade.h"

namespace DspOld {

// Anti-denormal offset added to the input of every direct form II stage (and
// to the output of the two-channel direct form I routine).
inline constexpr double kAntiDenormal = 1e-25;
// Second offset on the input of the smoothing routines.
inline constexpr double kSmoothedInputOffset = 1e-18;

class CascadeFilter : public virtual Cascade {
 public:
  // [any thread]
  int32_t GetNumChannels() const { return mNumChannels; }

  // Clears every history entry; coefficients stay. [thread that owns the filter]
  void Reset();

  // Direct form II over the samples, in place. [audio thread, or the analysis
  // thread on its private filters]
  void Process(uint64_t frameCount, double* samples, int32_t skip);
  void Process(uint64_t frameCount, float* samples, int32_t skip);

  // Direct form I over the samples, in place; no anti-denormal offset.
  // [audio thread, or the analysis thread on its private filters]
  void ProcessDirectFormI(uint64_t frameCount, double* samples, int32_t skip);
  void ProcessDirectFormI(uint64_t frameCount, float* samples, int32_t skip);

  // Entry c * stage count + s belongs to channel c, stage s. [any thread]
  StageHistory* GetHistory() { return mHistory; }
  const StageHistory* GetHistory() const { return mHistory; }

 protected:
  CascadeFilter() = default;
  // Copies the channel count only: the history storage belongs to the storage
  // class, which copies the entries and points the copy at its own.
  CascadeFilter(const CascadeFilter& other) : Cascade(other), mNumChannels(other.mNumChannels) {}
  CascadeFilter& operator=(const CascadeFilter& other) {
    Cascade::operator=(other);
    assert(mNumChannels == other.mNumChannels);
    return *this;
  }
  ~CascadeFilter() = default;

  void SetHistoryStorage(StageHistory* history, int32_t numChannels, int32_t maxStages) {
    mHistory = history;
    mNumChannels = numChannels;
    mHistoryMaxStages = maxStages;
  }

 private:
  // One channel, one stage: the program's drive filters, called one frame at
  // a time, so this stays inline and free of loops over channels and stages.
  template <typename Sample>
  void RunSingleStageDirectFormII(uint64_t frameCount, Sample* samples, int32_t skip);

  void ProcessGeneral(uint64_t frameCount, double* samples, int32_t skip);
  void ProcessGeneral(uint64_t frameCount, float* samples, int32_t skip);

  int32_t mNumChannels = 0;
  StageHistory* mHistory = nullptr;
  // How many stages per channel the history storage has room for.
  int32_t mHistoryMaxStages = 0;
};

template <typename Sample>
inline void CascadeFilter::RunSingleStageDirectFormII(uint64_t frameCount, Sample* samples,
                                                      int32_t skip) {
  const Stage& stage = *GetStages();
  StageHistory& history = *mHistory;
  const double a1 = stage.A1;
  const double a2 = stage.A2;
  const double b0 = stage.B0;
  const double b1 = stage.B1;
  const double b2 = stage.B2;
  double h0 = history.h0;
  double h1 = history.h1;
  double h2 = history.h2;
  const int64_t stride = 1 + static_cast<int64_t>(skip);
  for (uint64_t i = 0; i < frameCount; ++i) {
    const double x = static_cast<double>(*samples);
    const double w = x + kAntiDenormal + a1 * h0 + a2 * h1;
    const double y = b1 * h0 + b0 * w + b2 * h1;
    h2 = h1;
    h1 = h0;
    h0 = w;
    *samples = static_cast<Sample>(y);
    samples += stride;
  }
  history.h0 = h0;
  history.h1 = h1;
  history.h2 = h2;
}

inline void CascadeFilter::Process(uint64_t frameCount, double* samples, int32_t skip) {
  if (mNumChannels == 1 && GetNumStages() == 1) {
    assert(mHistoryMaxStages >= 1);
    RunSingleStageDirectFormII(frameCount, samples, skip);
    return;
  }
  ProcessGeneral(frameCount, samples, skip);
}

inline void CascadeFilter::Process(uint64_t frameCount, float* samples, int32_t skip) {
  if (mNumChannels == 1 && GetNumStages() == 1) {
    assert(mHistoryMaxStages >= 1);
    RunSingleStageDirectFormII(frameCount, samples, skip);
    return;
  }
  ProcessGeneral(frameCount, samples, skip);
}

// History storage for Channels channels of a cascade of up to MaxStages
// stages, zero at construction. Channels may be 0 (a filter that processes
// nothing).
template <int MaxStages, int Channels>
class CascadeFilterSpace : public CascadeFilter {
  static_assert(MaxStages >= 1, "a filter needs room for at least one stage");
  static_assert(Channels >= 0, "a channel count cannot be negative");
  static constexpr int kEntries = MaxStages * Channels > 0 ? MaxStages * Channels : 1;

 public:
  CascadeFilterSpace() {
    for (StageHistory& entry : mStorage) {
      entry = StageHistory{0.0, 0.0, 0.0, 0.0};
    }
    SetHistoryStorage(mStorage, Channels, MaxStages);
  }

  CascadeFilterSpace(const CascadeFilterSpace& other) : Cascade(other), CascadeFilter(other) {
    CopyHistory(other);
    SetHistoryStorage(mStorage, Channels, MaxStages);
  }

  CascadeFilterSpace& operator=(const CascadeFilterSpace& other) {
    CascadeFilter::operator=(other);
    CopyHistory(other);
    return *this;
  }

  ~CascadeFilterSpace() = default;

 private:
  void CopyHistory(const CascadeFilterSpace& other) {
    for (int i = 0; i < kEntries; ++i) {
      mStorage[i] = other.mStorage[i];
    }
  }

  StageHistory mStorage[kEntries];
};

// History storage for Channels channels of a one-stage cascade.
template <int Channels>
class BiquadFilter : public CascadeFilterSpace<1, Channels> {};

// Two channels, one stage, direct form I with the stage's target set; both
// outputs get the anti-denormal offset, which is also what each channel keeps
// as y[n-1]. The first sample of a pair uses history[0], the second
// history[1]. The pointer advances 2 + skip samples per frame.
// [any thread, one at a time per stage and history]
void ProcessStereoDirectFormI(uint64_t frameCount, double* samples, const Cascade::Stage& stage,
                              StageHistory* history, int32_t skip);
void ProcessStereoDirectFormI(uint64_t frameCount, float* samples, const Cascade::Stage& stage,
                              StageHistory* history, int32_t skip);

// Two channels, one stage, direct form II with the stage's current set,
// ramped linearly towards the target set over this call's frames (only while
// the current A1 differs from the target A1); the current set is stored back.
// The first sample of a pair uses history[1], the second history[0]. Pairs
// are consecutive. [any thread, one at a time per stage and history]
void ProcessStereoSmoothed(uint64_t frameCount, double* samples, Cascade::Stage& stage,
                           StageHistory* history);
void ProcessStereoSmoothed(uint64_t frameCount, float* samples, Cascade::Stage& stage,
                           StageHistory* history);

}  // namespace DspOld
