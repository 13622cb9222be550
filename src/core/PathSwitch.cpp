#include "core/PathSwitch.h"

#include <algorithm>
#include <cmath>

#include "dsp/Crossfade.h"

namespace tq
{
void PathSwitch::Prepare(int delayFrames, int maxFrames, int fadeFrames)
{
  mDelay = std::max(delayFrames, 1);
  mFadeFrames = std::max(fadeFrames, 1);
  mDelayStore.assign(static_cast<size_t>(mDelay) * kLane, 0.0);
  PrepareBlockSize(maxFrames);
  Clear();
}

void PathSwitch::PrepareBlockSize(int maxFrames)
{
  const auto frames = static_cast<size_t>(std::max(maxFrames, 1));
  for (auto& lane : mDryLane)
    lane.assign(frames, 0.0);
  mWeightLane.assign(frames, 0.0);
  mThrustLane.assign(frames, 0.0);
  mLimiterLane.assign(frames, 0.0);
  mMaxFrames = static_cast<int>(frames);
}

void PathSwitch::Clear()
{
  std::fill(mDelayStore.begin(), mDelayStore.end(), 0.0);
  mPos = 0;
  mFromSilence = true;
}

void PathSwitch::GainRamp::Start(double to, int frames)
{
  target = to;
  // Applied gains are positive; anything else ramps in a straight line.
  geometric = value > 0.0 && to > 0.0 && std::isfinite(value) && std::isfinite(to);
  step = geometric ? std::pow(to / value, 1.0 / frames) : (to - value) / frames;
}

void PathSwitch::GainRamp::Next(bool last)
{
  // The last frame lands exactly on the gain asked for, whatever the steps rounded to.
  value = last ? target : geometric ? value * step : value + step;
}

void PathSwitch::StartFromSilence(const PathSettings& settings)
{
  // Nothing was heard before: both paths start from silence, so there is
  // nothing to fade from and the output starts as the settings stand.
  mFromSilence = false;
  mProcessing = settings.processing;
  mWeight = settings.processing ? 1.0 : 0.0;
  for (size_t frame = 0; frame < static_cast<size_t>(mDelay); ++frame)
    mDelayStore[frame * kLane + kChannels] = mWeight;
  mThrust.value = mThrust.target = settings.thrustGain;
  mLimiter.value = mLimiter.target = settings.limiterGain;
  mRampLeft = 0;
}

void PathSwitch::Begin(const PathSettings& settings, double* const* inputs, int frames, int channels)
{
  if (mFromSilence)
    StartFromSilence(settings);
  mProcessing = settings.processing;
  if (settings.thrustGain != mThrust.target || settings.limiterGain != mLimiter.target)
  {
    // From where a ramp under way stands, so a second change turns it smoothly.
    mThrust.Start(settings.thrustGain, mFadeFrames);
    mLimiter.Start(settings.limiterGain, mFadeFrames);
    mRampLeft = mFadeFrames;
  }

  const double target = mProcessing ? 1.0 : 0.0;
  const double step = mProcessing ? 1.0 / mFadeFrames : -1.0 / mFadeFrames;
  const int used = std::clamp(channels, 0, kChannels);
  for (int i = 0; i < frames; ++i)
  {
    if (mRampLeft > 0)
    {
      --mRampLeft;
      mThrust.Next(mRampLeft == 0);
      mLimiter.Next(mRampLeft == 0);
    }
    mThrustLane[static_cast<size_t>(i)] = mThrust.value;
    mLimiterLane[static_cast<size_t>(i)] = mLimiter.value;
    if (mWeight != target)
      mWeight = tqdsp::StepFadeWeight(mWeight, step);

    double* slot = mDelayStore.data() + static_cast<size_t>(mPos) * kLane;
    for (int c = 0; c < used; ++c)
    {
      mDryLane[c][static_cast<size_t>(i)] = slot[c];
      slot[c] = inputs[c][i];
    }
    mWeightLane[static_cast<size_t>(i)] = slot[kChannels];
    slot[kChannels] = mWeight;
    mPos = mPos + 1 == mDelay ? 0 : mPos + 1;
  }
}

void PathSwitch::Mix(double* const* outputs, int frames, int channels)
{
  const int used = std::clamp(channels, 0, kChannels);
  for (int i = 0; i < frames; ++i)
  {
    const double weight = mWeightLane[static_cast<size_t>(i)];
    if (weight == 1.0)
    {
      mProcessedHeard = true;
      continue;
    }
    if (weight > 0.0)
      mProcessedHeard = true;
    for (int c = 0; c < used; ++c)
    {
      const double dry = mDryLane[c][static_cast<size_t>(i)];
      // Outside a fade exactly the delayed input, as if processing had never run.
      outputs[c][i] = weight == 0.0 ? dry : tqdsp::Crossfade(dry, outputs[c][i], weight);
    }
  }
}

bool PathSwitch::TakeProcessedHeard()
{
  const bool heard = mProcessedHeard;
  mProcessedHeard = false;
  return heard;
}
} // namespace tq
