#pragma once
// The one crossfade every switch of the output uses: the host's bypass, the
// plug-in's own Bypass, and the workflow's switch between the processed and
// the unprocessed sound. Equal-gain and linear over a few milliseconds: short
// enough to follow the switch at once, long enough that a switch between two
// signals of very different level leaves no step larger than the signals' own.
#include <algorithm>
#include <cmath>

namespace tqdsp
{
constexpr double kSwitchFadeMs = 5.0;

// Frames of a fade at `sampleRate`; at least one. [any thread]
inline int SwitchFadeFrames(double sampleRate)
{
  const double frames = sampleRate * kSwitchFadeMs / 1000.0;
  return frames >= 1.0 && frames < 1e9 ? static_cast<int>(std::lround(frames)) : 1;
}

// The weight one frame further: moved by `step` and held within 0..1, so a
// switch back during a fade turns it around where it stands. [audio thread]
inline double StepFadeWeight(double weight, double step) { return std::clamp(weight + step, 0.0, 1.0); }

// `to` weighted `weight`, `from` the rest. [audio thread]
inline double Crossfade(double from, double to, double weight) { return from * (1.0 - weight) + to * weight; }
} // namespace tqdsp
