// Block processing, the two halves of a reset, and parameter changes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/TavrinQuorvane.h"
#include "dsp/Crossfade.h"
#include "platform/plugin/IPlugLogger.h"

using namespace iplug;

namespace
{
constexpr int64_t kPeakResetFrames = 26'460'000; // 600 s at 44.1 kHz, counted in frames at any rate
constexpr int kRecordSeconds = 10;
// Keeps ten seconds of recording inside an int at absurd host rates.
constexpr int64_t kMaxRecordLength = int64_t{1} << 28;

// The host rate as we cache it: truncated toward zero; 0 when unusable.
int TruncatedRate(double rate)
{
  if (!(rate >= 1.0) || rate >= 2147483647.0)
    return 0;
  return static_cast<int>(rate);
}

inline double DbToGain(double dB) { return std::exp(dB * 0.1151292546497); }

// The meter feed holds a second: the meter task empties it every 10 ms, so only
// a meter thread kept off the processor for a hundred periods loses audio. Capped
// so an absurd host rate cannot ask for gigabytes (2^20 frames is 16 MiB of stereo).
int MeterFeedFrames(int rate, int blockSize)
{
  constexpr int64_t kMaxFeedFrames = int64_t{1} << 20;
  return static_cast<int>(std::min(std::max<int64_t>(rate, int64_t{4} * blockSize), kMaxFeedFrames));
}
} // namespace

void TavrinQuorvane::ProcessBlock(sample** inputs, sample** outputs, int nFrames)
{
  const int n = NChannelsConnected(kOutput);
  // The format is prepared by the host's set-up calls (setupProcessing,
  // setActive, setProcessing), never here: a reset sizes buffers and takes the
  // meter and recording locks.
  if (n == 0 || !mFormatPrepared.load() || mCachedBlockSize == 0 || nFrames < 1 || mCachedSampleRate < 1)
    return;

  const int numChans = mNumChans.load(std::memory_order_relaxed);
  if (n < numChans)
  {
    // A host handing fewer buffers than the layout it set up: the chain would
    // read buffers that are not there, so this block is silence and leaves the
    // chain, recording and meters as they were.
    for (int ch = 0; ch < n; ++ch)
      std::fill(outputs[ch], outputs[ch] + nFrames, 0.0);
    return;
  }
  // With more buffers than prepared, the prepared channels are processed and
  // the others are left as the caller handed them.

  if (mResetPending.load())
    PerformPendingReset();

  ApplyBlockSettings();

  const double trimGain = DbToGain(mLoudnessTrim.load());
  ReadPathSettings();
  const tq::PathSettings settings = mBlockSettings;
  mOverSampler.ProcessBlock(inputs, outputs, nFrames, numChans, 2,
                            [this, &settings, trimGain](sample** in, sample** out, int frames) {
                              ProcessChain(in, out, frames, settings, trimGain);
                            });
  // The limiters run whichever way the switch stands; what they reduce is
  // shown only while their output is heard.
  const bool processedHeard = mPathSwitch.TakeProcessedHeard();
  for (size_t ch = 0; ch < 2; ++ch)
    mGainReductionDb[ch].store(processedHeard ? mLimiters[ch].GetGainReductionDb() : 0.0, std::memory_order_relaxed);

  // The meters read as many buffers as they were prepared for; never more than the block has.
  if (mMeterFeed.Channels() <= n)
  {
    if (GetRenderingOffline())
      MeterBlockOffline(outputs, nFrames);
    else
      mMeterFeed.Write(outputs, nFrames);
  }
  // The periodic clear keeps its own ten-minute rhythm; a clear asked for by the
  // page's meter reset is taken here too, without restarting that rhythm.
  mPeakResetCounter += nFrames;
  const bool periodic = mPeakResetCounter >= kPeakResetFrames;
  if (periodic)
    mPeakResetCounter = 0;
  if (mTruePeakResetRequested.exchange(false) || periodic)
  {
    mLimiters[0].ResetTruePeak();
    mLimiters[1].ResetTruePeak();
  }
}

void TavrinQuorvane::ApplyBlockSettings()
{
  const double releaseMs = mCalcReleaseTime.load();
  const double ceilingDb = mCeiling.load();
  for (int ch = 0; ch < 2; ++ch)
  {
    mThrustChannels[ch].SetBlockDefaults();
    mLimiters[ch].SetRelease(releaseMs);
    mLimiters[ch].SetThreshold(ceilingDb);
  }
}

void TavrinQuorvane::ReadPathSettings()
{
  // A sequence count around the writes: read before and after the values, it
  // is even and unchanged only when no write overlapped the reads. The audio
  // thread never waits for a writer; it keeps the set it has for this block.
  const uint32_t before = mPathSettingsVersion.load();
  if (before % 2 != 0)
    return;
  const tq::PathSettings read{mIsProcessing.load(), mThrustGain.load(), mLimiterGain.load()};
  if (mPathSettingsVersion.load() == before)
    mBlockSettings = read;
}

