#pragma once
// The plug-in: one object per instance, serving the host as audio processor and
// edit controller. Members are grouped by the thread that owns them; values that
// another thread writes are atomics, read once per block.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/Config.h"
#include "core/PathSwitch.h"
#include "core/PeriodicTask.h"
#include "core/ThrustChannel.h"
#include "core/meters/AutoGainLUFS.h"
#include "core/meters/MeterFeed.h"
#include "dsp/limiters/TransparentLimiter.h"
#include "platform/plugin/OverSampler.h"
#ifdef TQ_API_AAX
#include "platform/aax/IPlugAAX.h"
#else
#include "platform/vst3/IPlugVST3.h"
#endif
#include "state/settings/Preferences.h"

enum EParams
{
  kParamTargetLoudness = 0,
  kParamLoudnessTrim,
  kParamCeiling,
  kParamBypass,
  kNumParams
};

enum EAnalysisState
{
  kAnalysisIdle = 0,
  kAnalysisRecording,
  kAnalysisTargetSelection,
  kAnalysisRunning,
  kAnalysisConfirm,
  kAnalysisApply
};

// Why the workflow last went back to idle on its own, for the page to say:
// what the user recorded no longer fits the audio the host now plays.
enum EWorkflowNotice
{
  kNoticeNone = 0,
  kNoticeRateChanged,
  kNoticeChannelsChanged,
  kNoticeNoRecording
};

// The framework base of the edition being built: AAX or VST3.
#ifdef TQ_API_AAX
using TavrinQuorvaneBase = iplug::IPlugAAX;
#else
using TavrinQuorvaneBase = iplug::IPlugVST3;
#endif

class alignas(32) TavrinQuorvane final : public TavrinQuorvaneBase
{
#ifdef TQ_API_AAX
  // Declared first so it is built right after the framework bases.
  iplug::IPlugAAXView_Interface mAAXViewInterface;

public:
  // [main thread] The view object the AAX editor hands the host's view container to; never null.
  iplug::IPlugAAXView_Interface* GetAAXViewInterface() override { return &mAAXViewInterface; }
#endif
public:
  explicit TavrinQuorvane(const iplug::InstanceInfo& info);
  ~TavrinQuorvane() override;

  // [audio thread]
  void ProcessBlock(iplug::sample** inputs, iplug::sample** outputs, int nFrames) override;
  // [the host's set-up calls] Prepares a new rate, block size or output count.
  void OnReset() override;
  // [audio thread] Clears the drive filters, the limiters and the oversampler.
  void OnSignalClear() override;
  // [audio thread] Runs the frames through trim, thrust and limiters, unrecorded and unmetered.
  void OnBypassEnded(iplug::sample** inputs, iplug::sample** outputs, int nFrames) override;
  // [audio thread for host automation; main thread for the editor and restores]
  void OnParamChange(int paramIdx, iplug::EParamSource source, int sampleOffset) override;
  // [main thread]
  void OnParamChangeUI(int paramIdx, iplug::EParamSource source) override;

  // [audio thread] The block's audio path, called once per block through the
  // oversampler, with the processing switch and gains the block runs with.
  void ProcessChain(iplug::sample** inputs, iplug::sample** outputs, int nFrames, const tq::PathSettings& settings,
                    double trimGain);

  // Read-outs for the editor, tests and tools. [any thread]
  EAnalysisState GetAnalysisState() const { return static_cast<EAnalysisState>(mAnalysisState.load()); }
  int GetRecordPos() const { return mRecordPos.load(); }
  int GetRecordLength() const { return mRecordLength.load(); }
  bool IsProcessing() const { return mIsProcessing.load(); }
  // Frames the meters missed since the format was last prepared: real-time
  // blocks the meter feed had no room for.
  uint64_t GetMeterDroppedFrames() const { return mMeterFeed.DroppedFrames(); }

  // State, preferences and presets.
  // [the host's state thread, or the main thread for presets] The state chunk: a
  // 32-bit length, then the compact JSON document of parameters and analysis.
  bool SerializeState(iplug::IByteChunk& chunk) const override;
  // All or nothing: returns where the state ends (after the text, or after the
  // binary layout's doubles), or -1, changing nothing, for a chunk it refuses.
  int UnserializeState(const iplug::IByteChunk& chunk, int startPos) override;
  // What UnserializeState would return, changing nothing.
  int CheckState(const iplug::IByteChunk& chunk, int startPos) const override;
  // [any thread]
  int GetBypassParamIdx() const override { return kParamBypass; }
  // [the constructing thread] Creates the settings folder; the preferences found there.
  Preferences LoadPreferences();
  // [main thread] Replaces preferences.json under mFileMutex; failures are ignored.
  void SavePreferences(Preferences prefs);
  // [main thread] Creates the settings folder and lists the user presets in it.
  void ScanUserPresets();
  // [main thread] Writes the current state as the user preset `name` under
  // mFileMutex; false, writing nothing, when IsValidPresetName refuses the name.
  bool SaveUserPreset(std::string_view name);
  // [main thread] Restores the user preset `name`; false, changing nothing, when
  // the name is refused or the file is missing or not ours.
  bool LoadUserPreset(std::string_view name);
  // [main thread]
  const Preferences& GetPreferences() const { return mPreferences; }
  const std::vector<std::string>& GetUserPresetNames() const { return mUserPresetNames; }

