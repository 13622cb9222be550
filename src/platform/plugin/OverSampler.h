#pragma once
// Block oversampler. This product runs it at factor none only, where it hands the
// block straight to the callback; other factors are not built.
#include <cassert>

namespace iplug
{
enum EFactor
{
  kNone = 0,
};

template <typename T = double>
class OverSampler
{
public:
  explicit OverSampler(EFactor factor = kNone, bool blockProcessing = true, int nInChannels = 1, int nOutChannels = 1)
    : mFactor(factor), mBlockProcessing(blockProcessing), mNInChannels(nInChannels), mNOutChannels(nOutChannels)
  {
  }

  // [audio thread, during a reset] Nothing to size at factor none.
  void Reset(int blockSize = 0) { mBlockSize = blockSize; }
  int GetRate() const { return 1; }
  EFactor GetFactor() const { return mFactor; }
  bool GetBlockProcessing() const { return mBlockProcessing; }
  int GetBlockSize() const { return mBlockSize; }

  // [audio thread] The callback is taken as a template so a capturing lambda is
  // called in place: wrapping it in a std::function could allocate every block.
  template <typename Func>
  void ProcessBlock(T** inputs, T** outputs, int nFrames, int nInChans, int nOutChans, Func&& func)
  {
    assert(nInChans <= mNInChannels && nOutChans <= mNOutChannels);
    (void)nInChans;
    (void)nOutChans;
    func(inputs, outputs, nFrames);
  }

private:
  EFactor mFactor;
  bool mBlockProcessing;
  int mNInChannels;
  int mNOutChannels;
  int mBlockSize = 0;
};
} // namespace iplug
