#pragma once

#include <cstdint>

// One-pole smoother shared by the limiter family and the dynamics processors.
// It moves toward its input with the attack coefficient while the input lies
// above the smoothed value and with the release coefficient otherwise (equal
// values release). A plain record: copying it copies the smoother's state.
struct EnvelopeStage
{
  double mEnvelope = 0.0;  // smoothed value
  int32_t mEnvelopeRate = 0;  // sample rate the coefficients were made for, Hz
  // Zero until the owner sets the stage up, so a stage that was never set up
  // follows its input at once instead of reading undefined coefficients.
  double mAttackCoef = 0.0;
  double mReleaseCoef = 0.0;

  // One smoothing step toward target; returns the new value. [audio thread]
  double Step(double target) noexcept
  {
    const double coef = target > mEnvelope ? mAttackCoef : mReleaseCoef;
    mEnvelope = target + (mEnvelope - target) * coef;
    return mEnvelope;
  }

  // The limiter family's time constant: the coefficient that lets a step decay
  // by 60 dB in timeMs at rateHz, 2^(-1000 log2(1000) / (rate x ms)).
  // A product of rate and time that is zero, negative or not a number gives 0
  // (the stage follows its input at once): a negative time would otherwise give
  // a coefficient above 1 and a smoother that diverges. [any thread]
  static double SixtyDbCoefficient(double rateHz, double timeMs) noexcept;

  // Sets the rate, a 1 ms attack and the given release in the 60 dB form; the
  // smoothed value stays. [any thread]
  void SetUpSixtyDb(int rateHz, double releaseMs) noexcept;

  // New release time in the 60 dB form for the rate set up before. [audio thread]
  void SetReleaseSixtyDb(double releaseMs) noexcept;
};
