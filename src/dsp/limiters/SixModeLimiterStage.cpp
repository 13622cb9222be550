/*
 * Implements the voiced feedback limiter stage. Each setter stores its parameter and recomputes
 * only the coefficients that depend on it, and the dual-stage flag decides whether stage B and the
 * fixed releases come into play. Presets are table lookups fed through the same setters. Process
 * chains a smooth rectifier, the stages, the soft-knee computer and an integer power, and feeds
 * each sample's gain into the next sample's detector.
 */
#include "dsp/limiters/SixModeLimiterStage.h"

#include <algorithm>
#include <cmath>

#include "dsp/limiters/DynamicsMath.h"

using dynamics::IntegerPower;
using dynamics::kDbToLn;
using dynamics::kLnToDb;
using dynamics::OneOverECoefficient;
using dynamics::TruncateToInt32;

namespace
{
struct AttackMode
{
  double a;
  double mix;  // weight of stage A, set only while dual
};
// A mode's mix is copied only while the dual stage is on, so switching dual on later keeps the mix
// from an earlier dual-time choice.
constexpr AttackMode kAttackModes[] = {{0.01, 0.7}, {0.02, 0.68}, {0.04, 0.61},
                                       {0.13, 0.5}, {0.3, 0.3},   {1.0, 0.17}};
constexpr int kAttackModeCount = 6;

constexpr double kReleaseModes[] = {0.01, 0.06, 0.13, 0.4};
constexpr int kSingleReleaseModeCount = 4;
constexpr int kDualReleaseMode = 4;

struct Character
{
  double ratio;
  int32_t exponent;
  double kneeDb;
  double thresholdOffsetLn;  // -4, -0.7 and -0.8 dB as natural logarithms
};
constexpr Character kCharacters[] = {
    {1.8, 2, 8.0, -0.4605170185988},
    {3.4, 4, 1.4, -0.08059047825479},
    {9.5, 11, 1.6, -0.09210340371976},
};
constexpr int kCharacterCount = 3;

// The dual stage's fixed releases: 1/e in 2.8 s and 6.2 s.
constexpr double kStageALongRelease = 0.3571428571428571;
constexpr double kStageBLongRelease = 0.16129032258064516;
}  // namespace

SixModeLimiterStage::SixModeLimiterStage(double drive, double thresholdDb, double envelopeOffset)
    : mEnvelopeOffset(envelopeOffset), mThresholdDb(thresholdDb), mDrive(drive),
      mThreshold(std::exp(thresholdDb * kDbToLn))
{
}

void SixModeLimiterStage::SetSampleRate(int rate)
{
  mStageA.mEnvelopeRate = rate;
  mStageB.mEnvelopeRate = rate;
  RecomputeCoefficients();
}

void SixModeLimiterStage::RecomputeCoefficients()
{
  SetStageAAttack();
  if (mDualStage)
    SetStageBAttack();
  SetReleaseCoefficients();
}

void SixModeLimiterStage::SetStageAAttack()
{
  const double rate = mStageA.mEnvelopeRate;
  // a = 0.01 gives 1.6554 ms, about 79.5 samples at 48 kHz.
  mStageA.mAttackCoef = OneOverECoefficient(-1.0 / (rate * 0.001 * (127.0 * mAttackParam + 0.3854)));
}

void SixModeLimiterStage::SetStageBAttack()
{
  const double rate = mStageB.mEnvelopeRate;
  mStageB.mAttackCoef = OneOverECoefficient(-1.0 / (rate * (11.0 * mAttackParam + 0.005575999999999999)));
}

void SixModeLimiterStage::SetReleaseCoefficients()
{
  const double rateA = mStageA.mEnvelopeRate;
  if (!mDualStage)
  {
    // r = 0.01 gives 90.24 ms.
    mStageA.mReleaseCoef = OneOverECoefficient(-1.0 / (rateA * 0.001 * (564.0 * mReleaseParam + 84.6)));
    return;
  }
  const double rateB = mStageB.mEnvelopeRate;
  // kStageALongRelease / rate equals 1 / (2.8 s x rate), the same form as the single-stage times.
  mStageA.mReleaseCoef = OneOverECoefficient(-kStageALongRelease / rateA);
  mStageB.mReleaseCoef = OneOverECoefficient(-kStageBLongRelease / rateB);
}

