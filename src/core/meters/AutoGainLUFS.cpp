/*
 * Wraps libebur128 states for the three meter classes. In the normal mode one state in mStates[0]
 * takes every channel, interleaved from the planar input, under a channel map chosen by count. In
 * the per-channel mode each of the first MeasuredChannels() channels feeds its own one-channel
 * state. Init builds the states of the current mode, ResetMeasurement releases all seven slots
 * before rebuilding them, and each GetLoudness override reads mStates[0] or, per channel, goes
 * through ReadPerChannel. AddFrames and ResetMeasurement take mMutex; Init and the readers do not.
 */
#include "core/meters/AutoGainLUFS.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace {

// Returned when a state is missing, and left in place when the library does not write its output.
constexpr double kNoReadingLufs = -100.0;
constexpr double kIntegratedFloorLufs = -70.0;
// A single channel measured as centre reads 3 dB below the same signal on
// both channels of a stereo pair; the per-channel mode adds that back.
constexpr double kPerChannelOffsetDb = 3.0;
// Taking the max with minus infinity leaves a reading unchanged, so per-channel momentary and
// short-term silence stays at minus infinity after the 3 dB offset.
constexpr double kNoFloor = -std::numeric_limits<double>::infinity();

// Channel maps of the normal mode. Counts not listed (4, and 7 or more) keep
// the library's default map.
void SetChannelMap(ebur128_state* state, int channels)
{
  // Row channels - 1 holds the map for that count; the empty fourth row is never read, because
  // four channels return early.
  static constexpr int kMaps[][6] = {
    { EBUR128_CENTER },
    { EBUR128_LEFT, EBUR128_RIGHT },
    { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER },
    {},
    { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND },
    { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
      EBUR128_RIGHT_SURROUND },
  };
  if (channels < 1 || channels > 6 || channels == 4)
    return;
  for (int c = 0; c < channels; ++c)
    ebur128_set_channel(state, static_cast<unsigned>(c), kMaps[channels - 1][c]);
}

// ebur128_init takes unsigned arguments; a negative count or rate must be
// refused, not wrapped round into a huge value.
ebur128_state* CreateState(int channels, int sampleRate, int mode)
{
  if (channels < 1 || sampleRate < 1)
    return nullptr;
  return ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate), mode);
}

// Nulls the slot in every case, so a second call on the same slot does nothing.
void Release(ebur128_state*& state)
{
  if (state)
    ebur128_destroy(&state);
  state = nullptr;
}

} // namespace

AutoGainLUFS::AutoGainLUFS(int mode)
  : mMode(mode)
{
}

AutoGainLUFS::~AutoGainLUFS()
{
  ReleaseAllStates();
}

// A negative count gives 0 and eight channels give 7, so every per-channel loop stays inside
// mStates.
int AutoGainLUFS::MeasuredChannels() const
{
  return std::clamp(mChannels, 0, kMaxPerChannelStates);
}

void AutoGainLUFS::ReleaseAllStates()
{
  for (ebur128_state*& state : mStates)
    Release(state);
}

void AutoGainLUFS::Init(int sampleRate)
{
  if (mPerChannel)
    InitPerChannel(sampleRate);
  else
    InitNormal(sampleRate);
}

void AutoGainLUFS::InitNormal(int sampleRate)
{
  // Without this release, a second Prepare would lose the state it replaces.
  Release(mStates[0]);
  mStates[0] = CreateState(mChannels, sampleRate, mMode);
  if (mStates[0])
    SetChannelMap(mStates[0], mChannels);
}

void AutoGainLUFS::InitPerChannel(int sampleRate)
{
  for (int c = 0; c < MeasuredChannels(); ++c)
  {
    Release(mStates[c]);
    mStates[c] = CreateState(1, sampleRate, mMode);
    if (mStates[c])
      ebur128_set_channel(mStates[c], 0, EBUR128_CENTER);
  }
}

// Releasing every slot first means a mode switch leaves no state of the other mode behind.
void AutoGainLUFS::ResetMeasurement()
{
  std::lock_guard<std::mutex> lock(mMutex);
  ReleaseAllStates();
  Init(mSampleRate);
}

void AutoGainLUFS::SetPerChannel(bool on)
{
  mPerChannel = on;
  Reset();
}

void AutoGainLUFS::AddFrames(double** channels, int nFrames)
{
  std::lock_guard<std::mutex> lock(mMutex);
  // A negative count would reach the library as a huge unsigned frame count.
  if (nFrames < 1 || mChannels < 1)
    return;
  const auto frames = static_cast<std::size_t>(nFrames);

  if (mPerChannel)
  {
    for (int c = 0; c < MeasuredChannels(); ++c)
      if (mStates[c])
        ebur128_add_frames_double(mStates[c], channels[c], frames);
    return;
  }

  if (!mStates[0])
    return;
  // Example: two channels of three frames become L0 R0 L1 R1 L2 R2.
  const auto stride = static_cast<std::size_t>(mChannels);
  // Grows to the largest block x channel count seen, then never again.
  if (mInterleaved.size() < stride * frames)
    mInterleaved.resize(stride * frames);
  for (std::size_t c = 0; c < stride; ++c)
  {
    const double* src = channels[c];
    double* dst = mInterleaved.data() + c;
    for (std::size_t i = 0; i < frames; ++i)
      dst[i * stride] = src[i];
  }
  ebur128_add_frames_double(mStates[0], mInterleaved.data(), frames);
}

double AutoGainLUFS::ReadWindow(LibraryReading read)
{
  double loudness = kNoReadingLufs;
  if (mStates[0])
    read(mStates[0], &loudness);
  return loudness;
}

double AutoGainLUFS::ReadPerChannel(LibraryReading read, double floorLufs)
{
  double loudest = kNoReadingLufs;
  for (int c = 0; c < MeasuredChannels(); ++c)
  {
    double reading = kNoReadingLufs;
    if (mStates[c])
      read(mStates[c], &reading);
    // The floor comes first, then the offset: a channel without a state reads -100, the integrated
    // floor lifts it to -70 and the offset to -67.
    reading = std::max(reading, floorLufs) + kPerChannelOffsetDb;
    mPerChannelLoudness[c] = reading;
    loudest = std::max(loudest, reading);
  }
  return loudest;
}

double AutoGainLUFSMomentary::GetLoudness()
{
  if (!mPerChannel)
    return ReadWindow(ebur128_loudness_momentary);
  // A missing first state gives -100 for the whole reading and leaves mPerChannelLoudness as it
  // was.
  if (!mStates[0])
    return kNoReadingLufs;
  return ReadPerChannel(ebur128_loudness_momentary, kNoFloor);
}

double AutoGainLUFSShortTerm::GetLoudness()
{
  if (!mPerChannel)
    return ReadWindow(ebur128_loudness_shortterm);
  if (!mStates[0])
    return kNoReadingLufs;
  return ReadPerChannel(ebur128_loudness_shortterm, kNoFloor);
}

double AutoGainLUFSIntegrated::GetLoudness()
{
  if (!mPerChannel)
  {
    double loudness = kNoReadingLufs;
    if (mStates[0])
      ebur128_loudness_global(mStates[0], &loudness);
    // Without a state, the -100 default is floored to -70.
    return std::max(loudness, kIntegratedFloorLufs);
  }
  return ReadPerChannel(ebur128_loudness_global, kIntegratedFloorLufs);
}
