/*
 * Sizes the planar ring and copies producer blocks into it, splitting a write that crosses the
 * ring's end into two copies.
 */
#include "core/meters/MeterFeed.h"

#include <algorithm>

void MeterFeed::Prepare(int channels, int capacityFrames)
{
  // A count outside 1 to kMaxChannels leaves capacity 0, so every Write returns 0 and Read hands
  // nothing on.
  mChannels = channels >= 1 && channels <= kMaxChannels ? channels : 0;
  mCapacity = mChannels > 0 ? static_cast<size_t>(std::max(capacityFrames, 1)) : 0;
  mSamples.assign(static_cast<size_t>(mChannels) * mCapacity, 0.0);
  mWritten.store(0, std::memory_order_relaxed);
  mRead.store(0, std::memory_order_relaxed);
  mDropped.store(0, std::memory_order_relaxed);
}

int MeterFeed::Write(const double* const* channels, int nFrames)
{
  if (nFrames < 1 || mCapacity == 0)
    return 0;
  const uint64_t written = mWritten.load(std::memory_order_relaxed);
  const uint64_t read = mRead.load(std::memory_order_acquire);
  // Example: capacity 8 with 10 written and 4 read leaves 2 free; a 5-frame block writes 2, drops
  // 3 and starts at 10 % 8 = 2.
  const size_t space = mCapacity - static_cast<size_t>(written - read);
  const size_t frames = std::min(static_cast<size_t>(nFrames), space);
  if (frames < static_cast<size_t>(nFrames))
    mDropped.fetch_add(static_cast<uint64_t>(nFrames) - frames, std::memory_order_relaxed);
  const size_t pos = static_cast<size_t>(written % mCapacity);
  const size_t first = std::min(frames, mCapacity - pos);
  for (int c = 0; c < mChannels; ++c)
  {
    double* ring = mSamples.data() + static_cast<size_t>(c) * mCapacity;
    std::copy(channels[c], channels[c] + first, ring + pos);
    std::copy(channels[c] + first, channels[c] + frames, ring);
  }
  mWritten.store(written + frames, std::memory_order_release);
  return static_cast<int>(frames);
}