void TavrinQuorvane::OnSignalClear()
{
  for (int ch = 0; ch < 2; ++ch)
  {
    mThrustChannels[ch].ClearFilters();
    mLimiters[ch].Clear();
  }
  mOverSampler.Reset(mOverSampler.GetBlockSize());
  mPathSwitch.Clear();
}

void TavrinQuorvane::OnBypassEnded(sample** inputs, sample** outputs, int nFrames)
{
  const int numChans = mNumChans.load(std::memory_order_relaxed);
  if (nFrames < 1 || !mFormatPrepared.load() || NChannelsConnected(kOutput) != numChans)
    return;
  // A state restored during the bypass left its re-arm pending: taken here,
  // before these frames go in, so they run through the chain as the blocks
  // after them will. The re-arm keeps the look-ahead, so they stay in it.
  if (mResetPending.load())
    PerformPendingReset();
  ApplyBlockSettings();
  // These frames were never recorded: recording pauses with the bypass, and the
  // analysis hears only what the plug-in really processed.
  TrimInputs(inputs, nFrames, numChans, DbToGain(mLoudnessTrim.load()));
  ReadPathSettings();
  RunSignalPath(inputs, outputs, nFrames, numChans, mBlockSettings);
}

void TavrinQuorvane::PerformPendingReset()
{
  SetLatency(LookaheadLatency());
  mOverSampler.Reset(GetBlockSize());
  mOversamplingRate = 1;
  // The rate and channel count go to the limiters again; the ones they already
  // have change nothing in them. A restored state re-arms here on the audio
  // thread while the music plays, and the format it runs in is the one the
  // look-ahead was filled in: what the delay lines, the peak window and the
  // detector hold is still due out, and dropping it would be the look-ahead's
  // length of silence. A real format change was cleared by the reset before.
  for (int ch = 0; ch < 2; ++ch)
  {
    mThrustChannels[ch].DesignFilters(mCachedSampleRate);
    mLimiters[ch].SetSampleRate(mCachedSampleRate);
    mLimiters[ch].SetChannels(1);
    mLimiters[ch].PrepareDetector();
  }
  mResetPending = false;
  // The buffers were sized and zeroed by the reset on the set-up thread: zeroing
  // ten seconds here would cost this block many times a usual one, and the
  // recording lock may be held by the analysis copying them.
  mRecordPos = 0;
}

int TavrinQuorvane::LookaheadLatency() const
{
  // Both live limiters delay by the same look-ahead, processing or not.
  return mLimiters[0].GetLookaheadSamples();
}

void TavrinQuorvane::RebuildRecordBuffers()
{
  const int64_t length =
    std::min<int64_t>(int64_t{mCachedSampleRate} * mOversamplingRate * kRecordSeconds, kMaxRecordLength);
  mRecordLength = static_cast<int>(length);
  for (auto& buffer : mRecordBuffers)
    buffer.assign(static_cast<size_t>(length), 0.0);
  mRecordPos = 0;
}

void TavrinQuorvane::OnReset() { ResetFormat(); }

void TavrinQuorvane::ResetFormat()
{
  const double rate = GetSampleRate();
  const int truncatedRate = TruncatedRate(rate);
  if (truncatedRate == 0)
    return;
  // The outputs are what ProcessBlock runs; an output bus switched off keeps
  // the count it had.
  const int nOutputs = NChannelsConnected(kOutput);
  const bool prepared = mFormatPrepared.load();
  const bool sameRate = prepared && truncatedRate == mCachedSampleRate;
  const bool sameChannels = prepared && (nOutputs == 0 || nOutputs == mNumChans);
  if (sameRate && sameChannels)
  {
    // A buffer-size change, or a bounce's set-up at another block size: the
    // audio recorded so far is still the audio of this format.
    if (GetBlockSize() != mCachedBlockSize)
      PrepareBlockSize(GetBlockSize());
    return;
  }
  mFormatPrepared = true;

  {
    // The rate and the channel count change together with the recording they
    // describe, so an analysis copying the recording reads the pair it was made in.
    std::lock_guard<std::mutex> recordLock(mRecordMutex);
    std::lock_guard<std::mutex> workflowLock(mWorkflowMutex);
    mCachedSampleRate = truncatedRate;
    if (nOutputs > 0)
      mNumChans = nOutputs;
    if (prepared)
      DropRecordingLocked(sameRate ? kNoticeChannelsChanged : kNoticeRateChanged);
    else
      RebuildRecordBuffers();
  }
  mCachedBlockSize = GetBlockSize();
  mResetPending = true;

  for (int ch = 0; ch < 2; ++ch)
  {
    mThrustChannels[ch].DesignFilters(mCachedSampleRate);
    mLimiters[ch].SetSampleRate(mCachedSampleRate);
    mLimiters[ch].SetChannels(1);
    mLimiters[ch].SetLookahead(true);
  }
  // Told here, on the host's set-up call, so the host knows the delay before
  // it starts processing; the audio thread's later calls find it unchanged.
  SetLatency(LookaheadLatency());
  mPathSwitch.Prepare(LookaheadLatency(), mCachedBlockSize, tqdsp::SwitchFadeFrames(mCachedSampleRate));

  {
    std::lock_guard<std::mutex> lock(mMeterMutex);
    for (AutoGainLUFS* meter : {static_cast<AutoGainLUFS*>(&mMomentaryMeter), static_cast<AutoGainLUFS*>(&mShortTermMeter),
                                static_cast<AutoGainLUFS*>(&mIntegratedMeter)})
    {
      meter->Prepare(mNumChans, mCachedSampleRate);
      meter->Reset();
      meter->SetPerChannel(false);
    }
    mIntegratedMeter.Reset();
    PrepareMeterFeedLocked(MeterFeedFrames(mCachedSampleRate, mCachedBlockSize));
  }

  if (GetHost() == kHostLogic)
    SetTailSize(kTailInfinite);

  // The audio thread's half too, here on the set-up thread: the first block then
  // has no reset work of its own left to do.
  PerformPendingReset();
}

