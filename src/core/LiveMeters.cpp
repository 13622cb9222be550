// The three live loudness meters, fed off the audio thread from the blocks it
// leaves in the meter feed, or on the processing thread itself when the host
// renders offline.
#include "core/TavrinQuorvane.h"

#include "platform/plugin/IPlugLogger.h"

void TavrinQuorvane::ProcessMetersLocked(double** channels, int nFrames)
{
  mMomentaryMeter.Process(channels, nFrames);
  mShortTermMeter.Process(channels, nFrames);
  mIntegratedMeter.Process(channels, nFrames);
}

void TavrinQuorvane::FeedMetersLocked()
{
  mMeterFeed.Read([this](double** channels, int nFrames) { ProcessMetersLocked(channels, nFrames); });

  // A stretch of drops lasts while the count keeps growing; it is logged once,
  // at the first feed that finds no new drop, here and never on the audio thread.
  const uint64_t dropped = mMeterFeed.DroppedFrames();
  if (dropped != mMeterDropsSeen)
  {
    mMeterDropsSeen = dropped;
    return;
  }
  if (dropped == mMeterDropsLogged)
    return;
  const uint64_t stretch = dropped - mMeterDropsLogged;
  mMeterDropsLogged = dropped;
  const int rate = mCachedSampleRate.load();
  iplug::LogLineBuilder() << "[TavrinQuorvane] The meters missed " << static_cast<long long>(stretch)
                          << " frames (" << (rate > 0 ? static_cast<double>(stretch) / rate : 0.0)
                          << " s): the meter feed was full; " << static_cast<long long>(dropped)
                          << " missed since the format was prepared";
}

void TavrinQuorvane::MeterBlockOffline(iplug::sample** outputs, int nFrames)
{
  std::lock_guard<std::mutex> lock(mMeterMutex);
  // Blocks the feed still holds came before this one.
  FeedMetersLocked();
  ProcessMetersLocked(outputs, nFrames);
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
