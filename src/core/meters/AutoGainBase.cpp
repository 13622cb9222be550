#include "core/meters/AutoGainBase.h"

#include <algorithm>
#include <cmath>

namespace {

// 1 / 0.6 s: the smoother's time constant is 0.6 s.
constexpr double kSmoothingPerSecond = 1.6666666666666667;
// ln(10) / 20: dB to natural-log units.
constexpr double kDbToNepers = 0.1151292546497;
// The gain stage never boosts by more than 30 dB.
constexpr double kMaxBoostDb = 30.0;
// The hysteresis band: readings within 0.8 to 1.2 times the reference.
constexpr double kBandLow = 0.8;
constexpr double kBandHigh = 1.2;

double SmoothingCoef(int sampleRate)
{
  return std::exp(-kSmoothingPerSecond / sampleRate);
}

} // namespace

AutoGainBase::AutoGainBase()
  : mRiseCoef(SmoothingCoef(44100))
  , mFallCoef(SmoothingCoef(44100))
{
}

double AutoGainBase::GetLoudness()
{
  return mLoudness;
}

void AutoGainBase::Prepare(int channels, int sampleRate)
{
  mChannels = channels;
  mSampleRate = sampleRate;
  mRiseCoef = mFallCoef = SmoothingCoef(sampleRate);
  Init(sampleRate);
}

void AutoGainBase::Reset()
{
  mAutoGain = 1.0;
  mReference = -100.0;
  mAppliedAutoGain = 1.0;
  mSmoothedGain = 0.0;
  ResetMeasurement();
}

void AutoGainBase::Process(double** channels, int nFrames)
{
  AddFrames(channels, nFrames);
  // Reading the loudness costs a walk over the measurement (for the
  // integrated meter, over every gated block since the last reset), so it is
  // done only for a gain stage that will use the result.
  if (!mApplyGain)
    return;
  const double loudness = GetLoudness();
  mLoudness = loudness;
  if (!UpdateGain(loudness))
    return;
  ApplyGain(channels, nFrames);
}

bool AutoGainBase::UpdateGain(double loudnessLufs)
{
  if (mHysteresis)
  {
    const double ratio = loudnessLufs / mReference;
    if (ratio > kBandLow && ratio < kBandHigh && !mArmed)
    {
      mArmed = true;
      return false;
    }
  }
  else if (loudnessLufs <= mReference)
  {
    return true;
  }

  if (loudnessLufs >= mGate)
  {
    mReference = loudnessLufs;
    mAutoGain = std::exp(std::min(mTarget - loudnessLufs, kMaxBoostDb) * kDbToNepers);
  }
  return true;
}

void AutoGainBase::ApplyGain(double** channels, int nFrames)
{
  const double gain = std::fabs(mAutoGain);
  for (int i = 0; i < nFrames; ++i)
  {
    const double k = gain > mSmoothedGain ? mRiseCoef : mFallCoef;
    mSmoothedGain = (mSmoothedGain - gain) * k + gain;
    mAppliedAutoGain = mSmoothedGain;
    for (int c = 0; c < mChannels; ++c)
      channels[c][i] *= mAppliedAutoGain;
  }
}
