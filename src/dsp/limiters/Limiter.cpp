#include "dsp/limiters/Limiter.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace
{
constexpr double kDbToLn = 0.1151292546497;  // ln(10) / 20
constexpr double kLnToDb = 8.685889638065037;  // 20 / ln(10)

double DbToLinear(double dB) { return std::exp(dB * kDbToLn); }
double LinearToDb(double linear) { return std::log(std::abs(linear)) * kLnToDb; }
}  // namespace

Limiter::Limiter()
{
  // Buffers for a one-frame look-ahead, so that a Process reached before the
  // first SetSampleRate finds every ring the size mLookahead says.
  SetLookahead(false);
}

void Limiter::SetThreshold(double dB) { mThreshold = DbToLinear(dB); }

void Limiter::SetSampleRate(int rate)
{
  // The same rate again leaves nothing stale: what the look-ahead holds is
  // still due out, and dropping it would put its length of silence into the
  // audio of an owner that re-applies its format while running.
  if (rate == mSampleRate)
    return;
  mSampleRate = rate;
  mTruePeakReady = false;
  SetLookahead(mLookaheadOn);
}

void Limiter::SetChannels(int count)
{
  assert(count <= kMaxChannels && "limiter: more channels than the per-frame scratch holds");
  const int channels = std::min(count, kMaxChannels);
  if (channels == mChannels)
    return;
  mChannels = channels;
  mTruePeakReady = false;
}

void Limiter::SetLookahead(bool on)
{
  mLookaheadOn = on;
  mLookahead = on ? std::max(mSampleRate / 100, 1) : 1;

  const auto frames = static_cast<size_t>(mLookahead);
  mPeakRing.assign(frames, 0.0);
  for (auto& line : mDelayLines)
    line.assign(frames, 0.0);
  mPos = 0;

  mWindowPeaks.assign(frames + 2, 0.0);
  mWindowFrames.assign(frames + 2, 0);
  mWindowHead = 0;
  mWindowTail = 0;
  mFrameCounter = 0;
  mLimitedFramesAhead = 0;
  // The detector's history belongs to the frames just dropped.
  ResetTruePeak();
}

void Limiter::PrepareDetector()
{
  if (mTruePeakReady || mChannels < 1)
    return;
  mTruePeak.Init(mChannels, mSampleRate);
  mTruePeakReady = true;
}

void Limiter::ResetTruePeak()
{
  if (mTruePeakReady)
    mTruePeak.ClearHistory();
}

void Limiter::Clear()
{
  std::fill(mPeakRing.begin(), mPeakRing.end(), 0.0);
  const int used = std::clamp(mChannels, 0, kDelayLineCount);
  for (int c = 0; c < used; ++c)
    std::fill(mDelayLines[static_cast<size_t>(c)].begin(), mDelayLines[static_cast<size_t>(c)].end(), 0.0);
  mPos = 0;
  // The window's entries are never read past its head and tail, so moving
  // those is enough to empty it.
  mWindowHead = 0;
  mWindowTail = 0;
  mFrameCounter = 0;
  mLimitedFramesAhead = 0;
  mGain = 1.0;
  mTargetGain = 1.0;
  mMinGain = 1.0;
  mInputPeak = 0.0;
  mOutputPeak = 0.0;
  mDenormalOffset = std::abs(mDenormalOffset);
  ResetTruePeak();
}

void Limiter::SetInputGain(double dB) { mInputGain = DbToLinear(dB); }

void Limiter::SetReleaseTime(double ms) { mReleaseMs = ms; }

double Limiter::GetGainReductionDb() const { return LinearToDb(mMinGain); }

double Limiter::GetInputPeakDb() const { return LinearToDb(mInputPeak); }

double Limiter::GetOutputPeakDb() const { return LinearToDb(mOutputPeak); }