  // Analysis.
  // [analysis thread] The whole body of one analysis run, as the run the
  // workflow currently allows to publish (tools and tests call it directly).
  void RunAnalysis();
  // [main thread] Starts the analysis thread when the workflow asks for one (T8):
  // a thread still held is joined first, so at most one run exists.
  void StartAnalysisIfRequested();
  // [main thread] Copies the computed gains into the applied ones and turns
  // processing on (T11); true when it did.
  bool ApplyComputedGains();
  // [analysis thread] Linear gains found for the run's private chain.
  double SolveThrustGain(int nc, int n, std::array<ThrustChannel, 2>& thrust, AutoGainLUFSIntegrated& integrated,
                         AutoGainLUFSMomentary& momentary, std::array<std::vector<double>, 2>& driven,
                         std::array<std::vector<double>, 2>& processed, const std::array<std::vector<double>, 2>& recording);
  double SolveLimiterGain(int nc, int n, std::array<ThrustChannel, 2>& thrust, std::array<TransparentLimiter, 2>& limiters,
                          AutoGainLUFSIntegrated& integrated, std::array<std::vector<double>, 2>& driven,
                          std::array<std::vector<double>, 2>& processed, const std::array<std::vector<double>, 2>& recording,
                          double thrustGain);

private:
  friend class TavrinQuorvaneTestAccess;

  // [analysis thread] One run; it publishes only while `generation` is still
  // mAnalysisGeneration, so a run that was cancelled leaves no trace.
  void RunAnalysis(uint64_t generation);
  // [main, state or set-up thread, holding mWorkflowMutex] Cancels the analysis
  // in progress or awaiting confirmation, if any: its results will be dropped,
  // the release time it published early is given back, the page's notice is
  // cleared, and the next entry into the analysing state starts a new run.
  void CancelAnalysisLocked();
  // [holding mWorkflowMutex] Puts back the release time a run published early,
  // if it did; the run will not publish its own results.
  void GiveBackReleaseLocked();
  // [main or analysis thread] Returns once the audio thread is not inside a
  // recording block (mRecorderBusy down); waits at most one block.
  void WaitForRecordBlockToEnd() const;
  // [main thread, holding mRecordMutex and mWorkflowMutex] Starts a new recording
  // from position 0 with processing off; cancels a running analysis.
  void RestartRecordingLocked();
  // [analysis thread] mWorkflowMutex, held, while `generation` is the current run;
  // an empty lock when the run was cancelled.
  std::unique_lock<std::mutex> LockIfCurrent(uint64_t generation);
  // [analysis thread] True once the running analysis has been cancelled: the
  // solvers stop at their next check instead of spending their budget.
  bool AnalysisCancelled() const { return mAnalysisGeneration.load() != mRunGeneration; }
  // [analysis thread] Stores a progress figure of the running analysis unless it
  // was cancelled.
  template <typename T>
  void PublishProgress(std::atomic<T>& figure, T value)
  {
    if (auto lock = LockIfCurrent(mRunGeneration))
      figure.exchange(value);
  }

