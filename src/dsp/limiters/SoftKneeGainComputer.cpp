/*
 * Keeps each half-wave's knee edges derived from its threshold and width, so either setter
 * re-centres the knee. ComputeGain picks the half-wave by sign and applies the law in dB, and
 * ProcessBuffer applies it per sample.
 */
#include "dsp/limiters/SoftKneeGainComputer.h"

#include <algorithm>
#include <cmath>

#include "dsp/limiters/DynamicsMath.h"

using dynamics::kDbToLn;
using dynamics::kLnToDb;

namespace
{
constexpr double kFloor = 1e-9;  // -180 dB
}

void SoftKneeGainComputer::SetRatio(double ratio)
{
  mRatio = ratio;
  // Ratio 4 gives slope 0.75; the >= test also sends not-a-number to 0.
  mSlope = ratio >= 1.0 ? 1.0 - 1.0 / ratio : 0.0;
}

void SoftKneeGainComputer::SetThresholdPositive(double dB)
{
  mThresholdPos = dB;
  mKneeLowPos = dB - mKneeWidthPos / 2.0;
  mKneeHighPos = dB + mKneeWidthPos / 2.0;
}

void SoftKneeGainComputer::SetThresholdNegative(double dB)
{
  mThresholdNeg = dB;
  mKneeLowNeg = dB - mKneeWidthNeg / 2.0;
  mKneeHighNeg = dB + mKneeWidthNeg / 2.0;
}

void SoftKneeGainComputer::SetKneePositive(double widthDb)
{
  mKneeWidthPos = widthDb;
  mKneeLowPos = mThresholdPos - widthDb / 2.0;
  mKneeHighPos = mThresholdPos + widthDb / 2.0;
}

void SoftKneeGainComputer::SetKneeNegative(double widthDb)
{
  mKneeWidthNeg = widthDb;
  mKneeLowNeg = mThresholdNeg - widthDb / 2.0;
  mKneeHighNeg = mThresholdNeg + widthDb / 2.0;
}

double SoftKneeGainComputer::ComputeGain(double x) const
{
  const bool positive = x >= 0.0;
  const double threshold = positive ? mThresholdPos : mThresholdNeg;
  const double low = positive ? mKneeLowPos : mKneeLowNeg;
  const double high = positive ? mKneeHighPos : mKneeHighNeg;
  const double width = positive ? mKneeWidthPos : mKneeWidthNeg;

  const double levelDb = std::log(std::max(std::abs(x), kFloor)) * kLnToDb;
  double gainDb = 0.0;
  if (width > 0.0 && low < levelDb && levelDb < high)
    gainDb = (low - levelDb) * ((levelDb - low) * 0.5) * mSlope / width;
  else if (levelDb > threshold)
    gainDb = std::min(0.0, (threshold - levelDb) * mSlope);
  return std::exp(gainDb * kDbToLn);
}

void SoftKneeGainComputer::ProcessBuffer(double* samples, int frames)
{
  // Reset on every call, so GetMinGain covers this buffer only.
  mMinGain = 1.0;
  for (int i = 0; i < frames; ++i)
  {
    const double s = samples[i] - mBias;
    const double gain = ComputeGain(s);
    if (gain < mMinGain)
      mMinGain = gain;
    samples[i] = s * gain;
  }
}
