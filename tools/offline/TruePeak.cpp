#include "TruePeak.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tq::offline
{
namespace
{
// Taps on each side of the interpolated point, and the Kaiser window's beta:
// flat to about 0.45 of the sample rate (20 kHz at 44.1 kHz), images down by
// about 70 dB.
constexpr int kHalfTaps = 24;
constexpr int kTaps = 2 * kHalfTaps;
constexpr double kBeta = 7.0;
// Frames before the kernel's centre that a scan keeps for the next.
constexpr size_t kHistory = kTaps - 1;

double BesselI0(double v)
{
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 40; ++k)
  {
    term *= (v / (2.0 * k)) * (v / (2.0 * k));
    sum += term;
  }
  return sum;
}
// One phase over a block, tap by tap across it: loops the compiler turns into
// vector code, eight lanes wide where the processor has them.
__attribute__((target_clones("avx2,fma", "default"))) void Interpolate(const float* __restrict taps,
                                                                     const float* __restrict x,
                                                                     float* __restrict grid, size_t n)
{
  std::fill(grid, grid + n, 0.0f);
  for (int k = 0; k < kTaps; ++k)
  {
    const float tap = taps[k];
    const float* from = x + k;
    for (size_t i = 0; i < n; ++i)
      grid[i] += tap * from[i];
  }
}
} // namespace

int TruePeakMeter::Factor(int sampleRate)
{
  return sampleRate < 88200 ? 8 : sampleRate < 176400 ? 4 : 2;
}

TruePeakMeter::TruePeakMeter(int channels, int sampleRate)
  : mChannels(channels), mFactor(Factor(sampleRate)),
    mPhases(static_cast<size_t>(mFactor), std::vector<float>(kTaps)), mState(static_cast<size_t>(channels))
{
  const double norm = BesselI0(kBeta);
  for (int p = 0; p < mFactor; ++p)
    for (int k = 0; k < kTaps; ++k)
    {
      // Tap k lies t samples from the point p / factor after the kernel's centre sample.
      const double t = (k - kHalfTaps + 1) - static_cast<double>(p) / mFactor;
      const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
      const double w = t / kHalfTaps;
      const double window = std::fabs(w) >= 1.0 ? 0.0 : BesselI0(kBeta * std::sqrt(1.0 - w * w)) / norm;
      mPhases[static_cast<size_t>(p)][static_cast<size_t>(k)] = static_cast<float>(sinc * window);
    }
  for (Channel& channel : mState)
    channel.samples.assign(kHistory, 0.0f);
}

void TruePeakMeter::Add(const double* interleaved, int64_t frames)
{
  for (int c = 0; c < mChannels; ++c)
  {
    Channel& channel = mState[static_cast<size_t>(c)];
    const size_t kept = channel.samples.size();
    channel.samples.resize(kept + static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i)
      channel.samples[kept + static_cast<size_t>(i)] = static_cast<float>(interleaved[i * mChannels + c]);
    Scan(channel);
  }
}

double TruePeakMeter::PeakLinear() const
{
  double peak = 0.0;
  for (const Channel& channel : mState)
  {
    // The kernel's reach of silence after the last frame, on a copy.
    Channel flushed = channel;
    flushed.samples.resize(flushed.samples.size() + kTaps, 0.0f);
    Scan(flushed);
    peak = std::max(peak, flushed.peak);
  }
  return peak;
}

double TruePeakMeter::ValueAt(const std::vector<float>& x, size_t at, int phase) const
{
  const float* h = mPhases[static_cast<size_t>(phase)].data();
  const float* from = x.data() + at - (kHalfTaps - 1);
  double acc = 0.0;
  for (int k = 0; k < kTaps; ++k)
    acc += static_cast<double>(h[k]) * from[k];
  return acc;
}

// The peak of a parabola through the grid point and its two neighbours, where
// both lie on the same side of zero and the kernel reaches them; else the
// grid point. Cuts what a grid point misses of a peak between grid points to a
// few thousandths of a dB.
double TruePeakMeter::Refined(const std::vector<float>& x, size_t at, int phase) const
{
  const double b = ValueAt(x, at, phase);
  const bool firstPhase = phase == 0, lastPhase = phase == mFactor - 1;
  if ((firstPhase && at < kHalfTaps) || (lastPhase && at + 1 + kHalfTaps >= x.size()))
    return std::fabs(b);
  const double a = firstPhase ? ValueAt(x, at - 1, mFactor - 1) : ValueAt(x, at, phase - 1);
  const double c = lastPhase ? ValueAt(x, at + 1, 0) : ValueAt(x, at, phase + 1);
  const double sign = b < 0.0 ? -1.0 : 1.0;
  const double curve = sign * (a - 2.0 * b + c);
  if (sign * a <= 0.0 || sign * c <= 0.0 || curve >= 0.0)
    return std::fabs(b);
  const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
  return std::fabs(b - 0.25 * (a - c) * offset);
}

void TruePeakMeter::Scan(Channel& channel) const
{
  std::vector<float>& x = channel.samples;
  const size_t count = x.size();
  if (count < kTaps)
    return;
  // Kernel centres kHalfTaps - 1 .. count - kHalfTaps - 1: every tap inside x.
  const size_t first = kHalfTaps - 1;
  const size_t n = count - kTaps + 1;
  std::vector<float>& grid = mGrid;
  grid.resize(n);
  float best = 0.0f;
  size_t bestAt = first;
  int bestPhase = 0;
  for (size_t i = 0; i < n; ++i)
    if (std::fabs(x[first + i]) > best)
    {
      best = std::fabs(x[first + i]);
      bestAt = first + i;
    }
  for (int p = 1; p < mFactor; ++p)
  {
    // Tap by tap across the block: a loop the compiler turns into vector code.
    Interpolate(mPhases[static_cast<size_t>(p)].data(), x.data(), grid.data(), n);
    for (size_t i = 0; i < n; ++i)
      if (std::fabs(grid[i]) > best)
      {
        best = std::fabs(grid[i]);
        bestAt = first + i;
        bestPhase = p;
      }
  }
  if (best > channel.peak)
    channel.peak = std::max(static_cast<double>(best), Refined(x, bestAt, bestPhase));
  x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(count - kHistory));
}
} // namespace tq::offline