  // [set-up thread] OnReset's work when the rate, the block size or the output
  // count differs from the prepared one (or nothing was prepared yet). A new
  // block size alone only resizes what depends on it; a new rate or output
  // count sizes and clears everything, under the meter and recording locks,
  // drops the recording and what was learned from it (DropRecordingLocked),
  // and ends with PerformPendingReset.
  void ResetFormat();
  // [set-up thread] A new maximum block size at the prepared rate and output
  // count: the recording, the workflow, a running analysis and the meters'
  // readings all stay valid.
  void PrepareBlockSize(int blockSize);
  // [set-up thread, holding mMeterMutex] Sizes the meter feed for the current
  // channel count; its dropped count starts again.
  void PrepareMeterFeedLocked(int frames);
  // [set-up thread, holding mRecordMutex and mWorkflowMutex] Rebuilds the
  // recording for the new format. A recording under way starts again; a
  // finished one, its analysis (running or awaiting confirmation) is cancelled
  // and the workflow goes back to idle with `notice` for the page.
  void DropRecordingLocked(EWorkflowNotice notice);
  // [holding mRecordMutex] True when the recording buffers hold a whole
  // recording of the current format: the only audio an analysis may solve on.
  bool RecordingCompleteLocked() const;
  // The limiters' and filters' re-arm, without allocating or locking: run at the
  // end of every format reset on the set-up thread, and on the audio thread at
  // the next block, or the next bypass hand-over, when a restored state asks
  // for it (mResetPending). Leaves the look-ahead as it is.
  void PerformPendingReset();
  // Resizes and zeroes both recording buffers for mRecordLength; caller holds mRecordMutex.
  void RebuildRecordBuffers();
  // [meter task thread, main thread; the processing thread when rendering offline]
  // Feeds the meters what the audio thread has written to mMeterFeed and logs
  // each stretch of frames the feed had to drop, once, when it has ended; the
  // caller holds mMeterMutex.
  void FeedMetersLocked();
  // Hands frames to the three meters, in order; the caller holds mMeterMutex.
  void ProcessMetersLocked(double** channels, int nFrames);
  // [processing thread, rendering offline only] Feeds the block to the meters
  // at once, after what the feed still holds, so a render faster than real time
  // loses nothing; waits for mMeterMutex.
  void MeterBlockOffline(iplug::sample** outputs, int nFrames);
  // [main thread] Starts the three meters afresh; audio not yet fed to them is dropped.
  void RestartMeters();
  // Frames the live limiters delay the audio by: the latency we report.
  int LookaheadLatency() const;
  void RecordBlock(iplug::sample** inputs, int nFrames, int numChans);
  // [audio thread] The block's drive defaults, release and ceiling.
  void ApplyBlockSettings();
  // [audio thread] The chain's parts: trim in place, then thrust and limiters,
  // their output faded to and from the delayed input as the settings switch.
  static void TrimInputs(iplug::sample** inputs, int nFrames, int numChans, double trimGain);
  void RunSignalPath(iplug::sample** inputs, iplug::sample** outputs, int nFrames, int numChans,
                     const tq::PathSettings& settings);
  // [audio thread] mBlockSettings becomes the processing switch and the gains
  // in force, unless another thread is storing a new set at this moment: the
  // block then runs with the last whole set, and the next block takes the new one.
  void ReadPathSettings();
  // [main or state thread, holding mWorkflowMutex] Stores to mIsProcessing,
  // mThrustGain and mLimiterGain made while one lives reach the audio thread
  // as one set: apply's two gains and its switch, a restore's gains and switch.
  class PathSettingsWrite
  {
  public:
    explicit PathSettingsWrite(TavrinQuorvane& plug) : mVersion(plug.mPathSettingsVersion) { mVersion.fetch_add(1); }
    ~PathSettingsWrite() { mVersion.fetch_add(1); }
    PathSettingsWrite(const PathSettingsWrite&) = delete;
    PathSettingsWrite& operator=(const PathSettingsWrite&) = delete;

  private:
    std::atomic<uint32_t>& mVersion;
  };
  void InitParams();

  // Format cache, written by the resets on the host's set-up calls; the analysis and
  // the editor read the atomic ones.
  std::atomic<int> mNumChans{2};
  int mCachedBlockSize = 512;
  std::atomic<int> mCachedSampleRate{44100};
  std::atomic<int> mOversamplingRate{1};
  std::atomic<bool> mResetPending{true};
  // False until the first full reset: the cached format's starting values are
  // not a prepared format.
  std::atomic<bool> mFormatPrepared{false};

  // Editor state.
  bool mUIOpen = false;
  // Set with the workflow's return to idle under mWorkflowMutex, cleared by the
  // next action that cancels (CancelAnalysisLocked); the page shows it while idle.
  std::atomic<int> mWorkflowNotice{kNoticeNone};
  // [main thread] The bypassed state last sent to the page (1 or 0); -1 before the first.
  int mBypassedSent = -1;
  std::vector<std::string> mUserPresetNames;
  std::mutex mFileMutex;

  iplug::OverSampler<iplug::sample> mOverSampler{iplug::kNone, true, 4, 2};
  Preferences mPreferences;

  std::array<ThrustChannel, 2> mThrustChannels;
  std::array<TransparentLimiter, 2> mLimiters;

