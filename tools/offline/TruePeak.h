#pragma once
// The offline host's true-peak meter. libebur128's four-phase, 49-tap
// interpolator under-reads peaks between samples by up to a few tenths of a dB
// at 44.1 kHz, and the host's closed loop believes what it reads; this one
// interpolates 8 points a sample (4 from 176.4 kHz) with a 96-tap Kaiser-windowed
// sinc per phase and refines the largest grid point with a parabola through its
// neighbours, so it reads what a 16x reference reads, and at least what ffmpeg's
// ebur128 filter reads.
// The signal counts as silence before the first frame and after the last.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq::offline
{
class TruePeakMeter
{
public:
  TruePeakMeter(int channels, int sampleRate);

  void Add(const double* interleaved, int64_t frames);
  // The largest magnitude of any channel between or on samples, linear; reads
  // the signal's last frames as if silence followed them.
  double PeakLinear() const;

  // Points per sample at `sampleRate`: 8 below 176.4 kHz, else 4.
  static int Factor(int sampleRate);

private:
  struct Channel
  {
    std::vector<float> samples; // the history the kernel needs, then the new frames
    double peak = 0.0;
  };
  // Runs the interpolator over `channel.samples`, keeping its last taps as history.
  void Scan(Channel& channel) const;
  double ValueAt(const std::vector<float>& x, size_t at, int phase) const;
  double Refined(const std::vector<float>& x, size_t at, int phase) const;

  int mChannels;
  int mFactor;
  std::vector<std::vector<float>> mPhases; // mPhases[p][k]: tap k of the point p / factor after a sample
  std::vector<Channel> mState;
  mutable std::vector<float> mGrid; // scratch: one phase's values over a block
};
} // namespace tq::offline
