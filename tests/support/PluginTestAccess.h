#pragma once
// Reaches the plug-in's private members for tests, and drives an instance the way
// our format wrapper does (format, channel connections, blocks of 64-bit samples).
#include <memory>
#include <vector>

#include "core/TavrinQuorvane.h"

class TavrinQuorvaneTestAccess
{
public:
  explicit TavrinQuorvaneTestAccess(TavrinQuorvane& plug) : p(plug) {}

  std::atomic<int>& NumChans() { return p.mNumChans; }
  int CachedSampleRate() const { return p.mCachedSampleRate; }
  int CachedBlockSize() const { return p.mCachedBlockSize; }
  bool ResetPending() const { return p.mResetPending.load(); }
  std::atomic<bool>& ResetPendingFlag() { return p.mResetPending; }
  int64_t PeakResetCounter() const { return p.mPeakResetCounter; }
  int RecordHoldSamples() const { return p.mRecordHoldSamples; }
  std::array<std::vector<double>, 2>& RecordBuffers() { return p.mRecordBuffers; }
  std::atomic<int>& RecordPos() { return p.mRecordPos; }
  std::atomic<bool>& RecorderBusy() { return p.mRecorderBusy; }
  std::atomic<int>& RecordLength() { return p.mRecordLength; }
  std::atomic<int>& AnalysisState() { return p.mAnalysisState; }
  std::atomic<bool>& IsProcessing() { return p.mIsProcessing; }
  std::atomic<bool>& AnalysisStarted() { return p.mAnalysisStarted; }
  std::atomic<double>& ThrustGain() { return p.mThrustGain; }
  std::atomic<double>& LimiterGain() { return p.mLimiterGain; }
  // Opens a write of the processing switch and gains, as apply and a restore
  // do around their stores; the write ends when the result is destroyed.
  using PathSettingsWriteHandle = std::unique_ptr<TavrinQuorvane::PathSettingsWrite>;
  PathSettingsWriteHandle OpenPathSettingsWrite()
  {
    return std::make_unique<TavrinQuorvane::PathSettingsWrite>(p);
  }
  std::atomic<double>& CalcThrustGain() { return p.mCalcThrustGain; }
  std::atomic<double>& CalcLimiterGain() { return p.mCalcLimiterGain; }
  std::atomic<double>& CalcReleaseTime() { return p.mCalcReleaseTime; }
  std::atomic<double>& ThrustConvergence() { return p.mThrustConvergence; }
  std::atomic<double>& LimiterConvergence() { return p.mLimiterConvergence; }
  std::atomic<int>& AnalysisStep() { return p.mAnalysisStep; }
  std::atomic<double>& TargetLoudness() { return p.mTargetLoudness; }
  std::atomic<double>& LoudnessTrim() { return p.mLoudnessTrim; }
  std::atomic<double>& Ceiling() { return p.mCeiling; }
  std::array<ThrustChannel, 2>& ThrustChannels() { return p.mThrustChannels; }
  std::array<TransparentLimiter, 2>& Limiters() { return p.mLimiters; }
  AutoGainLUFSMomentary& MomentaryMeter() { return p.mMomentaryMeter; }
  AutoGainLUFSShortTerm& ShortTermMeter() { return p.mShortTermMeter; }
  AutoGainLUFSIntegrated& IntegratedMeter() { return p.mIntegratedMeter; }
  std::mutex& MeterMutex() { return p.mMeterMutex; }
  MeterFeed& Feed() { return p.mMeterFeed; }
  PeriodicTask& MeterTask() { return p.mMeterTask; }
  // Feeds the meters what the audio thread left for them, as the meter task does.
  void FeedMeters()
  {
    std::lock_guard<std::mutex> lock(p.mMeterMutex);
    p.FeedMetersLocked();
  }
  struct MeterReadings
  {
    double momentary, shortTerm, integrated;
  };
  // Feeds, then reads the three meters under their lock, as the idle tick does.
  MeterReadings FeedAndReadMeters()
  {
    std::lock_guard<std::mutex> lock(p.mMeterMutex);
    p.FeedMetersLocked();
    return {p.mMomentaryMeter.GetLoudness(), p.mShortTermMeter.GetLoudness(), p.mIntegratedMeter.GetLoudness()};
  }
  std::thread& AnalysisThread() { return p.mAnalysisThread; }
  auto& AnalysisClock() { return p.mAnalysisClock; }
  void RunAnalysis() { p.RunAnalysis(); }
  // Editor and page.
  std::atomic<int>& CachedSampleRateRef() { return p.mCachedSampleRate; }
  bool UIOpen() const { return p.mUIOpen; }
  std::array<std::atomic<double>, 2>& GainReductionDb() { return p.mGainReductionDb; }
  std::atomic<bool>& TruePeakResetRequested() { return p.mTruePeakResetRequested; }
  std::mutex& RecordMutex() { return p.mRecordMutex; }
  Preferences& PreferencesRef() { return p.mPreferences; }

private:
  TavrinQuorvane& p;
};

// An instance set up as a host would: format announced, buses connected, reset.
inline std::unique_ptr<TavrinQuorvane> MakePreparedPlug(double sampleRate, int blockSize, int channels)
{
  std::unique_ptr<TavrinQuorvane> plug(MakePlug(iplug::InstanceInfo{}));
  plug->SetSampleRate(sampleRate);
  plug->SetBlockSize(blockSize);
  plug->SetChannelConnections(iplug::kInput, channels);
  plug->SetChannelConnections(iplug::kOutput, channels);
  plug->OnReset();
  return plug;
}

// Planar buffers for a block, with the pointer arrays ProcessBlock takes.
struct Block
{
  Block(int channels, int frames)
    : in(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(frames)))
    , out(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(frames)))
  {
    for (int c = 0; c < channels; ++c)
    {
      inPtr.push_back(in[static_cast<size_t>(c)].data());
      outPtr.push_back(out[static_cast<size_t>(c)].data());
    }
  }
  int Frames() const { return static_cast<int>(in[0].size()); }
  double** In() { return inPtr.data(); }
  double** Out() { return outPtr.data(); }
  std::vector<std::vector<double>> in, out;
  std::vector<double*> inPtr, outPtr;
};
