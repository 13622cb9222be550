#include "TruePeak.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tq::offline
{
namespace
{
// Taps on each side of the interpolated point, and the Kaiser window's beta:
// flat to within a few hundredths of a dB up to 0.47 of the sample rate, so
// clipped material with energy to the top of the band reads as a 16x, 128-tap
// reference does.
constexpr int kHalfTaps = 48;
constexpr int kTaps = 2 * kHalfTaps;
constexpr double kBeta = 6.0;
// Frames a scan keeps for the next: the kernel's reach before its first centre,
// and one more for the grid point before it, which refining may ask for.
constexpr size_t kHistory = kTaps;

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
// The clones' resolver runs while the program is being relocated, before
// ThreadSanitizer's runtime is up, so that build has no clones. It also leaves
// this loop over the caller's own buffers uninstrumented: instrumented, it
// makes measuring a whole file many times slower than everything else.
#if defined(__SANITIZE_THREAD__)
#define TQ_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TQ_THREAD_SANITIZER 1
#endif
#endif
#ifdef TQ_THREAD_SANITIZER
#define TQ_INTERPOLATE_ATTRIBUTES __attribute__((no_sanitize("thread")))
#else
#define TQ_INTERPOLATE_ATTRIBUTES __attribute__((target_clones("avx2,fma", "default")))
#endif

// One phase over a block, tap by tap across it: loops the compiler turns into
// vector code, eight lanes wide where the processor has them.
TQ_INTERPOLATE_ATTRIBUTES void Interpolate(const float* __restrict taps,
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
  return sampleRate < 176400 ? 8 : 4;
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
  if (phase == 0)
    return x[at];
  const float* h = mPhases[static_cast<size_t>(phase)].data();
  const float* from = x.data() + at - (kHalfTaps - 1);
  double acc = 0.0;
  for (int k = 0; k < kTaps; ++k)
    acc += static_cast<double>(h[k]) * from[k];
  return acc;
}

// The peak of a parabola through the grid point and its two neighbours, where
// both lie on the same side of zero; else the grid point. Cuts what a grid
// point misses of a peak between grid points to a few thousandths of a dB.
double TruePeakMeter::Refined(const std::vector<float>& x, size_t at, int phase) const
{
  const double b = ValueAt(x, at, phase);
  const double a = phase == 0 ? ValueAt(x, at - 1, mFactor - 1) : ValueAt(x, at, phase - 1);
  const double c = phase == mFactor - 1 ? ValueAt(x, at + 1, 0) : ValueAt(x, at, phase + 1);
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
  if (count <= kHistory)
    return;
  // Kernel centres kHalfTaps .. count - kHalfTaps - 1: every tap inside x, and
  // the centre before the first too.
  const size_t first = kHalfTaps;
  const size_t n = count - kHistory;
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
    Interpolate(mPhases[static_cast<size_t>(p)].data(), x.data() + 1, grid.data(), n);
    for (size_t i = 0; i < n; ++i)
      if (std::fabs(grid[i]) > best)
      {
        best = std::fabs(grid[i]);
        bestAt = first + i;
        bestPhase = p;
      }
  }
  // A grid point may lie below the peak beside it by up to the cosine of half
  // a grid step at the top of the band: one that low may still refine higher.
  if (best > channel.peak * std::cos(std::numbers::pi / (2.0 * mFactor)))
    channel.peak = std::max({channel.peak, static_cast<double>(best), Refined(x, bestAt, bestPhase)});
  x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(count - kHistory));
}
} // namespace tq::offline
