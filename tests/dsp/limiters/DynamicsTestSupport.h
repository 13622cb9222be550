/*
 * Shared helpers for the dynamics tests: dB conversions, two time-constant coefficient forms, a
 * relative closeness assertion and an independent soft-knee curve. It also provides probe
 * subclasses that re-expose each processor's protected state, plus signal generators and a check
 * for finite, non-subnormal output. Tests read fields through the probes and compare them with
 * values computed here from the formulas, not with the processors' own arithmetic.
 */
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
#include "dsp/limiters/LimiterTestSupport.h"

namespace dynamics_test
{
constexpr double kPi = 3.14159265358979323846;

// DbToGain(12) is about 3.98 and DbToGain(-6) about 0.501. GainToDb(0) is minus infinity, so
// callers that can see silence floor the level first.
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
  // Tolerance is absolute for expected magnitudes up to 1 and relative above that. With relative
  // 1e-9, an expected 0.2 allows 1e-9 and an expected 500 allows 5e-7.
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
  // Example with threshold -6, knee 6 and slope 0.95: at -6 dB the overshoot is 0, inside the
  // knee, giving -0.95 x 9 / 12 = -0.7125 dB. At -3 dB the knee formula gives -0.95 x 36 / 12 =
  // -2.85, equal to the straight line's -0.95 x 3, so the curve is continuous at the knee edge. A
  // knee of 0 skips the quadratic and makes the knee hard.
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

// Using-declarations change only access, so each probe processes exactly as its base does.
class ProbeThreeStage : public ThreeStageReleaseLimiter
{
public:
  using Limiter::mReleaseMs;
  using ThreeStageReleaseLimiter::mStage1;
  using ThreeStageReleaseLimiter::mStage2;
  using ThreeStageReleaseLimiter::mStage3;
};

// Exposes the knee bounds and thresholds in both dB and linear form, plus the release time and the
// stage.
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

// Exposes the ratio, slope and separate knee and threshold fields for positive and negative input.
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

// Exposes the voicing fields and both envelope stages, so tests can read coefficients after each
// setter.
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

// Also inherits the base constructors, so the probe is built with the same arguments as the stage.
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

// Inherits the constructors too, so the probe takes the same arguments as DynamicsCompressor.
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

// frequencyOverRate is in cycles per sample: 1000 / 48000 gives 48 samples per cycle. Phase starts
// at zero, so the first sample is 0.
inline std::vector<double> Sine(size_t frames, double frequencyOverRate, double amplitude)
{
  std::vector<double> out(frames);
  for (size_t n = 0; n < frames; ++n)
    out[n] = amplitude * std::sin(2.0 * kPi * frequencyOverRate * static_cast<double>(n));
  return out;
}

// The shared generators, with the level span the dynamics tests were written for.
using limiter_test::Noise;
inline std::vector<double> Programme(int rate, double seconds, double peakGain, bool subnormalBed, unsigned seed)
{
  return limiter_test::Programme(rate, seconds, peakGain, subnormalBed, seed, 40.0);
}

// Checks that every sample is finite and not subnormal; names the first failure.
inline ::testing::AssertionResult AllNormalOrZero(const std::vector<double>& x)
{
  // Returns at the first bad sample and tests finiteness before subnormality. Zeros pass, because
  // fpclassify reports FP_ZERO for them, and an empty vector succeeds.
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
