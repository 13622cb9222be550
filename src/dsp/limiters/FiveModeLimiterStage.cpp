/*
 * Turns parameters into the stage's coefficients and runs its sample loop. SetMode loads one
 * voicing row into the gain computer, symmetric thresholds and knees at ratio 20, together with
 * the drive and the gain exponent. SetAttack and SetRelease turn their parameters into 1/e
 * coefficients at the rates stored by SetSampleRate. Process detects through the previous sample's
 * gain.
 */
#include "dsp/limiters/FiveModeLimiterStage.h"

#include <cmath>

#include "dsp/limiters/DynamicsMath.h"

using dynamics::IntegerPower;
using dynamics::OneOverECoefficient;

namespace
{
struct Voicing
{
  double drive;  // +25, +22.5, +20.8, +19 and +25 dB
  int32_t exponent;
  double thresholdDb;  // just above 0 dB of the driven detector signal
  double kneeDb;
};

constexpr Voicing kVoicings[] = {
    {17.78279410038821, 6, 0.0354813389233599, 8.7},
    {13.335214321632558, 10, 0.05011872336273021, 5.2},
    {10.964781961431331, 25, 0.056234132519038124, 3.0},
    {8.91250938133707, 50, 0.0630957344480228, 0.7},
    {17.78279410038821, 25, 0.04786300923226673, 0.7},
};
constexpr int kModeCount = 5;
constexpr int kHalfReleaseMode = 4;
constexpr double kRatio = 20.0;
}  // namespace

void FiveModeLimiterStage::SetSampleRate(int rate)
{
  mStageA.mEnvelopeRate = rate;
  mStageB.mEnvelopeRate = rate;
}

void FiveModeLimiterStage::SetMode(int mode)
{
  mMode = mode;
  // An out-of-range mode is stored but changes nothing else; SetAttack and SetRelease then treat
  // it as any mode other than 4.
  if (mode < 0 || mode >= kModeCount)
    return;
  const Voicing& v = kVoicings[mode];
  mGainComputer.SetRatio(kRatio);
  mGainComputer.SetThresholdPositive(v.thresholdDb);
  mGainComputer.SetThresholdNegative(-v.thresholdDb);
  mGainComputer.SetKneePositive(v.kneeDb);
  mGainComputer.SetKneeNegative(v.kneeDb);
  mDrive = v.drive;
  mGainExponent = v.exponent;
  // Halves the stored mReleaseMs; choosing another mode afterwards does not restore the full
  // release.
  if (mode == kHalfReleaseMode)
    SetReleaseTimes(mReleaseMs * 0.5);
}

void FiveModeLimiterStage::SetAttack(double a)
{
  const double rateA = mStageA.mEnvelopeRate;
  const double rateB = mStageB.mEnvelopeRate;
  // a = 0 gives 0.2 ms, a = 1 gives 0.8 ms.
  mStageA.mAttackCoef = OneOverECoefficient(-1.0 / (rateA * 0.001 * (0.6 * a + 0.2)));
  mStageB.mAttackCoef =
      OneOverECoefficient(mMode == kHalfReleaseMode ? -10.0 / rateB : -22.72727272727273 / rateB);
}

void FiveModeLimiterStage::SetRelease(double r)
{
  // r = 0 gives 1100 ms, r = 1 gives 5500 ms.
  mReleaseMs = 4400.0 * r + 1100.0;
  SetReleaseTimes(mMode == kHalfReleaseMode ? mReleaseMs * 0.5 : mReleaseMs);
}

void FiveModeLimiterStage::SetReleaseTimes(double ms)
{
  const double rateA = mStageA.mEnvelopeRate;
  const double rateB = mStageB.mEnvelopeRate;
  mStageA.mReleaseCoef = OneOverECoefficient(-1.0 / (rateA * 0.001 * ms));
  mStageB.mReleaseCoef = OneOverECoefficient(-1.0 / (rateB * 0.001 * ms));
}

void FiveModeLimiterStage::Process(double* samples, int frames)
{
  for (int i = 0; i < frames; ++i)
  {
    const double x = samples[i] * mInputGain;
    // mGain still holds the previous sample's gain, which makes the detector a feedback loop.
    const double detected = std::abs(x * mGain * mDrive);
    const double envelope = (mStageA.Step(detected) + mStageB.Step(detected)) * 0.5;
    // A computer gain of 0.9 with exponent 6 applies 0.9^6, about 0.53.
    mGain = IntegerPower(mGainComputer.ComputeGain(envelope), mGainExponent);
    samples[i] = x * mGain * mOutputGain;
  }
}
