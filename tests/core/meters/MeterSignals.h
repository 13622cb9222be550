#pragma once

// Test signals and an independent reference for the loudness meter tests:
// EBU Tech 3341 style sine sequences written into planar buffers, a block
// feeder, and libebur128 driven directly on the same samples.

#include "core/meters/AutoGainLUFS.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include <ebur128.h>

namespace meter_test {

constexpr double kToleranceLu = 0.1; // EBU Tech 3341 tolerance for M, S and I

// Planar audio: one vector per channel.
struct Planar
{
  std::vector<std::vector<double>> data;

  Planar(int channels, std::size_t frames) : data(channels, std::vector<double>(frames, 0.0)) {}
  int Channels() const { return static_cast<int>(data.size()); }
  std::size_t Frames() const { return data.empty() ? 0 : data[0].size(); }
};

inline double DbToAmplitude(double db)
{
  return std::pow(10.0, db / 20.0);
}

// One segment of a test sequence: a 1 kHz sine whose peak is `levelDbfs` on
// each channel whose entry in `channelLevelsDbfs` is given (NaN = silent).
struct Segment
{
  double seconds;
  std::vector<double> channelLevelsDbfs;
};

// Builds a continuous-phase 1 kHz sine sequence.
inline Planar MakeSineSequence(int channels, int rate, const std::vector<Segment>& segments,
                               double frequencyHz = 1000.0)
{
  std::size_t total = 0;
  for (const Segment& s : segments)
    total += static_cast<std::size_t>(std::llround(s.seconds * rate));
  Planar out(channels, total);
  std::size_t pos = 0;
  for (const Segment& s : segments)
  {
    const auto frames = static_cast<std::size_t>(std::llround(s.seconds * rate));
    for (int c = 0; c < channels; ++c)
    {
      const double level = c < static_cast<int>(s.channelLevelsDbfs.size()) ? s.channelLevelsDbfs[c] : NAN;
      if (std::isnan(level))
        continue;
      const double a = DbToAmplitude(level);
      for (std::size_t i = 0; i < frames; ++i)
        out.data[c][pos + i] = a * std::sin(2.0 * std::numbers::pi * frequencyHz * double(pos + i) / rate);
    }
    pos += frames;
  }
  return out;
}

// The same level on every channel.
inline std::vector<double> AllChannels(int channels, double levelDbfs)
{
  return std::vector<double>(channels, levelDbfs);
}

// Deterministic noise in [-amplitude, amplitude).
inline Planar MakeNoise(int channels, std::size_t frames, double amplitude, std::uint32_t seed)
{
  Planar out(channels, frames);
  std::uint32_t x = seed;
  for (int c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < frames; ++i)
    {
      x = x * 1664525u + 1013904223u;
      out.data[c][i] = amplitude * (double(x >> 8) / double(1u << 24) * 2.0 - 1.0);
    }
  return out;
}

// Calls `onBlock(ptrs, frames, endFrame)` for consecutive blocks of `planar`
// starting at `from`, with block sizes cycling through `blockSizes`.
template <typename F>
void ForEachBlock(Planar& planar, const std::vector<int>& blockSizes, F&& onBlock, std::size_t from = 0,
                  std::size_t to = SIZE_MAX)
{
  const std::size_t end = std::min(to, planar.Frames());
  std::vector<double*> ptrs(planar.Channels());
  std::size_t pos = from;
  for (std::size_t k = 0; pos < end; ++k)
  {
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(blockSizes[k % blockSizes.size()]), end - pos);
    for (int c = 0; c < planar.Channels(); ++c)
      ptrs[c] = planar.data[c].data() + pos;
    pos += n;
    onBlock(ptrs.data(), static_cast<int>(n), pos);
  }
}

inline void Feed(AutoGainBase& meter, Planar& planar, const std::vector<int>& blockSizes = {512},
                 std::size_t from = 0, std::size_t to = SIZE_MAX)
{
  ForEachBlock(planar, blockSizes, [&](double** ptrs, int n, std::size_t) { meter.Process(ptrs, n); }, from, to);
}

// libebur128 called directly: one state, its own channel map, fed interleaved.
class DirectLibrary
{
public:
  DirectLibrary(int channels, int rate, int mode, const std::vector<int>& map) : mChannels(channels)
  {
    mState = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), mode);
    for (std::size_t c = 0; c < map.size(); ++c)
      ebur128_set_channel(mState, static_cast<unsigned>(c), map[c]);
  }
  ~DirectLibrary() { ebur128_destroy(&mState); }
  DirectLibrary(const DirectLibrary&) = delete;
  DirectLibrary& operator=(const DirectLibrary&) = delete;

  void Add(const double* const* channels, int frames)
  {
    std::vector<double> interleaved(static_cast<std::size_t>(frames) * mChannels);
    for (int i = 0; i < frames; ++i)
      for (int c = 0; c < mChannels; ++c)
        interleaved[static_cast<std::size_t>(i) * mChannels + c] = channels[c][i];
    ebur128_add_frames_double(mState, interleaved.data(), static_cast<std::size_t>(frames));
  }
  double Momentary() const { return Read(ebur128_loudness_momentary); }
  double ShortTerm() const { return Read(ebur128_loudness_shortterm); }
  double Global() const { return Read(ebur128_loudness_global); }

private:
  double Read(int (*read)(ebur128_state*, double*)) const
  {
    double v = -100.0;
    read(mState, &v);
    return v;
  }
  ebur128_state* mState = nullptr;
  int mChannels;
};

// One meter of each kind. The meters have no virtual destructor and are held
// in their own types, as the plug-in holds them; tests pick one by name.
struct AnyMeter
{
  AutoGainLUFSMomentary momentary;
  AutoGainLUFSShortTerm shortTerm;
  AutoGainLUFSIntegrated integrated;

  AutoGainLUFS& Get(const std::string& kind)
  {
    if (kind == "momentary")
      return momentary;
    if (kind == "short-term")
      return shortTerm;
    return integrated;
  }
};

inline const char* const kKinds[] = { "momentary", "short-term", "integrated" };

} // namespace meter_test
