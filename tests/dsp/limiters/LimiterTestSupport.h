#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/limiters/TransparentLimiter.h"

namespace limiter_test
{
constexpr double kPi = 3.14159265358979323846;

inline double DbToGain(double dB) { return std::pow(10.0, dB / 20.0); }
inline double GainToDb(double gain) { return 20.0 * std::log10(gain); }

// A coefficient that decays by 60 dB (a factor of 1000) in timeMs at rateHz:
// c^(rate x ms / 1000) = 1 / 1000.
inline double SixtyDbCoefficient(double rateHz, double timeMs)
{
  return std::pow(10.0, -3000.0 / (rateHz * timeMs));
}

// Opens the protected state of the limiters for inspection.
class ProbeTransparent : public TransparentLimiter
{
public:
  using Limiter::PushWindowPeak;
  using Limiter::mDelayLines;
  using Limiter::mFrameCounter;
  using Limiter::mGain;
  using Limiter::mChannels;
  using Limiter::mLookahead;
  using Limiter::mReleaseMs;
  using Limiter::mTargetGain;
  using Limiter::mThreshold;
  using Limiter::mTruePeak;
  using Limiter::mTruePeakReady;
  using EnvelopeStage::mAttackCoef;
  using EnvelopeStage::mEnvelope;
  using EnvelopeStage::mEnvelopeRate;
  using EnvelopeStage::mReleaseCoef;
  using TransparentLimiter::mHold1;
  using TransparentLimiter::mHold2;
  using TransparentLimiter::mHoldCounter1;
  using TransparentLimiter::mHoldCounter2;
  using TransparentLimiter::mHoldLength;
};

class ProbeSimple : public SimpleLimiter
{
public:
  using EnvelopeStage::mAttackCoef;
  using EnvelopeStage::mEnvelope;
  using EnvelopeStage::mReleaseCoef;
};

// Runs one channel through a limiter in blocks of blockFrames.
inline void ProcessMono(Limiter& limiter, std::vector<double>& samples, int blockFrames = 512)
{
  for (size_t start = 0; start < samples.size(); start += static_cast<size_t>(blockFrames))
  {
    const int frames = static_cast<int>(std::min<size_t>(blockFrames, samples.size() - start));
    double* channel = samples.data() + start;
    limiter.Process(&channel, frames);
  }
}

// The plug-in's set-up of a live limiter.
inline void SetUpLive(Limiter& limiter, int rate, double releaseMs, double ceilingDb)
{
  limiter.SetSampleRate(rate);
  limiter.SetChannels(1);
  limiter.SetLookahead(true);
  limiter.SetRelease(releaseMs);
  limiter.SetThreshold(ceilingDb);
  limiter.ResetTruePeak();
}

inline std::vector<double> Sine(size_t frames, double frequencyOverRate, double amplitude, double phase)
{
  std::vector<double> out(frames);
  for (size_t n = 0; n < frames; ++n)
    out[n] = amplitude * std::sin(2.0 * kPi * frequencyOverRate * static_cast<double>(n) + phase);
  return out;
}

// High-resolution true-peak reference: 32x interpolation with a Kaiser-windowed
// sinc of 64 zero crossings on each side (beta 10: stop band near -100 dB, flat
// to about 0.47 of the sample rate), and a parabola through the largest grid
// value and its neighbours to take the last of the grid's under-read.
class TruePeakReference
{
public:
  static constexpr int kFactor = 32;
  static constexpr int kHalfLength = 64;

  TruePeakReference()
  {
    const double beta = 10.0;
    const double norm = BesselI0(beta);
    mKernels.assign(kFactor, std::vector<double>(2 * kHalfLength));
    for (int k = 0; k < kFactor; ++k)
    {
      for (int i = -kHalfLength + 1; i <= kHalfLength; ++i)
      {
        // Weight of sample m + i for the point m + k / 32.
        const double t = static_cast<double>(k) / kFactor - i;
        const double u = t / kHalfLength;
        const double window = std::abs(u) >= 1.0 ? 0.0 : BesselI0(beta * std::sqrt(1.0 - u * u)) / norm;
        const double sinc = t == 0.0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
        mKernels[k][i + kHalfLength - 1] = window * sinc;
      }
    }
  }

  // Band-limited value at m + k / 32; samples outside x count as zero.
  double ValueAt(const std::vector<double>& x, int64_t m, int k) const
  {
    const auto size = static_cast<int64_t>(x.size());
    const std::vector<double>& kernel = mKernels[k];
    const int64_t first = std::max<int64_t>(m - kHalfLength + 1, 0);
    const int64_t last = std::min<int64_t>(m + kHalfLength, size - 1);
    double y = 0.0;
    for (int64_t j = first; j <= last; ++j)
      y += x[j] * kernel[j - m + kHalfLength - 1];
    return y;
  }

  // Largest magnitude of the band-limited signal from sample first up to
  // (not including) sample last. Before the first sample the signal is silence.
  double Peak(const std::vector<double>& x, size_t first, size_t last) const
  {
    double best = 0.0;
    int64_t bestGrid = -1;
    for (size_t m = first; m < last; ++m)
    {
      // Where the kernel reaches past the last sample only the sample itself
      // counts: the signal is cut off there, and the cut rings like any step.
      const int phases = static_cast<int64_t>(m) + kHalfLength < static_cast<int64_t>(x.size()) ? kFactor : 1;
      for (int k = 0; k < phases; ++k)
      {
        const double y = std::abs(ValueAt(x, static_cast<int64_t>(m), k));
        if (y > best)
        {
          best = y;
          bestGrid = static_cast<int64_t>(m) * kFactor + k;
        }
      }
    }
    if (bestGrid < 1)
      return best;
    const double before = std::abs(GridValue(x, bestGrid - 1));
    const double after = std::abs(GridValue(x, bestGrid + 1));
    const double curvature = before - 2.0 * best + after;
    if (curvature >= 0.0)
      return best;
    const double offset = 0.5 * (before - after) / curvature;
    return best - 0.25 * (before - after) * offset;
  }

  double Peak(const std::vector<double>& x) const { return Peak(x, 0, x.size()); }

private:
  static double BesselI0(double x)
  {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 200; ++k)
    {
      term *= (x / (2.0 * k)) * (x / (2.0 * k));
      sum += term;
      if (term < 1e-18 * sum)
        break;
    }
    return sum;
  }

  double GridValue(const std::vector<double>& x, int64_t grid) const
  {
    return ValueAt(x, grid / kFactor, static_cast<int>(grid % kFactor));
  }

  std::vector<std::vector<double>> mKernels;
};
}  // namespace limiter_test
