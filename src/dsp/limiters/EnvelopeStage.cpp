#include "dsp/limiters/EnvelopeStage.h"

#include <cmath>

namespace
{
// 1000 x log2(1000): with it, 2^(-k / (rate x ms)) falls by a factor of 1000
// (60 dB) over ms milliseconds.
constexpr double kSixtyDbLog2 = 9965.784284662088;
}  // namespace

double EnvelopeStage::SixtyDbCoefficient(double rateHz, double timeMs) noexcept
{
  const double rateTimesMs = rateHz * timeMs;
  if (!(rateTimesMs > 0.0))
    return 0.0;
  return std::exp2(-kSixtyDbLog2 / rateTimesMs);
}

void EnvelopeStage::SetUpSixtyDb(int rateHz, double releaseMs) noexcept
{
  mEnvelopeRate = rateHz;
  mAttackCoef = SixtyDbCoefficient(rateHz, 1.0);
  mReleaseCoef = SixtyDbCoefficient(rateHz, releaseMs);
}

void EnvelopeStage::SetReleaseSixtyDb(double releaseMs) noexcept
{
  mReleaseCoef = SixtyDbCoefficient(mEnvelopeRate, releaseMs);
}
