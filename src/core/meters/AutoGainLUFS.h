#pragma once

// EBU R128 / ITU-R BS.1770 loudness meters over libebur128: momentary (400 ms),
// short-term (3 s) and gated integrated loudness, in LUFS, of blocks of planar
// 64-bit samples.
//
// When to read: loudness readings are queried at the idle rate only (the
// plug-in's idle update, about every 20 ms), never per block. A reading sums
// a whole window or walks every gated block since the last reset (measured at
// 48 kHz stereo: about 22 us momentary, 200 us short-term, and 110 us
// integrated after an hour, growing with the programme), so the audio thread
// only feeds: Process with the gain stage off costs one interleaving copy and
// one library call per block.
//
// Known allocation on the audio thread: the integrated meter runs libebur128
// in mode 5 (EBUR128_MODE_I without EBUR128_MODE_HISTOGRAM). In that mode the
// library keeps every gated 400 ms block in a list and allocates one small
// entry for each 100 ms of audio above the absolute gate (-70 LUFS), from
// inside AddFrames: measured 35,998 allocations of 16 bytes per hour of
// programme (576 kB requested, about 1.1 MiB of heap), none for silence. The
// list is freed by Reset and ResetMeasurement. The momentary (mode 65, with
// histogram) and short-term (mode 3) meters allocate nothing once the
// interleave buffer has grown to the largest block x channel count fed.
//
// Channel maps (normal mode, by channel count):
//   1: C            2: L R          3: L R C
//   5: L R C Ls Rs  6: L R C - Ls Rs (channel 3, the LFE, unused)
//   4 and 7 to 64:  the library's default (libebur128 1.2.6: quad L R Ls Rs
//                   for four; L R C - Ls Rs and then unused channels for more)
// The library takes 1 to 64 channels; with any other count, or a rate it
// refuses, a meter holds no state, ignores what it is fed and reads -100 LUFS
// (momentary, short-term) or -70 LUFS (integrated).
//
// Per-channel mode: every channel gets its own one-channel state mapped as
// centre; at most the first seven channels are measured, further channels are
// ignored. The reading is the loudest channel + 3 dB.
//
// Floors: the integrated meter never reads below -70 LUFS (-67 in the
// per-channel mode). Momentary and short-term read the library's minus
// infinity for silence; the caller floors them for display.

#include "core/meters/AutoGainBase.h"

#include <array>
#include <vector>

#include <ebur128.h>

class AutoGainLUFS : public AutoGainBase
{
public:
  static constexpr int kMaxPerChannelStates = 7;

  // [audio thread] (or the analysis thread). Takes mMutex.
  void AddFrames(double** channels, int nFrames) override;
  // [any thread] Takes no lock; the plug-in holds its meter mutex.
  void Init(int sampleRate) override;
  // [any thread] Takes mMutex.
  void ResetMeasurement() override;

  // Switches the per-channel mode and starts a fresh measurement.
  // [any thread] The plug-in and the analysis only ever pass false.
  void SetPerChannel(bool on);

  int GetMode() const { return mMode; }                 // [any thread]
  bool IsPerChannel() const { return mPerChannel; }     // [any thread]
  // Last per-channel reading of channel c (the channel's loudness + 3 dB, as
  // compared by GetLoudness in the per-channel mode). [any thread]
  double GetPerChannelLoudness(int c) const { return mPerChannelLoudness.at(c); }

protected:
  explicit AutoGainLUFS(int mode);
  // Releases every state held.
  ~AutoGainLUFS();

  // Shared by the three reading classes: -100 without a state, else the
  // reading of `read` (left at -100 when the library cannot answer).
  using LibraryReading = int (*)(ebur128_state*, double*);
  double ReadWindow(LibraryReading read);
  double ReadPerChannel(LibraryReading read, double floorLufs);

  int mMode;
  std::array<ebur128_state*, kMaxPerChannelStates> mStates{};
  bool mPerChannel = false;
  std::array<double, kMaxPerChannelStates> mPerChannelLoudness{};
  std::vector<double> mInterleaved;

private:
  void InitNormal(int sampleRate);
  void InitPerChannel(int sampleRate);
  void ReleaseAllStates();
  int MeasuredChannels() const;
};

// Momentary loudness (400 ms), libebur128 mode 65 (M with histogram).
class AutoGainLUFSMomentary final : public AutoGainLUFS
{
public:
  AutoGainLUFSMomentary() : AutoGainLUFS(EBUR128_MODE_M | EBUR128_MODE_HISTOGRAM) {}
  // [any thread] At the idle rate; see the top of this file.
  double GetLoudness() override;
};

// Short-term loudness (3 s), libebur128 mode 3 (S).
class AutoGainLUFSShortTerm final : public AutoGainLUFS
{
public:
  AutoGainLUFSShortTerm() : AutoGainLUFS(EBUR128_MODE_S) {}
  // [any thread] At the idle rate; see the top of this file.
  double GetLoudness() override;
};

// Gated integrated loudness, libebur128 mode 5 (I, block list, no histogram).
class AutoGainLUFSIntegrated final : public AutoGainLUFS
{
public:
  AutoGainLUFSIntegrated() : AutoGainLUFS(EBUR128_MODE_I) {}
  // [any thread] At the idle rate; see the top of this file.
  double GetLoudness() override;
};