  // Analysis workflow.
  std::atomic<int> mAnalysisState{kAnalysisIdle};
  std::array<std::vector<double>, 2> mRecordBuffers;
  std::atomic<int> mRecordPos{0};
  std::atomic<int> mRecordLength{0};
  // Written on the main or state thread, read by the audio thread once per block.
  std::atomic<double> mTargetLoudness{-14.0};
  std::atomic<double> mLoudnessTrim{0.0};
  std::atomic<double> mCeiling{-0.1};
  std::atomic<double> mCalcThrustGain{1.0};
  std::atomic<double> mCalcLimiterGain{1.0};
  std::atomic<double> mCalcReleaseTime{500.0};
  std::atomic<double> mThrustConvergence{0.0};
  std::atomic<double> mLimiterConvergence{0.0};
  std::atomic<int> mAnalysisStep{0};
  std::thread mAnalysisThread;
  std::atomic<bool> mAnalysisStarted{false};
  // Names the one analysis run allowed to publish. Every action that cancels a
  // run (a restart, a cancel, a restored workflow state, a new analysis asked
  // for) advances it under mWorkflowMutex; the run compares it under the same
  // lock before each store, so its check and its stores are one step against
  // those actions. The audio thread never takes mWorkflowMutex; where both are
  // held, mRecordMutex is taken first.
  std::atomic<uint64_t> mAnalysisGeneration{0};
  std::mutex mWorkflowMutex;
  // [analysis thread] The generation the current run was started with.
  uint64_t mRunGeneration = 0;
  // The release time in force before the running analysis published its own,
  // given back if that run is cancelled, running or at confirm, until the user
  // applies its gains; guarded by mWorkflowMutex.
  double mReleaseBeforeRunMs = 500.0;
  bool mReleaseToGiveBack = false;
  // [audio thread] Up while ProcessChain may be recording a block: raised
  // before it reads the workflow state, lowered after the block's last write.
  // The analysis waits for it to be down before it copies the recording.
  std::atomic<bool> mRecorderBusy{false};
  std::atomic<bool> mIsProcessing{false};
  std::atomic<double> mThrustGain{1.0};
  std::atomic<double> mLimiterGain{1.0};
  // Odd while a PathSettingsWrite lives; every write moves it on.
  std::atomic<uint32_t> mPathSettingsVersion{0};
  // [audio thread] The last whole set ReadPathSettings found, and the switch
  // that fades between the processed and the unprocessed sound (sized by the
  // format reset, cleared with the signal).
  tq::PathSettings mBlockSettings;
  tq::PathSwitch mPathSwitch;

  // Meters: mMeterMutex is always taken before a meter's own lock. The audio
  // thread never takes it in real time: its blocks reach the meters through
  // mMeterFeed, which FeedMetersLocked empties on mMeterTask's thread and before
  // every idle reading. Rendering offline, the processing thread takes it and
  // feeds the meters itself.
  std::mutex mMeterMutex;
  MeterFeed mMeterFeed;
  AutoGainLUFSMomentary mMomentaryMeter;
  AutoGainLUFSShortTerm mShortTermMeter;
  AutoGainLUFSIntegrated mIntegratedMeter;
  // The feed's dropped count at the last feed and at the last log line; under mMeterMutex.
  uint64_t mMeterDropsSeen = 0;
  uint64_t mMeterDropsLogged = 0;

  int mRecordHoldSamples = 0;
  const double mRecordThreshold = 0.001;
  int64_t mPeakResetCounter = 0;
  std::mutex mRecordMutex;

  // Feeds the meters and writes queued log lines whether or not an editor ticks.
  PeriodicTask mMeterTask;

  // The solvers' time budget is measured on this clock; tests replace it.
  std::function<std::chrono::steady_clock::time_point()> mAnalysisClock = [] { return std::chrono::steady_clock::now(); };

  // Editor and page.
public:
  // [main thread] Decodes the embedded page and loads it into the web view; the
  // editor-init function.
  void LoadEmbeddedPage();
  // [main thread] Everything the page needs, sent on each page-ready.
  void OnUIOpen() override;
  void OnUIClose() override;
  // [main thread] Meters and analysis status to the page; starts the analysis and applies its gains.
  void OnIdle() override;
  // [main thread] The page's commands; always true, never throws.
  bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData) override;
  // [main thread] The PluginInfo record's compact JSON text.
  std::string PluginInfoText() const;

private:
  void HandleMessage(int msgTag, const char* text);
  void HandleAnalysisCommand(int command);
  void SendAnalysisStatus(int state);
  // [main thread] Why the workflow went back to idle, when it did on its own.
  void SendWorkflowNotice(int notice);
  // [main thread] The bypassed state (either switch) to the page: always, or only when it changed.
  void SendBypassed(bool always);
  void SendPresetList();
  void SendRecord(int msgTag, const std::string& text);
  // Each limiter's gain reduction of the last block, dB: written by ProcessBlock,
  // read by OnIdle, so the editor never reads the limiters' own fields.
  std::array<std::atomic<double>, 2> mGainReductionDb{};
  // Set by the page's meter reset; ProcessBlock clears the limiters' true-peak
  // history at its next block, so the main thread never touches a live limiter.
  std::atomic<bool> mTruePeakResetRequested{false};
};

// Creates one instance under the process-wide creation lock. [any thread]
TavrinQuorvane* MakePlug(const iplug::InstanceInfo& info);
