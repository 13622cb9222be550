#pragma once
// Carries output blocks from the audio thread to the thread that feeds the
// loudness meters: a wait-free single-producer, single-consumer ring of planar
// samples.
//
// The meters stay off a real-time audio thread because their library allocates
// there (one list entry per 100 ms gating block of the integrated measurement)
// and because a reading walks seconds of audio while holding the measurement;
// the audio thread only copies its block into this ring. An offline render has
// no deadline and feeds the meters itself.
//
// Threads: Write is the audio thread's, Read and Discard belong to one consumer
// at a time (the plug-in serialises its consumers with its meter mutex), and
// Prepare runs on the host's set-up thread, under that mutex, while the host
// runs no block (it is not processing or is inactive). Ordering rests on the
// two frame counters alone: the producer publishes samples with a release store
// of the written count, the consumer frees them with a release store of the
// read count.
//
// A consumer that falls behind by more than the ring holds loses frames: they
// are counted, never silently, and DroppedFrames reports the count.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class MeterFeed
{
public:
  static constexpr int kMaxChannels = 8;

  // [set-up thread, no block running] Sizes the ring for `channels` buffers of
  // `capacityFrames` frames and empties it; the dropped count starts at 0. A
  // count above kMaxChannels carries nothing.
  void Prepare(int channels, int capacityFrames);

  int Channels() const { return mChannels; }
  int CapacityFrames() const { return static_cast<int>(mCapacity); }

  // [audio thread] Appends the first Channels() buffers of a block: no lock, no
  // allocation. Frames beyond the free space are dropped (the meters then miss
  // them; the audio never does) and counted. Returns the frames taken.
  int Write(const double* const* channels, int nFrames);

  // [any thread] Frames dropped since Prepare; only grows until the next Prepare.
  uint64_t DroppedFrames() const { return mDropped.load(std::memory_order_relaxed); }

  // [consumer] Hands every frame written so far to `sink(double** channels, int
  // frames)`, in at most two contiguous pieces, then frees them. Returns the frames read.
  template <typename Sink>
  int Read(Sink&& sink)
  {
    uint64_t read = mRead.load(std::memory_order_relaxed);
    const uint64_t written = mWritten.load(std::memory_order_acquire);
    int total = 0;
    while (read < written && mCapacity > 0)
    {
      const size_t pos = static_cast<size_t>(read % mCapacity);
      const size_t frames = std::min(static_cast<size_t>(written - read), mCapacity - pos);
      std::array<double*, kMaxChannels> pointers{};
      for (int c = 0; c < mChannels; ++c)
        pointers[static_cast<size_t>(c)] = mSamples.data() + static_cast<size_t>(c) * mCapacity + pos;
      sink(pointers.data(), static_cast<int>(frames));
      read += frames;
      total += static_cast<int>(frames);
      // Only now may the producer write over these frames.
      mRead.store(read, std::memory_order_release);
    }
    return total;
  }

  // [consumer] Frees every frame written so far without reading it.
  void Discard() { mRead.store(mWritten.load(std::memory_order_acquire), std::memory_order_release); }

private:
  int mChannels = 0;
  size_t mCapacity = 0;         // frames per channel
  std::vector<double> mSamples; // channel c at [c * mCapacity, (c + 1) * mCapacity)
  // Frames ever written and ever read; their difference is the ring's fill.
  // A cache line apart, so the two threads do not share one. Padded rather than
  // over-aligned: the plug-in object that holds the ring keeps its own alignment.
  std::atomic<uint64_t> mWritten{0};
  [[maybe_unused]] char mPadding[64 - sizeof(std::atomic<uint64_t>)] = {};
  std::atomic<uint64_t> mRead{0};
  // Written by the producer alone, so a relaxed add is enough: the count is a
  // report, nothing is published through it.
  std::atomic<uint64_t> mDropped{0};
};
