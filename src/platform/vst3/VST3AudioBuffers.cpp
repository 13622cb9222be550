/*
 * Carries audio between the host's buses and the plug-in's 64-bit scratch, one slice at a time.
 * Prepare lays out planar stores and their pointer arrays. For each slice, LoadInputs converts
 * host samples in, DelayInputs feeds the bypass ring and fills the dry store, the plug-in writes
 * the outputs, and CrossfadeWithDry or CopyDryToOutputs mixes in the bypass path before
 * StoreOutputs converts back. The ring's position carries over from call to call, so DelayInputs,
 * LoadDelayed and ClearBypassDelay all work on the same timeline.
 */
#include "platform/vst3/VST3AudioBuffers.h"

#include <algorithm>
#include <cstring>

#include "dsp/Crossfade.h"

namespace vst3
{
void AudioScratch::Prepare(int maxFrames)
{
  // A request of 0 frames gives a capacity of 1, and 100000 gives 65536.
  const int capacity = std::clamp(maxFrames, 1, kMaxSliceFrames);
  const size_t total = static_cast<size_t>(capacity) * kChannels;
  // Build the new storage first so a failed allocation leaves the old one intact.
  std::vector<double> inputs(total, 0.0);
  std::vector<double> outputs(total, 0.0);
  std::vector<double> dry(total, 0.0);
  mInputStore.swap(inputs);
  mOutputStore.swap(outputs);
  mDryStore.swap(dry);
  for (int ch = 0; ch < kChannels; ++ch)
  {
    // Channel ch starts at ch × capacity; with a capacity of 512, channel 1 starts at element 512.
    mInputPtrs[ch] = mInputStore.data() + static_cast<size_t>(ch) * static_cast<size_t>(capacity);
    mOutputPtrs[ch] = mOutputStore.data() + static_cast<size_t>(ch) * static_cast<size_t>(capacity);
    mDryPtrs[ch] = mDryStore.data() + static_cast<size_t>(ch) * static_cast<size_t>(capacity);
  }
  mCapacity = capacity;
}

void AudioScratch::LoadInputs(const AudioBusBuffers* bus, int nChans, bool is64, int offset, int frames)
{
  for (int ch = 0; ch < kChannels; ++ch)
  {
    double* dst = mInputPtrs[ch];
    const void* src = nullptr;
    // Channels beyond nChans are never read from the bus and become silence.
    if (bus && ch < nChans)
      src = is64 ? static_cast<const void*>(bus->channelBuffers64[ch]) : static_cast<const void*>(bus->channelBuffers32[ch]);
    if (!src)
    {
      std::fill_n(dst, frames, 0.0);
    }
    else if (is64)
    {
      // The offset applies only to the host's buffer; the scratch always starts at frame 0.
      std::memcpy(dst, static_cast<const double*>(src) + offset, sizeof(double) * static_cast<size_t>(frames));
    }
    else
    {
      const float* in = static_cast<const float*>(src) + offset;
      for (int i = 0; i < frames; ++i)
        dst[i] = in[i];
    }
  }
}

void AudioScratch::StoreOutputs(AudioBusBuffers* bus, int hostChans, int nChans, bool is64, int offset, int frames)
{
  if (!bus)
    return;
  for (int ch = 0; ch < hostChans; ++ch)
  {
    // Host channels past nChans or past kChannels get silence, not scratch data.
    const double* src = ch < nChans && ch < kChannels ? mOutputPtrs[ch] : nullptr;
    if (is64)
    {
      double* out = bus->channelBuffers64[ch];
      // A null host channel is skipped, so its buffer is left untouched.
      if (!out)
        continue;
      if (src)
        std::memcpy(out + offset, src, sizeof(double) * static_cast<size_t>(frames));
      else
        std::fill_n(out + offset, frames, 0.0);
    }
    else
    {
      float* out = bus->channelBuffers32[ch];
      if (!out)
        continue;
      if (src)
      {
        for (int i = 0; i < frames; ++i)
          out[offset + i] = static_cast<float>(src[i]);
      }
      else
      {
        std::fill_n(out + offset, frames, 0.0f);
      }
    }
  }
}

void AudioScratch::ClearOutputs(int frames)
{
  for (double* out : mOutputPtrs)
    std::fill_n(out, frames, 0.0);
}

void AudioScratch::CopyDryToOutputs(int frames)
{
  for (int ch = 0; ch < kChannels; ++ch)
    std::copy_n(mDryPtrs[ch], frames, mOutputPtrs[ch]);
}

double AudioScratch::CrossfadeWithDry(int frames, double wetGain, double gainStep)
{
  double g = wetGain;
  for (int i = 0; i < frames; ++i)
  {
    // The gain moves before the first frame is mixed, and the last g is returned so the next slice
    // goes on from there.
    g = tqdsp::StepFadeWeight(g, gainStep);
    for (int ch = 0; ch < kChannels; ++ch)
      mOutputPtrs[ch][i] = tqdsp::Crossfade(mDryPtrs[ch][i], mOutputPtrs[ch][i], g);
  }
  return g;
}

void AudioScratch::PrepareBypassDelay(int maxFrames)
{
  mBypassRoom = std::max(maxFrames, 0);
  mBypassStore.assign(static_cast<size_t>(mBypassRoom) * kChannels, 0.0);
  mBypassLength = mBypassRoom;
  mBypassPos = 0;
}

void AudioScratch::DelayInputs(int frames, int delayFrames)
{
  const int length = std::clamp(delayFrames, 0, mBypassRoom);
  // A new length clears the ring; going from 64 to 128 frames gives 128 frames of silence on the
  // dry path.
  if (length != mBypassLength)
  {
    std::fill(mBypassStore.begin(), mBypassStore.end(), 0.0);
    mBypassLength = length;
    mBypassPos = 0;
  }
  if (length == 0)
  {
    for (int ch = 0; ch < kChannels; ++ch)
      std::copy_n(mInputPtrs[ch], frames, mDryPtrs[ch]);
    return;
  }
  // Each channel starts from the same stored position, so all rings stay aligned; the position
  // left after the last channel is saved.
  int pos = mBypassPos;
  for (int ch = 0; ch < kChannels; ++ch)
  {
    double* ring = mBypassStore.data() + static_cast<size_t>(ch) * static_cast<size_t>(mBypassRoom);
    const double* in = mInputPtrs[ch];
    double* dry = mDryPtrs[ch];
    pos = mBypassPos;
    for (int i = 0; i < frames; ++i)
    {
      // The read comes before the write, so each frame leaves the ring exactly length frames after
      // it went in.
      dry[i] = ring[pos];
      ring[pos] = in[i];
      pos = pos + 1 == length ? 0 : pos + 1;
    }
  }
  mBypassPos = pos;
}

void AudioScratch::ClearBypassDelay()
{
  std::fill(mBypassStore.begin(), mBypassStore.end(), 0.0);
  mBypassPos = 0;
}

void AudioScratch::LoadDelayed(int first, int frames)
{
  const int length = mBypassLength;
  for (int ch = 0; ch < kChannels; ++ch)
  {
    const double* ring = mBypassStore.data() + static_cast<size_t>(ch) * static_cast<size_t>(mBypassRoom);
    double* dst = mInputPtrs[ch];
    // The oldest frame sits where the next one will be written.
    int pos = (mBypassPos + first) % length;
    for (int i = 0; i < frames; ++i)
    {
      dst[i] = ring[pos];
      pos = pos + 1 == length ? 0 : pos + 1;
    }
  }
}
} // namespace vst3
