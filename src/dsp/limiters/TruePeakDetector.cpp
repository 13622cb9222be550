#include "dsp/limiters/TruePeakDetector.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace
{
constexpr int kPrototypeTaps = 49;  // n = 0 .. 48, centred on 24
constexpr int kPrototypeCentre = 24;
constexpr double kPi = 3.141592653589793;
constexpr double kHannStep = 0.1308996938995747;  // 2 pi / 48: Hann over the 49 taps
// Sinc values at whole multiples of pi and the window's end points come out as
// rounding noise; anything this small is dropped from the branches.
constexpr double kNegligible = 1e-12;

// The taps of a branch hold consecutive delays (every prototype tap of the
// branch is kept except at the window's zero ends, which fall in branch 0), so
// a branch is a dot product over a run of the history, newest first, without
// looking up each tap's delay.
double BranchValue(const double* coefs, uint32_t count, const double* runStart)
{
  double y = 0.0;
  for (uint32_t k = 0; k < count; ++k)
    y += coefs[k] * runStart[-static_cast<int>(k)];
  return y;
}
}  // namespace

void TruePeakDetector::Init(int channels, int rateHz) noexcept
{
  assert(channels <= static_cast<int>(kMaxChannels) && "true-peak detector: too many channels");
  mFactor = rateHz < 96000 ? 4u : 2u;
  mChannels = channels >= 2 ? std::min(static_cast<uint32_t>(channels), kMaxChannels) : 1u;
  mTapsPerPhase = (mFactor == 4 ? 52u : 50u) / mFactor;

  mCoefs.fill(0.0);
  mTapDelays.fill(0);
  mTapCounts.fill(0);
  for (uint32_t phase = 0; phase < mFactor; ++phase)
  {
    uint32_t count = 0;
    for (int n = static_cast<int>(phase); n < kPrototypeTaps; n += static_cast<int>(mFactor))
    {
      const int j = n - kPrototypeCentre;
      double sinc = 1.0;
      if (std::abs(j) > kNegligible)
      {
        const double x = j * kPi / mFactor;
        sinc = std::sin(x) / x;
      }
      const double window = 0.5 - 0.5 * std::cos(kHannStep * n);
      const double coef = window * sinc;
      if (std::abs(coef) > kNegligible)
      {
        const uint32_t slot = phase * mTapsPerPhase + count;
        mCoefs[slot] = coef;
        mTapDelays[slot] = static_cast<uint32_t>(n) / mFactor;
        ++count;
      }
    }
    mTapCounts[phase] = count;
    for (uint32_t k = 1; k < count; ++k)
      assert(mTapDelays[phase * mTapsPerPhase + k] == mTapDelays[phase * mTapsPerPhase] + k);
  }

  mSharedRun = mFactor == 4;
  for (uint32_t phase = 1; phase < mFactor && mSharedRun; ++phase)
    mSharedRun = mTapCounts[phase] == kSharedRunTaps && mTapDelays[phase * mTapsPerPhase] == 0;
  mCoefsByTap.fill(0.0);
  if (mSharedRun)
  {
    for (uint32_t phase = 1; phase < 4; ++phase)
      for (uint32_t k = 0; k < kSharedRunTaps; ++k)
        mCoefsByTap[4 * k + (phase - 1)] = mCoefs[phase * mTapsPerPhase + k];
  }
  ClearHistory();
}

void TruePeakDetector::ClearHistory() noexcept
{
  for (auto& row : mHistory)
    row.fill(0.0);
  mWritePos = 0;
}

double TruePeakDetector::ProcessFrame(const double* frame, int channels, double* perChannel) noexcept
{
  assert(channels <= static_cast<int>(mChannels) && "true-peak detector: more channels than built for");
  const int usedChannels = std::min(channels, static_cast<int>(mChannels));
  const uint32_t taps = mTapsPerPhase;
  const uint32_t pos = mWritePos;

  double peak = 0.0;
  for (int c = 0; c < usedChannels; ++c)
  {
    auto& row = mHistory[c];
    row[pos] = frame[c];
    row[pos + taps] = frame[c];
    // Newest sample at pos + taps; a tap d frames back reads pos + taps - d.
    const double* newest = row.data() + pos + taps;
    double channelPeak = 0.0;
    if (mSharedRun)
    {
      channelPeak = std::max(channelPeak, std::abs(BranchValue(&mCoefs[0], mTapCounts[0], newest - mTapDelays[0])));
      double sums[4] = {0.0, 0.0, 0.0, 0.0};
      for (uint32_t k = 0; k < kSharedRunTaps; ++k)
      {
        const double sample = newest[-static_cast<int>(k)];
        for (uint32_t lane = 0; lane < 4; ++lane)
          sums[lane] += mCoefsByTap[4 * k + lane] * sample;
      }
      for (uint32_t lane = 0; lane < 3; ++lane)
        channelPeak = std::max(channelPeak, std::abs(sums[lane]));
    }
    else
    {
      for (uint32_t phase = 0; phase < mFactor; ++phase)
      {
        const uint32_t first = phase * taps;
        const double y = BranchValue(&mCoefs[first], mTapCounts[phase], newest - mTapDelays[first]);
        channelPeak = std::max(channelPeak, std::abs(y));
      }
    }
    const double sampleOrBetween = std::max(std::abs(frame[c]), channelPeak);
    peak = std::max(peak, sampleOrBetween);
    if (perChannel)
      perChannel[c] = sampleOrBetween;
  }

  mWritePos = pos + 1 == taps ? 0 : pos + 1;
  return peak;
}
