// The analysis thread: copy of the recording, statistics, release estimate and
// the two gain solvers, all on a private chain so the live one is never touched.
#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>

#include "analysis/AnalysisMath.h"
#include "core/TavrinQuorvane.h"
#include "platform/plugin/IPlugLogger.h"

using iplug::LogLineBuilder;

namespace
{
// Prepares a private meter for a fresh measurement of nc channels at rate R.
void PrepareMeter(AutoGainLUFS& meter, int nc, int rate)
{
  meter.Prepare(nc, rate);
  meter.Reset();
  meter.SetPerChannel(false);
  meter.Reset();
}

double DbOf(double linear) { return 20.0 * std::log10(linear); }

// A faulty plug-in upstream can leave NaN or infinite samples in the recording;
// they are analysed as silence so every published figure stays finite.
void ReplaceNonFinite(std::vector<double>& samples)
{
  for (double& x : samples)
  {
    if (!std::isfinite(x))
      x = 0.0;
  }
}

double FiniteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }
} // namespace

void TavrinQuorvane::StartAnalysisIfRequested()
{
  uint64_t generation = 0;
  {
    // Read together with the state, so an action that cancels after this point
    // cancels this run too.
    std::lock_guard<std::mutex> lock(mWorkflowMutex);
    if (mAnalysisState.load() != kAnalysisRunning || mAnalysisStarted.load())
      return;
    mAnalysisStarted.exchange(true);
    generation = mAnalysisGeneration.load();
  }
  // Outside the lock: a run still ending needs it to finish.
  if (mAnalysisThread.joinable())
    mAnalysisThread.join();
  try
  {
    mAnalysisThread = std::thread([this, generation] { RunAnalysis(generation); });
  }
  catch (const std::system_error&)
  {
    // No thread could be had: rather than wait in the analysing state with nothing
    // running, go back to target selection so the user can simply ask again.
    LogLineBuilder() << "[Analysis] Could not start the analysis thread.";
    if (auto lock = LockIfCurrent(generation))
    {
      mAnalysisStarted.exchange(false);
      mAnalysisState.exchange(kAnalysisTargetSelection);
    }
  }
}

std::unique_lock<std::mutex> TavrinQuorvane::LockIfCurrent(uint64_t generation)
{
  std::unique_lock<std::mutex> lock(mWorkflowMutex);
  if (mAnalysisGeneration.load() != generation)
    lock.unlock();
  return lock;
}

void TavrinQuorvane::CancelAnalysisLocked()
{
  mAnalysisGeneration.fetch_add(1);
  // Cleared here rather than by the cancelled run, which may still be going: the
  // next entry into the analysing state starts a run of its own.
  mAnalysisStarted.exchange(false);
  GiveBackReleaseLocked();
  // Whatever the page was told about the last return to idle is now past.
  mWorkflowNotice = kNoticeNone;
}

void TavrinQuorvane::GiveBackReleaseLocked()
{
  // The applied gains were found with the release time from before the run, so
  // that one goes back to the live limiters with them: a run's own release time
  // is kept only once the user applies its gains.
  if (mReleaseToGiveBack)
    mCalcReleaseTime = mReleaseBeforeRunMs;
  mReleaseToGiveBack = false;
}

void TavrinQuorvane::WaitForRecordBlockToEnd() const
{
  // Up for one block at most: the audio thread lowers it at the block's end.
  while (mRecorderBusy.load())
    std::this_thread::yield();
}

bool TavrinQuorvane::ApplyComputedGains()
{
  // One step against a host's restore, which may replace the state and the gains.
  std::lock_guard<std::mutex> lock(mWorkflowMutex);
  if (mAnalysisState.load() != kAnalysisApply)
    return false;
  {
    // The first processed block sees both gains with the switch: the three are one set for it.
    PathSettingsWrite write(*this);
    mThrustGain = mCalcThrustGain.load();
    mLimiterGain = mCalcLimiterGain.load();
    mIsProcessing.exchange(true);
  }
  mAnalysisState.exchange(kAnalysisIdle);
  return true;
}

void TavrinQuorvane::RunAnalysis() { RunAnalysis(mAnalysisGeneration.load()); }

