#pragma once
// libebur128's true peak (BS.1770-4) of one channel, linear: what a meter a
// user would pick reads. Link PkgConfig::EBUR128 where this is used.
#include <vector>

#include <ebur128.h>

inline double LibEbur128TruePeak(const std::vector<double>& samples, double sampleRate)
{
  ebur128_state* st = ebur128_init(1, static_cast<unsigned long>(sampleRate), EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_double(st, samples.data(), samples.size());
  double peak = 0.0;
  ebur128_true_peak(st, 0, &peak);
  ebur128_destroy(&st);
  return peak;
}
