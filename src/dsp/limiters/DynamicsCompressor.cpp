/*
 * Runs the compressor block by block. Process picks the detection source and lets TrackPower
 * update the running average and peak power of loud samples. It then derives the detector's attack
 * and release, manual or from the crest, and multiplies every channel of each frame by the gain
 * ComputeGain returns for the absolute channel mean. ComputeGain runs the level detector, the
 * soft-knee law in log units and the gain smoother, whose value mSmoothedGain carries from call to
 * call. ReleaseTimeMs reads mAutoAttackRaw left by AttackTimeMs, so the attack must be computed
 * first.
 */
#include "dsp/limiters/DynamicsCompressor.h"

#include <algorithm>
#include <cmath>

#include "dsp/limiters/DynamicsMath.h"

using dynamics::OneOverECoefficient;
using dynamics::TruncateToInt32;

namespace
{
constexpr double kLoudPower = 0.001;  // about -30 dB: quieter samples are not tracked
constexpr double kPowerFloor = 1e-6;
constexpr double kLevelFloor = 1e-6;
constexpr double kSlopePerRatio = 0.05263157894736842;  // 1 / 19
constexpr double kHysteresis = 0.1;
constexpr double kSensitivityDecay = 0.99;
constexpr double kMaxReleaseOverAttack = 10.0;

// ln(10^(dB / 20)): 0 dB gives 0, +60 dB gives ln(1000), about 6.91.
double DbToLog(double dB) { return std::log(std::pow(10.0, dB * 0.05)); }

// exp(-1 / (rate x 0.001 x ms)), 0 for a zero or negative time or rate: the
// detector's form.
double TimeCoefficient(int32_t rateHz, double ms)
{
  return OneOverECoefficient(-1.0 / (static_cast<double>(rateHz) * 0.001 * ms));
}

// The gain smoother multiplies in another order, exp(-1 / (rate x ms x 0.001));
// the products can differ in the last bit, so each keeps its own.
double SmootherCoefficient(int32_t rateHz, double ms)
{
  return OneOverECoefficient(-1.0 / (static_cast<double>(rateHz) * ms * 0.001));
}
}  // namespace

DynamicsCompressor::DynamicsCompressor(double attackMinMs, double attackMaxMs, double releaseMinMs,
                                       double releaseMaxMs)
    : mAttackMaxMs(attackMaxMs), mAttackMinMs(attackMinMs), mReleaseMaxMs(releaseMaxMs), mReleaseMinMs(releaseMinMs)
{
}

void DynamicsCompressor::SetSampleRate(double rate)
{
  const int32_t rateHz = TruncateToInt32(rate);
  mDetector.mEnvelopeRate = rateHz;
  mGainSmoother.mEnvelopeRate = rateHz;
}

void DynamicsCompressor::SetChannels(int count) { mChannels = count; }

void DynamicsCompressor::SetAttack(double ms)
{
  mAttackMs = ms;
  mGainSmoother.mAttackCoef = SmootherCoefficient(mGainSmoother.mEnvelopeRate, ms);
}

void DynamicsCompressor::SetRelease(double ms)
{
  mReleaseMs = ms;
  mGainSmoother.mReleaseCoef = SmootherCoefficient(mGainSmoother.mEnvelopeRate, ms);
}

void DynamicsCompressor::SetThreshold(double dB) { mThresholdLog = DbToLog(dB); }

void DynamicsCompressor::SetKnee(double dB) { mKneeLog = DbToLog(dB); }

void DynamicsCompressor::SetMakeup(double dB) { mMakeupLog = DbToLog(dB); }

// Ratio 1 gives a slope of 0 and ratio 20 gives 1/19 - 20/19 = -1; ComputeGain multiplies the
// overshoot by this slope, so larger ratios take more of it away.
void DynamicsCompressor::SetRatio(double ratio) { mSlope = kSlopePerRatio - ratio * kSlopePerRatio; }

double** DynamicsCompressor::DetectionSource(double** channels) const
{
  // The sidechain is read only while it is enabled and both its pointer and its first channel are
  // set; otherwise the input detects itself.
  if (mSidechainOn && mSidechain != nullptr && mSidechain[0] != nullptr)
    return mSidechain;
  return channels;
}

void DynamicsCompressor::TrackPower(double* const* source, int frames)
{
  for (int c = 0; c < mChannels; ++c)
  {
    for (int i = 0; i < frames; ++i)
    {
      const double x = source[c][i];
      const double p = std::max(x * x, kPowerFloor);
      // Only samples at or above kLoudPower move the averages, so quiet passages hold the crest
      // where it was; channels are walked one after another, not frame by frame.
      if (p >= kLoudPower)
      {
        mAvgPower += (p - mAvgPower) * mCrestCoef;
        // The peak takes the same one-pole step but never falls below the current power, so it
        // jumps to a new maximum and decays slowly otherwise; starting both at 0, it stays at or
        // above the average.
        mPeakPower = std::max(mPeakPower + (p - mPeakPower) * mCrestCoef, p);
      }
    }
  }
}