double Limiter::PushWindowPeak(double truePeak)
{
  const auto slots = static_cast<int32_t>(mWindowPeaks.size());
  // Older entries that are not larger can never be the maximum again.
  while (mWindowTail != mWindowHead)
  {
    const int32_t back = (mWindowTail == 0 ? slots : mWindowTail) - 1;
    if (!(mWindowPeaks[back] <= truePeak))
      break;
    mWindowTail = back;
  }
  mWindowPeaks[mWindowTail] = truePeak;
  mWindowFrames[mWindowTail] = mFrameCounter;
  mWindowTail = mWindowTail + 1 == slots ? 0 : mWindowTail + 1;

  // The entry just pushed is never expired, so the queue cannot run empty here.
  const int64_t oldestKept = mFrameCounter - mLookahead + 1;
  while (mWindowFrames[mWindowHead] < oldestKept)
    mWindowHead = mWindowHead + 1 == slots ? 0 : mWindowHead + 1;

  ++mFrameCounter;
  return mWindowPeaks[mWindowHead];
}

void Limiter::UpdateTargetGain(double outgoingPeak, double truePeak, double windowPeak)
{
  // All comparisons strict: a peak exactly at the threshold is not limited.
  // When a limited peak leaves, the target is recomputed for the largest peak
  // still in the look-ahead, not for the newest one: a larger peak already
  // inside would otherwise reach the output with too little attenuation once
  // the envelope's holds let go.
  if (std::abs(outgoingPeak) > mThreshold)
    mTargetGain = windowPeak > mThreshold ? ComputeGain(windowPeak) : 1.0;
  else if (truePeak > mThreshold)
    mTargetGain = std::min(ComputeGain(truePeak), mTargetGain);
}

void Limiter::Process(double** channels, int frames)
{
  Run<true>(channels, frames);
}

void Limiter::PassThrough(double** channels, int frames)
{
  Run<false>(channels, frames);
}

template <bool kLimit>
void Limiter::Run(double** channels, int frames)
{
  mMinGain = 1.0;
  mOutputPeak = 0.0;
  mInputPeak = 0.0;
  if (mChannels < 1)
    return;
  PrepareDetector();
  mDenormalOffset = -mDenormalOffset;
  if (frames < 1)
    return;
  assert(channels != nullptr);

  const int channelCount = mChannels;
  std::array<double, kMaxChannels> x;
  // Unlimited frames pass as they came, without the detector's conditioning.
  std::array<double, kMaxChannels> raw;
  for (int i = 0; i < frames; ++i)
  {
    for (int c = 0; c < channelCount; ++c)
    {
      if constexpr (!kLimit)
        raw[c] = channels[c][i];
      x[c] = (channels[c][i] + mDenormalOffset) * mInputGain;
    }

    const double truePeak = mTruePeak.ProcessFrame(x.data(), channelCount, nullptr);
    mInputPeak = std::max(mInputPeak, truePeak);

    // The ring slot at mPos belongs to the frame that leaves the delay lines now.
    const double outgoingPeak = mPeakRing[mPos];
    mPeakRing[mPos] = truePeak;
    const double windowPeak = PushWindowPeak(truePeak);
    UpdateTargetGain(outgoingPeak, truePeak, windowPeak);

    const double envelope = UpdateEnvelope(1.0 / mTargetGain);
    mGain = 1.0 / envelope;

    double applied = mGain;
    if constexpr (!kLimit)
    {
      // Frames that entered through Process are still limited on their way out.
      if (mLimitedFramesAhead > 0)
        --mLimitedFramesAhead;
      else
        applied = 1.0;
    }

    for (int c = 0; c < channelCount; ++c)
    {
      double& delayed = mDelayLines[c][mPos];
      channels[c][i] = applied * delayed;
      if constexpr (kLimit)
        delayed = x[c];
      else
        delayed = raw[c];
    }
    mPos = mPos + 1 == mLookahead ? 0 : mPos + 1;

    mMinGain = std::min(mMinGain, applied);
    mOutputPeak = std::max(truePeak * applied, mOutputPeak);
  }
  if constexpr (kLimit)
    mLimitedFramesAhead = mLookahead;
}
