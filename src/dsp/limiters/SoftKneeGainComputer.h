#pragma once

// Static gain law in dB with a soft knee and a ratio, with separate thresholds
// and knee widths for values >= 0 and < 0 (the two half-waves of a signal).
//
// For a value x at L dB (|x| floored at 1e-9, -180 dB) with threshold t and knee
// width w of x's half-wave, and slope s = 1 - 1 / ratio:
//   inside the knee (w > 0, t - w/2 < L < t + w/2): -s (L - t + w/2)^2 / (2 w) dB;
//   otherwise 0 dB below the threshold and -s (L - t) dB above it.
// Used per value as a detector's gain law, or per block to limit a buffer.
//
// The constructor leaves a slope of 1.0 (unlimited ratio) with ratio 1.0 stored;
// SetRatio makes them agree. Ratios below 1 (and not-a-number) count as 1, a
// slope of 0 and no reduction: 1 - 1 / ratio would turn the law into a boost
// above the threshold, and a ratio of 0 into an infinite gain inside the knee.
// A plain value type: copies are independent.
class SoftKneeGainComputer
{
public:
  SoftKneeGainComputer() = default;

  // [audio thread] for all setters
  void SetRatio(double ratio);
  void SetThresholdPositive(double dB);
  void SetThresholdNegative(double dB);
  void SetKneePositive(double widthDb);
  void SetKneeNegative(double widthDb);

  // Linear gain for x under the law above. [audio thread]
  double ComputeGain(double x) const;
  // Subtracts mBias from every sample (written back), then multiplies it by
  // the law's gain for the biased value; records the smallest gain.
  // [audio thread]
  void ProcessBuffer(double* samples, int frames);
  // Smallest gain of the last ProcessBuffer call. [audio thread]
  double GetMinGain() const { return mMinGain; }

protected:
  double mThresholdPos = 0.0;
  double mThresholdNeg = 0.0;
  double mKneeLowPos = -3.0;
  double mKneeHighPos = 3.0;
  double mKneeLowNeg = -3.0;
  double mKneeHighNeg = 3.0;
  double mKneeWidthPos = 6.0;
  double mKneeWidthNeg = 6.0;
  double mRatio = 1.0;
  double mSlope = 1.0;
  double mMinGain = 1.0;
  // Keeps the processed buffer away from subnormals: no sample comes out of
  // ProcessBuffer smaller than about 1e-10 in size unless it is zero.
  double mBias = 1e-10;
};
