#pragma once
// Independent measurements for tests: libebur128 called directly, and a
// high-resolution true-peak reading by windowed-sinc interpolation.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <ebur128.h>

// Integrated loudness (LUFS) of planar channels through libebur128 itself.
inline double ReferenceIntegratedLufs(const std::vector<const std::vector<double>*>& channels, double rate,
                                      size_t begin = 0, size_t end = SIZE_MAX)
{
  const unsigned nc = static_cast<unsigned>(channels.size());
  ebur128_state* st = ebur128_init(nc, static_cast<unsigned long>(rate), EBUR128_MODE_I);
  if (nc == 1)
    ebur128_set_channel(st, 0, EBUR128_CENTER);
  end = std::min(end, channels[0]->size());
  std::vector<double> interleaved;
  interleaved.reserve((end - begin) * nc);
  for (size_t i = begin; i < end; ++i)
    for (unsigned c = 0; c < nc; ++c)
      interleaved.push_back((*channels[c])[i]);
  ebur128_add_frames_double(st, interleaved.data(), end - begin);
  double lufs = -HUGE_VAL;
  ebur128_loudness_global(st, &lufs);
  ebur128_destroy(&st);
  return lufs;
}

// Largest magnitude of the band-limited signal between samples, found by
// interpolating at `factor` points per sample with a Kaiser-windowed sinc of
// 2 × halfTaps taps. Linear, in the sample's own scale.
inline double ReferenceTruePeak(const std::vector<double>& x, int factor = 16, int halfTaps = 64, size_t begin = 0,
                                size_t end = SIZE_MAX)
{
  end = std::min(end, x.size());
  const double beta = 9.0;
  auto besselI0 = [](double v) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
      term *= (v / (2.0 * k)) * (v / (2.0 * k));
      sum += term;
    }
    return sum;
  };
  const double norm = besselI0(beta);
  std::vector<std::vector<double>> phases(static_cast<size_t>(factor), std::vector<double>(2 * static_cast<size_t>(halfTaps)));
  for (int p = 0; p < factor; ++p)
  {
    const double frac = static_cast<double>(p) / factor;
    for (int k = 0; k < 2 * halfTaps; ++k)
    {
      const double t = (k - halfTaps + 1) - frac; // distance from tap to the interpolated point
      const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
      const double w = t / halfTaps;
      const double window = std::fabs(w) >= 1.0 ? 0.0 : besselI0(beta * std::sqrt(1.0 - w * w)) / norm;
      phases[static_cast<size_t>(p)][static_cast<size_t>(k)] = sinc * window;
    }
  }
  double peak = 0.0;
  for (size_t i = begin; i < end; ++i)
  {
    peak = std::max(peak, std::fabs(x[i]));
    // Between samples only where the whole kernel lies inside the signal: at its
    // ends the signal would be cut off, and the cut rings like any step.
    const long first = static_cast<long>(i) - halfTaps + 1;
    const long last = static_cast<long>(i) + halfTaps;
    if (first < 0 || last >= static_cast<long>(x.size()))
      continue;
    for (int p = 1; p < factor; ++p)
    {
      double acc = 0.0;
      for (int k = 0; k < 2 * halfTaps; ++k)
        acc += phases[static_cast<size_t>(p)][static_cast<size_t>(k)] * x[static_cast<size_t>(first + k)];
      peak = std::max(peak, std::fabs(acc));
    }
  }
  return peak;
}
