/*
 * Builds a deterministic test signal one sample at a time. Each sample sums a pitch-swept kick
 * every half second, a noise snare on alternate beats, a noise hi-hat every eighth of a second, a
 * bass sine and a two-note chord, all scaled by a dB gain. The bass note and chord root change
 * every two seconds and cycle through four entries. One seeded generator feeds all the noise, so
 * the same seed and arguments always give the same samples.
 */
#pragma once
// Programme-like material for tests, benchmarks and the offline host's demo:
// drum-like noise bursts, a bass line and chords, with a little stereo spread.
// Deterministic for a given seed.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

struct Programme
{
  std::vector<double> left, right;
};

inline Programme MakeProgramme(double sampleRate, double seconds, double levelDb, bool stereo, uint32_t seed = 1)
{
  // The frame count is truncated, so 48000 Hz × 0.99999 s gives 47999 frames.
  const size_t n = static_cast<size_t>(sampleRate * seconds);
  Programme p;
  p.left.resize(n);
  p.right.resize(n);
  // The seed is mixed once, then the generator only moves forward. The hat draws from it on every
  // sample and the snare only on odd beats, so the order of those draws fixes the output.
  uint32_t state = seed * 747796405u + 2891336453u;
  auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^24 give a value in [0, 1), which is then mapped to [-1, 1).
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
  };
  // Example: -6 dB gives a gain of about 0.501.
  const double gain = std::pow(10.0, levelDb / 20.0);
  const double twoPi = 2.0 * std::numbers::pi;
  const double beat = 0.5 * sampleRate; // a hit every half second
  const double bassNotes[] = {55.0, 73.42, 65.41, 82.41};
  const double chordRoots[] = {220.0, 293.66, 261.63, 329.63};
  for (size_t i = 0; i < n; ++i)
  {
    const double t = static_cast<double>(i) / sampleRate;
    const size_t bar = static_cast<size_t>(t / 2.0) % 4;
    // At 48 kHz a beat is 24000 samples, so sample 30000 is 0.125 s after its hit.
    const double sinceHit = std::fmod(static_cast<double>(i), beat) / sampleRate;
    const double kick = std::exp(-sinceHit * 30.0) * std::sin(twoPi * (50.0 + 80.0 * std::exp(-sinceHit * 40.0)) * sinceHit);
    const double snare = (static_cast<size_t>(static_cast<double>(i) / beat) % 2) ? std::exp(-sinceHit * 25.0) * noise() * 0.6 : 0.0;
    const double hat = std::exp(-std::fmod(t, 0.125) * 80.0) * noise() * 0.15;
    const double bass = 0.5 * std::sin(twoPi * bassNotes[bar] * t);
    const double root = chordRoots[bar];
    const double swell = 0.6 + 0.4 * std::sin(twoPi * 0.25 * t);
    const double chordL = swell * 0.15 * (std::sin(twoPi * root * t) + std::sin(twoPi * root * 1.25 * t));
    // The right chord adds a fifth (×1.5) with a phase offset, where the left adds a third
    // (×1.25). With stereo false, right copies left instead.
    const double chordR = swell * 0.15 * (std::sin(twoPi * root * t + 0.3) + std::sin(twoPi * root * 1.5 * t));
    const double common = 0.7 * kick + 0.5 * snare + bass;
    p.left[i] = gain * (common + hat + chordL);
    p.right[i] = stereo ? gain * (common + 0.8 * hat + chordR) : p.left[i];
  }
  return p;
}
