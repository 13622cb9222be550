#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "dsp/limiters/AnalogLimiter.h"
#include "dsp/limiters/DynamicsCompressor.h"
#include "dsp/limiters/FiveModeLimiterStage.h"
#include "dsp/limiters/SixModeLimiterStage.h"
#include "dsp/limiters/SoftKneeGainComputer.h"
#include "dsp/limiters/ThreeStageReleaseLimiter.h"
#include "dsp/limiters/TwoStageReleaseLimiter.h"

namespace dynamics_test
{
constexpr double kPi = 3.14159265358979323846;

inline double DbToGain(double dB) { return std::pow(10.0, dB / 20.0); }
inline double GainToDb(double gain) { return 20.0 * std::log10(gain); }

// The two time-constant forms, written from their definitions.
// 60 dB form: c^(rate x ms / 1000) = 1 / 1000.
inline double SixtyDbCoef(double rateHz, double ms) { return std::pow(10.0, -3000.0 / (rateHz * ms)); }
// 1/e form: c^(rate x seconds) = 1 / e.
inline double OneOverECoef(double rateHz, double seconds) { return std::exp(-1.0 / (rateHz * seconds)); }

// Relative closeness for values that may be large or small.
inline ::testing::AssertionResult Close(double actual, double expected, double relative)
{
  const double tolerance = relative * std::max(1.0, std::abs(expected));
  if (std::abs(actual - expected) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual << " vs " << expected << " (tolerance " << tolerance << ")";
}

// Textbook soft-knee static curve in dB: no change below the knee, a quadratic
// knee of width w centred on the threshold t, slope s (dB of reduction per dB
// of overshoot) above it.
inline double SoftKneeGainDb(double levelDb, double thresholdDb, double kneeDb, double slope)
{
  const double overshoot = levelDb - thresholdDb;
  if (kneeDb > 0.0 && std::abs(overshoot) < kneeDb / 2.0)
    return -slope * (overshoot + kneeDb / 2.0) * (overshoot + kneeDb / 2.0) / (2.0 * kneeDb);
  return overshoot > 0.0 ? -slope * overshoot : 0.0;
}

// Opens the protected state for inspection.
class ProbeTwoStage : public TwoStageReleaseLimiter
{
public:
  using Limiter::mReleaseMs;
  using TwoStageReleaseLimiter::mStage1;
  using TwoStageReleaseLimiter::mStage2;
};

class ProbeThreeStage : public ThreeStageReleaseLimiter
{
public:
  using Limiter::mReleaseMs;
  using ThreeStageReleaseLimiter::mStage1;
  using ThreeStageReleaseLimiter::mStage2;
  using ThreeStageReleaseLimiter::mStage3;
};

class ProbeAnalog : public AnalogLimiter
{
public:
  using AnalogLimiter::mKneeHighDb;
  using AnalogLimiter::mKneeLowDb;
  using AnalogLimiter::mKneeWidthDb;
  using AnalogLimiter::mStage;
  using AnalogLimiter::mThresholdDb;
  using Limiter::mReleaseMs;
  using Limiter::mThreshold;
};

class ProbeSoftKnee : public SoftKneeGainComputer
{
public:
  using SoftKneeGainComputer::mKneeHighNeg;
  using SoftKneeGainComputer::mKneeHighPos;
  using SoftKneeGainComputer::mKneeLowNeg;
  using SoftKneeGainComputer::mKneeLowPos;
  using SoftKneeGainComputer::mKneeWidthNeg;
  using SoftKneeGainComputer::mKneeWidthPos;
  using SoftKneeGainComputer::mRatio;
  using SoftKneeGainComputer::mSlope;
  using SoftKneeGainComputer::mThresholdNeg;
  using SoftKneeGainComputer::mThresholdPos;
};

class ProbeFiveMode : public FiveModeLimiterStage
{
public:
  using FiveModeLimiterStage::mDrive;
  using FiveModeLimiterStage::mGain;
  using FiveModeLimiterStage::mGainComputer;
  using FiveModeLimiterStage::mGainExponent;
  using FiveModeLimiterStage::mMode;
  using FiveModeLimiterStage::mReleaseMs;
  using FiveModeLimiterStage::mStageA;
  using FiveModeLimiterStage::mStageB;
};

class ProbeSixMode : public SixModeLimiterStage
{
public:
  using SixModeLimiterStage::SixModeLimiterStage;
  using SixModeLimiterStage::mAttackParam;
  using SixModeLimiterStage::mDualStage;
  using SixModeLimiterStage::mGainComputer;
  using SixModeLimiterStage::mGainExponent;
  using SixModeLimiterStage::mMinGain;
  using SixModeLimiterStage::mMix;
  using SixModeLimiterStage::mReleaseParam;
  using SixModeLimiterStage::mStageA;
  using SixModeLimiterStage::mStageB;
  using SixModeLimiterStage::mThreshold;
};

class ProbeCompressor : public DynamicsCompressor
{
public:
  using DynamicsCompressor::DynamicsCompressor;
  using DynamicsCompressor::mAttackSensitivity;
  using DynamicsCompressor::mAutoAttackMs;
  using DynamicsCompressor::mAutoAttackRaw;
  using DynamicsCompressor::mAutoReleaseMs;
  using DynamicsCompressor::mAvgPower;
  using DynamicsCompressor::mCrestMin;
  using DynamicsCompressor::mDetector;
  using DynamicsCompressor::mGainSmoother;
  using DynamicsCompressor::mKneeLog;
  using DynamicsCompressor::mMakeupLog;
  using DynamicsCompressor::mPeakPower;
  using DynamicsCompressor::mReleaseSensitivity;
  using DynamicsCompressor::mSlope;
  using DynamicsCompressor::mSmoothedGain;
  using DynamicsCompressor::mThresholdLog;
};

inline std::vector<double> Noise(size_t frames, double sigma, unsigned seed)
{
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, sigma);
  std::vector<double> v(frames);
  for (double& s : v)
    s = g(rng);
  return v;
}

inline std::vector<double> Sine(size_t frames, double frequencyOverRate, double amplitude)
{
  std::vector<double> out(frames);
  for (size_t n = 0; n < frames; ++n)
    out[n] = amplitude * std::sin(2.0 * kPi * frequencyOverRate * static_cast<double>(n));
  return out;
}

// Programme-like material at a sample peak of peakGain: noise bursts with a
// rise and decay, single and paired sines up to 0.45 of the rate, sparse clicks
// over a quiet bed, exact silence, and (when asked) a bed of subnormal values.
inline std::vector<double> Programme(int rate, double seconds, double peakGain, bool subnormalBed, unsigned seed)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  const auto frames = static_cast<size_t>(rate * seconds);
  std::vector<double> x;
  x.reserve(frames);
  while (x.size() < frames)
  {
    const auto length = static_cast<size_t>(rate * (0.02 + 0.28 * u(rng)));
    const int kind = static_cast<int>(u(rng) * 5.0);
    const double level = std::pow(10.0, -2.0 * u(rng));
    const double f1 = (30.0 + (0.45 * rate - 30.0) * u(rng) * u(rng)) / rate;
    const double f2 = (30.0 + (0.45 * rate - 30.0) * u(rng)) / rate;
    const double phase = 2.0 * kPi * u(rng);
    for (size_t n = 0; n < length && x.size() < frames; ++n)
    {
      const double t = static_cast<double>(n);
      double s = 0.0;
      switch (kind)
      {
      case 0:
        s = level * g(rng) * std::min(1.0, t / (0.002 * rate)) * std::exp(-t / (0.05 * rate));
        break;
      case 1:
        s = level * std::sin(2.0 * kPi * f1 * t + phase);
        break;
      case 2:
        s = 0.5 * level * (std::sin(2.0 * kPi * f1 * t + phase) + std::sin(2.0 * kPi * f2 * t));
        break;
      case 3:
        s = 0.001 * g(rng) + (u(rng) < 0.002 ? (u(rng) < 0.5 ? -level : level) : 0.0);
        break;
      default:
        s = u(rng) < 0.5 || !subnormalBed ? 0.0 : 1e-310 * g(rng);
        break;
      }
      // Tails far below any level of interest are silence in this material;
      // only the explicit bed is subnormal.
      if (std::abs(s) < 1e-200 && !(kind == 4 && subnormalBed))
        s = 0.0;
      x.push_back(s);
    }
  }
  double peak = 0.0;
  for (double s : x)
    peak = std::max(peak, std::abs(s));
  if (peak > 0.0)  // a short stretch may be all silence
  {
    for (double& s : x)
      s *= peakGain / peak;
  }
  return x;
}

// Checks that every sample is finite and not subnormal; names the first failure.
inline ::testing::AssertionResult AllNormalOrZero(const std::vector<double>& x)
{
  for (size_t i = 0; i < x.size(); ++i)
  {
    if (!std::isfinite(x[i]))
      return ::testing::AssertionFailure() << "frame " << i << " is " << x[i];
    if (std::fpclassify(x[i]) == FP_SUBNORMAL)
      return ::testing::AssertionFailure() << "frame " << i << " is subnormal: " << x[i];
  }
  return ::testing::AssertionSuccess();
}
}  // namespace dynamics_test
