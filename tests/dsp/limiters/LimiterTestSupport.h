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

inline std::vector<double> Noise(size_t frames, double sigma, unsigned seed)
{
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, sigma);
  std::vector<double> v(frames);
  for (double& s : v)
    s = g(rng);
  return v;
}

// Programme-like material at a sample peak of peakGain: segments of noise bursts
// with a rise and decay, single and paired sines up to 0.45 of the rate, sparse
// clicks over a quiet bed, exact silence, and (when asked) a bed of subnormal
// values. Segment levels spread over levelSpanDb below the loudest.
inline std::vector<double> Programme(int rate, double seconds, double peakGain, bool subnormalBed, unsigned seed,
                                     double levelSpanDb)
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
    const double level = std::pow(10.0, -levelSpanDb / 20.0 * u(rng));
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

}  // namespace limiter_test