void TavrinQuorvane::PrepareBlockSize(int blockSize)
{
  mCachedBlockSize = blockSize;
  mOverSampler.Reset(blockSize);
  mPathSwitch.PrepareBlockSize(blockSize);
  const int feedFrames = MeterFeedFrames(mCachedSampleRate, blockSize);
  if (feedFrames == mMeterFeed.CapacityFrames())
    return;
  std::lock_guard<std::mutex> lock(mMeterMutex);
  // What the feed holds was played in this format: measured before the ring
  // is sized anew, so the readings go on without a gap.
  FeedMetersLocked();
  PrepareMeterFeedLocked(feedFrames);
}

void TavrinQuorvane::PrepareMeterFeedLocked(int frames)
{
  mMeterFeed.Prepare(mNumChans, frames);
  // The feed counts its drops afresh, and so do the log's marks in it.
  mMeterDropsSeen = 0;
  mMeterDropsLogged = 0;
}

void TavrinQuorvane::DropRecordingLocked(EWorkflowNotice notice)
{
  const int state = mAnalysisState.load();
  // No block may record while the buffers are rebuilt: a block that found the
  // recording state before it left is waited for.
  if (state == kAnalysisRecording)
    mAnalysisState.exchange(kAnalysisIdle);
  WaitForRecordBlockToEnd();
  RebuildRecordBuffers();
  switch (static_cast<EAnalysisState>(state))
  {
    case kAnalysisRecording:
      // Only begun: it simply starts again, in the new format.
      mAnalysisState.exchange(kAnalysisRecording);
      break;
    case kAnalysisTargetSelection:
    case kAnalysisRunning:
    case kAnalysisConfirm:
      // Solved, or about to be, at a format the host no longer plays. The gains
      // in force and the processing switch stay as they are.
      CancelAnalysisLocked();
      mAnalysisStep = 0;
      mAnalysisState.exchange(kAnalysisIdle);
      mWorkflowNotice = notice;
      LogLineBuilder() << "[TavrinQuorvane] The host changed its "
                       << (notice == kNoticeRateChanged ? "sample rate" : "channel count")
                       << ": the recording and its analysis are dropped";
      break;
    case kAnalysisIdle:
    case kAnalysisApply:
      // Nothing waits on the recording: the confirmed gains are the user's.
      break;
  }
}

bool TavrinQuorvane::RecordingCompleteLocked() const
{
  const size_t length = mRecordBuffers[0].size();
  return length > 0 && static_cast<size_t>(std::max(mRecordPos.load(), 0)) >= length;
}

void TavrinQuorvane::OnParamChange(int paramIdx, EParamSource, int)
{
  switch (paramIdx)
  {
    case kParamTargetLoudness:
    {
      const double value = GetParam(kParamTargetLoudness)->Value();
      mTargetLoudness = value;
      if (LogEnabled())
      {
        // Assembled in a fixed buffer and queued, never written: this also runs
        // on the audio thread.
        char line[128];
        const std::string_view prefix = "[TavrinQuorvane] OnParamChange kParamTargetLoudness: ";
        const NumberText number(value);
        std::copy(prefix.begin(), prefix.end(), line);
        std::copy(number.View().begin(), number.View().end(), line + prefix.size());
        QueueLogLine(std::string_view(line, prefix.size() + number.View().size()));
      }
      break;
    }
    case kParamLoudnessTrim:
      mLoudnessTrim = GetParam(kParamLoudnessTrim)->Value();
      break;
    case kParamCeiling:
      mCeiling = GetParam(kParamCeiling)->Value();
      break;
    case kParamBypass:
      // Only the plug-in's own switch: the host's bypass keeps its value.
      SetPluginBypassed(GetParam(kParamBypass)->Bool());
      break;
    default:
      break;
  }
}
