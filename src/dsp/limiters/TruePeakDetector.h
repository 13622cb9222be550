#pragma once

#include <array>
#include <cstdint>

// Oversampling true-peak detector: a 49-tap Hann-windowed sinc split into
// polyphase branches (4 below 96 kHz, 2 from 96 kHz up) estimates the signal
// between the samples; a frame's true peak is the largest magnitude among the
// estimates and the current samples of all channels.
//
// All storage is fixed-size and sized for the largest case, so building the
// detector (which the limiter does inside its first block after a set-up)
// allocates nothing, and copying a detector copies its history.
//
// Limits: at most kMaxChannels channels. Init with more is a caller error
// (asserted in debug builds) and keeps the first kMaxChannels; ProcessFrame
// with more channels than the detector was built for reads only the built ones.
struct TruePeakDetector
{
  static constexpr uint32_t kMaxChannels = 8;
  static constexpr uint32_t kMaxFactor = 4;
  static constexpr uint32_t kMaxTapsPerPhase = 25;  // factor 2: 50 / 2
  static constexpr uint32_t kCoefSlots = 52;  // factor 4 x 13 taps; factor 2 needs 50

  uint32_t mFactor = 4;
  uint32_t mChannels = 0;
  uint32_t mTapsPerPhase = 13;
  uint32_t mWritePos = 0;
  // Coefficients of phase p start at slot p x mTapsPerPhase.
  std::array<double, kCoefSlots> mCoefs{};
  // For each coefficient, how many frames back its input sample lies.
  std::array<uint32_t, kCoefSlots> mTapDelays{};
  std::array<uint32_t, kMaxFactor> mTapCounts{};
  // At factor 4 the three between-sample branches read the same run of 12
  // samples; their coefficients are also kept tap by tap (lane 3 unused), so the
  // three sums run side by side, each still adding its taps in order.
  static constexpr uint32_t kSharedRunTaps = 12;
  bool mSharedRun = false;
  std::array<double, 4 * kSharedRunTaps> mCoefsByTap{};
  // Per channel, the last mTapsPerPhase inputs. Each sample is stored twice,
  // at mWritePos and mWritePos + mTapsPerPhase, so that every tap reads a plain
  // index instead of wrapping around the ring.
  std::array<std::array<double, 2 * kMaxTapsPerPhase>, kMaxChannels> mHistory{};

  // Builds the branches for the rate and clears the history; channels below 2
  // give one row. [audio thread] allocates nothing
  void Init(int channels, int rateHz) noexcept;

  // Zeros the history and the write position; the branches stay. [audio thread]
  void ClearHistory() noexcept;

  // Feeds one frame and returns its true peak over all channels. perChannel,
  // when given, receives each channel's own peak. [audio thread]
  double ProcessFrame(const double* frame, int channels, double* perChannel) noexcept;
};