double DynamicsCompressor::AttackTimeMs()
{
  if (!mAutoAttack)
    return mAttackMs;
  // A quiet average returns the minimum attack and leaves mAutoAttackRaw and the hysteresis
  // untouched.
  if (mAvgPower < kLoudPower)
    return mAttackMinMs;
  // A loud average implies a tracked peak power of at least the same size.
  const double raw = (mAttackMaxMs - mAttackMinMs) * mAvgPower / mPeakPower + mAttackMinMs;
  mAutoAttackRaw = raw;
  // A new time is taken only when its relative change times the sensitivity exceeds 0.1: at
  // sensitivity 1, 10 to 11.5 ms (0.13) is taken, 10 to 10.5 ms (0.048) is not. Each rejection
  // lowers the sensitivity by 1 %, and nothing here raises it again.
  if (std::abs(1.0 - mAutoAttackMs / raw) * mAttackSensitivity > kHysteresis)
    mAutoAttackMs = raw;
  else
    mAttackSensitivity *= kSensitivityDecay;
  return mAutoAttackMs;
}

double DynamicsCompressor::ReleaseTimeMs(double attackMs)
{
  if (!mAutoRelease)
    return mReleaseMs;
  double releaseMs = mReleaseMinMs;
  if (mAvgPower >= kLoudPower)
  {
    const double raw = (mReleaseMaxMs - mReleaseMinMs) * mAvgPower / mPeakPower + mReleaseMinMs;
    // The last raw automatic attack is subtracted, floored at the minimum release; it stays at 1
    // ms, or at a stale value, while automatic attack is off or quiet.
    const double r = std::max(raw - mAutoAttackRaw, mReleaseMinMs);
    if (std::abs(1.0 - mAutoReleaseMs / r) * mReleaseSensitivity > kHysteresis)
      mAutoReleaseMs = r;
    else
      mReleaseSensitivity *= kSensitivityDecay;
    releaseMs = mAutoReleaseMs;
  }
  // A release over ten times the attack is cut to a tenth: 5 ms attack and 80 ms release give 8
  // ms.
  if (releaseMs / attackMs > kMaxReleaseOverAttack)
    releaseMs *= 0.1;
  return releaseMs;
}

void DynamicsCompressor::Process(double** channels, int frames)
{
  if (mChannels < 1)
  {
    mMinGain = 1.0;
    mPeakLevel = 0.0;
    return;
  }
  double** source = DetectionSource(channels);
  if (frames > 0)
    TrackPower(source, frames);
  mMinGain = 1.0;

  const double attackMs = AttackTimeMs();
  // The detector's coefficients are recomputed every block from the current times; the gain
  // smoother's change only in SetAttack and SetRelease.
  mDetector.mAttackCoef = TimeCoefficient(mDetector.mEnvelopeRate, attackMs);
  const double releaseMs = ReleaseTimeMs(attackMs);
  mDetector.mReleaseCoef = TimeCoefficient(mDetector.mEnvelopeRate, releaseMs);

  mPeakLevel = 0.0;
  if (frames < 1)
    return;
  const double channelCount = mChannels;
  for (int i = 0; i < frames; ++i)
  {
    double sum = 0.0;
    // A signed sum, so channels in opposite polarity cancel in detection.
    for (int c = 0; c < mChannels; ++c)
      sum += source[c][i];
    const double gain = ComputeGain(std::abs(sum / channelCount));
    mMinGain = std::min(mMinGain, gain);
    for (int c = 0; c < mChannels; ++c)
      channels[c][i] *= gain;
  }
}

double DynamicsCompressor::ComputeGain(double level)
{
  const double detected = mDetector.Step(std::abs(level));
  mPeakLevel = std::max(mPeakLevel, detected);

  double threshold = mThresholdLog;
  if (mAutoThreshold)
  {
    // mCrestMin only ever decreases: avg / peak of 0.5 gives 0.05, a threshold of ln(0.05), about
    // -26 dB.
    if (mPeakPower > 0.0)
      mCrestMin = std::min(mCrestMin, 0.1 * mAvgPower / mPeakPower);
    threshold = std::log(mCrestMin);
  }

  // The floor keeps the logarithm finite for silence: ln(1e-6) is about -13.8.
  const double levelLog = std::log(std::max(detected, kLevelFloor));
  const double s = mAutoKnee ? 1.0 : -mSlope;
  const double over = levelLog - threshold;
  const double h = threshold * 0.5 * s;
  const double width = mAutoKnee ? std::max(0.0, -(mSmoothedGain + h)) : mKneeLog;

  double y = 0.0;
  // Full overshoot above half the width, none below minus half, a quadratic in between: width 2
  // and overshoot 0 give 0.25. A width of 0 never reaches the division, since a negative overshoot
  // fails both tests.
  if (over >= width / 2.0)
    y = over;
  else if (-width / 2.0 < over)
    y = (width / 2.0 + over) * (width / 2.0 + over) * 0.5 / width;
  const double gainLog = -s * y;

  const double d = std::abs(gainLog - h);
  mSmoothedGain = mGainSmoother.Step(d);

  // Automatic makeup takes the offset h and the smoothed term back out of the gain.
  if (mAutoMakeup)
    return std::exp(gainLog - (h + mSmoothedGain));
  return std::exp(gainLog + mMakeupLog);
}