void TavrinQuorvane::RunAnalysis(uint64_t generation)
{
  mRunGeneration = generation;
  try
  {
    std::array<std::vector<double>, 2> recording;
    bool cancelled = false, empty = false;
    int numChans = 0, rate = 0;
    {
      // A restart and a new format take this lock to replace the recording, and
      // cancel this run first: a run still current here copies buffers the audio
      // thread does not write, in the format they were recorded in, and nothing
      // can replace them until the copy is made.
      std::lock_guard<std::mutex> lock(mRecordMutex);
      cancelled = AnalysisCancelled();
      empty = !RecordingCompleteLocked();
      if (!cancelled && !empty)
      {
        // A block that found the recording state just before the workflow left
        // it may still be writing.
        WaitForRecordBlockToEnd();
        recording[0] = mRecordBuffers[0];
        recording[1] = mRecordBuffers[1];
        numChans = mNumChans.load();
        rate = mOversamplingRate * mCachedSampleRate;
      }
      else if (!cancelled)
      {
        // Silence solves for the largest gains the search allows: never confirmed.
        if (auto current = LockIfCurrent(generation))
        {
          mAnalysisStarted.exchange(false);
          mAnalysisState.exchange(kAnalysisIdle);
          mWorkflowNotice = kNoticeNoRecording;
        }
      }
    }
    if (cancelled)
      LogLineBuilder() << "[Analysis] Cancelled before it began.";
    if (cancelled || empty)
      return;
    ReplaceNonFinite(recording[0]);
    ReplaceNonFinite(recording[1]);
    const int n = static_cast<int>(recording[0].size());
    // The second buffer follows the first in every reset; keep the run safe if it did not.
    recording[1].resize(static_cast<size_t>(n), 0.0);

    const bool stereo = numChans >= 2;
    const int nc = std::min(numChans, 2);

    LogLineBuilder() << "[Analysis] Starting Analysis. SampleRate: " << static_cast<double>(rate)
                     << ", Channels: " << nc << ", Frames: " << n;

    if (stereo)
    {
      double maxDiff = 0.0;
      bool differs = false;
      for (int i = 0; i < n; i += 100)
      {
        const double d = std::fabs(recording[0][static_cast<size_t>(i)] - recording[1][static_cast<size_t>(i)]);
        maxDiff = std::max(maxDiff, d);
        if (d > 0.01)
        {
          LogLineBuilder() << "[Analysis] Stereo difference detected at frame " << i << ": " << d;
          LogLineBuilder() << "[Analysis] Stereo signal confirmed. Max Diff observed: " << maxDiff;
          differs = true;
          break;
        }
      }
      if (!differs)
        LogLineBuilder() << "[Analysis] Dual Mono detected (L=R). Max Diff: " << maxDiff
                         << ". Keeping stereo analysis to match output metering.";
    }

    std::array<ThrustChannel, 2> thrust;
    auto limiters = std::make_unique<std::array<TransparentLimiter, 2>>();
    auto integrated = std::make_unique<AutoGainLUFSIntegrated>();
    auto momentary = std::make_unique<AutoGainLUFSMomentary>();

    LogLineBuilder() << "[Analysis] Buffer Stats - Frames: " << n;
    for (int c = 0; c < (stereo ? 2 : 1); ++c)
    {
      double peak = 0.0, sum = 0.0;
      for (double x : recording[static_cast<size_t>(c)])
      {
        peak = std::max(peak, std::fabs(x));
        sum += x * x;
      }
      LogLineBuilder() << "[Analysis] Ch" << (c + 1) << " Max Peak: " << DbOf(peak)
                       << " dB | RMS: " << DbOf(std::sqrt(sum / n)) << " dB";
    }

    double* copy[2] = {recording[0].data(), recording[1].data()};
    PrepareMeter(*integrated, nc, rate);
    integrated->Process(copy, n);
    const double initialLufs = std::max(integrated->GetLoudness(), -70.0);
    LogLineBuilder() << "[Analysis] Initial Measured Loudness (Full Buffer): " << initialLufs << " LUFS";

    PrepareMeter(*integrated, nc, rate);
    PrepareMeter(*momentary, nc, rate);

    for (auto& channel : thrust)
    {
      channel.DesignFilters(rate);
      channel.SetBlockDefaults();
    }
    for (auto& limiter : *limiters)
    {
      limiter.SetSampleRate(rate);
      limiter.SetChannels(1);
      limiter.SetThreshold(-0.1);
      limiter.SetRelease(500.0);
    }

    std::array<std::vector<double>, 2> driven, processed;
    for (int c = 0; c < nc; ++c)
    {
      driven[static_cast<size_t>(c)].assign(static_cast<size_t>(n), 0.0);
      processed[static_cast<size_t>(c)].assign(static_cast<size_t>(n), 0.0);
    }

    PublishProgress(mThrustConvergence, 0.0);
    PublishProgress(mLimiterConvergence, 0.0);

    const double releaseMs = FiniteOr(tq::EstimateReleaseTimeMs(recording, nc, n), 500.0);
    if (auto current = LockIfCurrent(generation))
    {
      // Published at once, so the live limiters use it from the next block; kept
      // only if this run is not cancelled.
      mReleaseBeforeRunMs = mCalcReleaseTime.load();
      mReleaseToGiveBack = true;
      mCalcReleaseTime = releaseMs;
    }
    LogLineBuilder() << "[Analysis] Calculated Release Time: " << releaseMs << " ms";
    for (auto& limiter : *limiters)
      limiter.SetRelease(releaseMs);

    PublishProgress(mAnalysisStep, 1);
    const double thrustGain =
      FiniteOr(SolveThrustGain(nc, n, thrust, *integrated, *momentary, driven, processed, recording), 1.0);

    double limiterGain = 1.0;
    if (!AnalysisCancelled())
    {
      PublishProgress(mAnalysisStep, 2);
      limiterGain = FiniteOr(
        SolveLimiterGain(nc, n, thrust, *limiters, *integrated, driven, processed, recording, thrustGain), 1.0);
    }

    // The results and the confirm state together, and only if nothing has
    // cancelled the run: otherwise what the user or the host did since stands.
    if (auto current = LockIfCurrent(generation))
    {
      mCalcThrustGain = thrustGain;
      mCalcLimiterGain = limiterGain;
      mThrustConvergence = 1.0;
      mLimiterConvergence = 1.0;
      mAnalysisStep = 0;
      mAnalysisStarted.exchange(false);
      mAnalysisState.exchange(kAnalysisConfirm);
    }
    else
    {
      LogLineBuilder() << "[Analysis] Cancelled; its results are dropped.";
    }
  }
  catch (const std::bad_alloc&)
  {
    // Without memory for the copies the run cannot happen; the user is back at
    // target selection with the recording kept, and may try again.
    LogLineBuilder() << "[Analysis] Not enough memory for the analysis.";
    if (auto current = LockIfCurrent(generation))
    {
      GiveBackReleaseLocked();
      mAnalysisStep = 0;
      mAnalysisStarted.exchange(false);
      mAnalysisState.exchange(kAnalysisTargetSelection);
    }
  }
}
