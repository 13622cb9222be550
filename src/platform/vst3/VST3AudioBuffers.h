#pragma once
// The 64-bit scratch buffers between a host's audio buses and ProcessBlock.
//
// The plug-in always works on our own buffers, never on the host's: hosts send
// 32-bit samples (converted here), may hand the same memory as input and output
// (in-place), may leave a channel pointer null, and must not see their input
// buffers modified — the chain trims its input buffers in place. Buffers are
// sized once, outside processing; a host block larger than that is processed in
// slices, so nothing grows on the audio thread.
#include <vector>

#include "platform/vst3/VST3Types.h"

namespace vst3
{
class AudioScratch
{
public:
  static constexpr int kChannels = 2;
  // Beyond this, a host's announced maximum only costs memory: larger blocks are sliced.
  static constexpr int kMaxSliceFrames = 65536;

  // [main thread, while not processing] Sizes every buffer for `maxFrames`
  // (clamped to 1..kMaxSliceFrames). May throw std::bad_alloc.
  void Prepare(int maxFrames);
  // [any thread] Frames one slice may hold; 0 before Prepare.
  int Capacity() const { return mCapacity; }

  // [audio thread] Pointer arrays for ProcessBlock: always kChannels valid buffers.
  double** Inputs() { return mInputPtrs; }
  double** Outputs() { return mOutputPtrs; }

  // [audio thread] Frames [offset, offset+frames) of the first `nChans` channels
  // of `bus` into the input scratch, converted to double; every other scratch
  // channel, and any channel whose pointer is null, is silence.
  void LoadInputs(const AudioBusBuffers* bus, int nChans, bool is64, int offset, int frames);
  // [audio thread] Output scratch to the host: the first `nChans` channels
  // from scratch, the rest of the bus's `hostChans` channels silence.
  void StoreOutputs(AudioBusBuffers* bus, int hostChans, int nChans, bool is64, int offset, int frames);
  // [audio thread]
  void ClearOutputs(int frames);
  // [audio thread] The delayed frames DelayInputs left in the dry scratch become the outputs.
  void CopyDryToOutputs(int frames);
  // [audio thread] An equal-gain crossfade in place: each output frame becomes
  // dry × (1 − g) + output × g, g moving by `gainStep` before each frame and
  // held within 0..1. Returns g after the last frame.
  double CrossfadeWithDry(int frames, double wetGain, double gainStep);

  // The bypass path's delay, so a plug-in with latency keeps its timing while
  // bypassed. [main thread, while not processing] Room for `maxFrames` of delay
  // per channel, in use at that length. May throw std::bad_alloc.
  void PrepareBypassDelay(int maxFrames);
  // [audio thread] Pushes the input slice through the delay, before the
  // plug-in touches the inputs; the delayed frames go to the dry scratch. Fed
  // on every slice, so a bypass starts with the frames just played. A new
  // length within the room restarts the delay from silence; beyond it, the
  // room's length is used.
  void DelayInputs(int frames, int delayFrames);
  // [audio thread] Silence in the whole delay; its length stays.
  void ClearBypassDelay();
  // [audio thread] Frames the delay holds: its length in use.
  int BypassDelayFrames() const { return mBypassLength; }
  // [audio thread] Frames [first, first + frames) of the delay's content,
  // counted from the oldest, into the input scratch (frames <= Capacity()).
  void LoadDelayed(int first, int frames);

private:
  std::vector<double> mInputStore;
  std::vector<double> mOutputStore;
  double* mInputPtrs[kChannels] = {};
  double* mOutputPtrs[kChannels] = {};
  std::vector<double> mDryStore; // the bypass path's frames of the current slice
  double* mDryPtrs[kChannels] = {};
  int mCapacity = 0;
  std::vector<double> mBypassStore; // kChannels rings of mBypassRoom frames
  int mBypassRoom = 0;
  int mBypassLength = 0;
  int mBypassPos = 0;
};
} // namespace vst3