void SixModeLimiterStage::SetAttack(double a)
{
  mAttackParam = a;
  SetStageAAttack();
  if (mDualStage)
    SetStageBAttack();
}

void SixModeLimiterStage::SetRelease(double r)
{
  mReleaseParam = r;
  SetReleaseCoefficients();
}

void SixModeLimiterStage::SetDualStage(bool on)
{
  mDualStage = on;
  RecomputeCoefficients();
}

void SixModeLimiterStage::SetAttackMode(int mode)
{
  if (mode < 0 || mode >= kAttackModeCount)
    return;
  if (mDualStage)
    mMix = kAttackModes[mode].mix;
  SetAttack(kAttackModes[mode].a);
}

void SixModeLimiterStage::SetReleaseMode(int mode)
{
  // Every release mode starts from the single stage.
  mDualStage = false;
  // The single-stage coefficients are rebuilt before the mode is applied, so an out-of-range mode
  // still leaves a consistent single stage.
  SetStageAAttack();
  SetReleaseCoefficients();
  if (mode >= 0 && mode < kSingleReleaseModeCount)
  {
    SetRelease(kReleaseModes[mode]);
  }
  else if (mode == kDualReleaseMode)
  {
    // Mode 4 leaves mReleaseParam as it was; it only adds stage B's attack and swaps in the fixed
    // releases.
    mDualStage = true;
    SetStageBAttack();
    SetReleaseCoefficients();
  }
}

void SixModeLimiterStage::SetCharacter(int character)
{
  if (character < 0 || character >= kCharacterCount)
    return;
  const Character& c = kCharacters[character];
  mGainComputer.SetRatio(c.ratio);
  mGainComputer.SetKneePositive(c.kneeDb);
  mGainComputer.SetKneeNegative(c.kneeDb);
  mGainExponent = c.exponent;
  // Built from mThresholdDb each time, so the offsets of successive characters replace each other
  // rather than add up.
  mThreshold = std::exp(mThresholdDb * kDbToLn + c.thresholdOffsetLn);
}

void SixModeLimiterStage::SetRatio(double ratio)
{
  mGainComputer.SetRatio(ratio);
  // Ratio 3.4 gives 4.08, truncated to 4, the same exponent as character 1.
  mGainExponent = TruncateToInt32(1.2 * ratio);
}

double SixModeLimiterStage::StepStages(double target)
{
  const double a = mStageA.Step(target);
  // Stage B is stepped in single mode too, with whatever coefficients it last got.
  const double b = mStageB.Step(target);
  // Mix 0.7 with a = 0.2 and b = 0.1 gives 0.1 + 0.1 x 0.7 = 0.17.
  return mDualStage ? b + (a - b) * mMix : a;
}

double SixModeLimiterStage::Detect(double x) { return StepStages(std::abs(x)); }

void SixModeLimiterStage::Process(double* samples, int frames)
{
  for (int i = 0; i < frames; ++i)
  {
    const double x = samples[i];
    // mGain still holds the previous sample's gain here, which makes the detector a feedback one.
    const double u = mGain * x * mDrive;
    // p - q = u tanh(50 u): a smooth absolute value.
    const double p = u / (std::exp(-100.0 * u) + 1.0);
    const double q = u / (std::exp(100.0 * u) + 1.0);
    const double detected = std::max(p - (q + mThreshold), 0.0);
    const double envelope = StepStages(detected) + mEnvelopeOffset;
    // Exponent 2 turns a computer gain of 0.5 into 0.25.
    const double gain = IntegerPower(mGainComputer.ComputeGain(envelope), mGainExponent);
    mGain = gain;
    if (gain < mMinGain)
      mMinGain = gain;
    samples[i] = x * gain;
  }
}

double SixModeLimiterStage::GetGainReductionDb() const
{
  // The floor keeps the logarithm finite: a smallest gain of 0 reads as -180 dB.
  return std::log(std::max(std::abs(mMinGain), 1e-9)) * kLnToDb;
}
