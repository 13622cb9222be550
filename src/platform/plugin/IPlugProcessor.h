#pragma once
// The audio side of a plug-in: what the host told us about the stream (rate,
// maximum block, connected channels, bypass) and the block callback.
#include <atomic>
#include <string>

#include "platform/plugin/IPlugConstants.h"
#include "platform/plugin/IPlugStructs.h"

namespace iplug
{
using sample = double;

enum ERoute
{
  kInput = 0,
  kOutput = 1
};

class IPlugProcessor
{
public:
  explicit IPlugProcessor(const Config& config);
  virtual ~IPlugProcessor() = default;
  IPlugProcessor(const IPlugProcessor&) = delete;
  IPlugProcessor& operator=(const IPlugProcessor&) = delete;

  // [audio thread] One block of 64-bit samples, one buffer per connected channel.
  virtual void ProcessBlock(sample** inputs, sample** outputs, int nFrames) = 0;
  // [the host's set-up calls, never process] The stream's format may have
  // changed: rate, block size or channel count. setProcessing(0), which a host
  // may call from its audio thread, calls it too; it finds the format unchanged.
  virtual void OnReset() {}
  // [audio thread] The host restarted the stream (activation, processing
  // switched on, a set-up repeated): forget the audio heard so far, keep
  // every setting. Runs before the first block after the restart; must be
  // cheap (clears, no allocation).
  virtual void OnSignalClear() {}
  // [audio thread] A bypass just ended. `inputs` are the newest input frames
  // the bypass path holds (the ones still on their way out, oldest first),
  // handed over in one or more calls before the next block, right after
  // OnSignalClear: run them through the signal path and discard `outputs`,
  // so the look-ahead holds the audio around the hand-over.
  virtual void OnBypassEnded(sample** /*inputs*/, sample** /*outputs*/, int /*nFrames*/) {}

  // [any thread] Asks for OnSignalClear before the next block.
  void RequestSignalClear() { mSignalClearRequested.store(true, std::memory_order_release); }
  // [audio thread] True once per request.
  bool TakeSignalClearRequest() { return mSignalClearRequested.exchange(false, std::memory_order_acq_rel); }

  // [any thread] What the host announced; the frame count of each block is the truth.
  double GetSampleRate() const { return mSampleRate.load(std::memory_order_relaxed); }
  int GetBlockSize() const { return mBlockSize.load(std::memory_order_relaxed); }
  // The output is bypassed while either switch is on: the host's own bypass or
  // the plug-in's bypass parameter. Each keeps its own value; neither clears the other.
  bool GetBypassed() const { return GetHostBypassed() || GetPluginBypassed(); }
  bool GetHostBypassed() const { return mHostBypassed.load(std::memory_order_relaxed); }
  bool GetPluginBypassed() const { return mPluginBypassed.load(std::memory_order_relaxed); }
  // Whether the host says it renders without a real-time deadline (an export,
  // freewheeling): blocks may then come faster than real time, and the audio
  // thread may wait and allocate.
  bool GetRenderingOffline() const { return mRenderingOffline.load(std::memory_order_relaxed); }
  int GetTailSize() const { return mTailSize; }
  int GetLatency() const { return mLatency.load(std::memory_order_relaxed); }

  // [audio thread or setup thread]
  int NChannelsConnected(ERoute direction) const;
  int MaxNChannels(ERoute direction) const { return mMaxChannels[direction]; }
  bool IsChannelConnected(ERoute direction, int chIdx) const;

  // Writers used by the format wrappers and by the plug-in.
  void SetSampleRate(double sampleRate) { mSampleRate.store(sampleRate, std::memory_order_relaxed); }
  void SetBlockSize(int blockSize) { mBlockSize.store(blockSize, std::memory_order_relaxed); }
  void SetRenderingOffline(bool offline) { mRenderingOffline.store(offline, std::memory_order_relaxed); }
  // The host's switch is set by the format wrapper, the plug-in's by the plug-in
  // when its bypass parameter changes.
  void SetHostBypassed(bool bypassed) { mHostBypassed.store(bypassed, std::memory_order_relaxed); }
  void SetPluginBypassed(bool bypassed) { mPluginBypassed.store(bypassed, std::memory_order_relaxed); }
  void SetTailSize(int tailSize) { mTailSize = tailSize; }
  void SetChannelConnections(ERoute direction, int nConnected);
  // Stores the latency; a format wrapper overrides this to tell its host.
  virtual void SetLatency(int latency) { mLatency.store(latency, std::memory_order_relaxed); }

  // Channel configurations from a string like "1-1 2-2": inputs-outputs pairs.
  struct IOConfig
  {
    int nIn = 0;
    int nOut = 0;
  };
  static int ParseChannelIOStr(const char* text, IOConfig* configs, int maxConfigs);
  int NIOConfigs() const { return mNIOConfigs; }
  const IOConfig& GetIOConfig(int idx) const { return mIOConfigs[idx]; }
  bool LegalIO(int nIn, int nOut) const;

private:
  static constexpr int kMaxIOConfigs = 8;
  std::atomic<double> mSampleRate{44100.0};
  std::atomic<int> mBlockSize{0};
  std::atomic<bool> mHostBypassed{false};
  std::atomic<bool> mPluginBypassed{false};
  std::atomic<bool> mRenderingOffline{false};
  // Set by the host's set-up calls, taken by the audio thread: the one
  // hand-over between them, so neither waits for the other.
  std::atomic<bool> mSignalClearRequested{false};
  int mTailSize = kDefaultTailSize;
  // Set by a reset on the setup or audio thread, read by the host on its own.
  std::atomic<int> mLatency{0};
  int mMaxChannels[2] = {0, 0};
  std::atomic<int> mConnected[2] = {0, 0};
  IOConfig mIOConfigs[kMaxIOConfigs];
  int mNIOConfigs = 0;
};
} // namespace iplug
