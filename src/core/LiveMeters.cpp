// The three live loudness meters, fed off the audio thread from the blocks it
// leaves in the meter feed.
#include "core/TavrinQuorvane.h"

void TavrinQuorvane::FeedMetersLocked()
{
  mMeterFeed.Read([this](double** channels, int nFrames) {
    mMomentaryMeter.Process(channels, nFrames);
    mShortTermMeter.Process(channels, nFrames);
    mIntegratedMeter.Process(channels, nFrames);
  });
}

void TavrinQuorvane::RestartMeters()
{
  std::lock_guard<std::mutex> lock(mMeterMutex);
  // Blocks still in the feed were played before the restart; they are not measured.
  mMeterFeed.Discard();
  mMomentaryMeter.Reset();
  mShortTermMeter.Reset();
  mIntegratedMeter.Reset();
}
