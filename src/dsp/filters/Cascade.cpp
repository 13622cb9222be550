/*
 * Implements the cascade's bookkeeping, coefficient writes and frequency response. Copy and
 * assignment carry only the stage count, leaving the storage pointer and the capacity to the
 * storage class. The setters write target sets, and Response multiplies every in-use stage's
 * numerator and denominator at e^(-jw) before a single division.
 */
#include "dsp/filters/Cascade.h"

#include <cassert>
#include <cmath>

namespace DspOld {

Cascade::Cascade(const Cascade& other) : mNumStages(other.mNumStages) {}

Cascade& Cascade::operator=(const Cascade& other) {
  // mMaxStages and mStages describe this object's own storage and stay.
  assert(other.mNumStages <= mMaxStages);
  mNumStages = other.mNumStages;
  return *this;
}

void Cascade::SetStageStorage(Stage* stages, int32_t maxStages) {
  assert(mNumStages <= maxStages);
  mStages = stages;
  mMaxStages = maxStages;
}

void Cascade::SetNumStages(int32_t numStages) {
  assert(numStages >= 0 && numStages <= mMaxStages);
  mNumStages = numStages;
}

void Cascade::SetStageCoefficients(double a1, double a2, double b0, double b1, double b2) {
  Stage& stage = mStages[0];
  stage.A1 = a1;
  stage.A2 = a2;
  stage.B0 = b0;
  stage.B1 = b1;
  stage.B2 = b2;
}

void Cascade::SetIdentity() {
  for (int32_t i = 0; i < mNumStages; ++i) {
    Stage& stage = mStages[i];
    stage.A1 = kIdentityCoefficients.A1;
    stage.A2 = kIdentityCoefficients.A2;
    stage.B0 = kIdentityCoefficients.B0;
    stage.B1 = kIdentityCoefficients.B1;
    stage.B2 = kIdentityCoefficients.B2;
  }
}

void Cascade::ApplyScale(double k) {
  Stage& stage = mStages[0];
  stage.B0 *= k;
  stage.B1 *= k;
  stage.B2 *= k;
}

// With no stage in use both products stay 1 and the result is 1; an identity stage has B0 = 1 and
// every other coefficient 0, so it also gives 1 at every w.
std::complex<double> Cascade::Response(double w) const {
  const double cos1 = std::cos(w);
  const double sin1 = std::sin(w);
  const double cos2 = std::cos(2.0 * w);
  const double sin2 = std::sin(2.0 * w);
  // e^(-jw) and e^(-2jw)
  const std::complex<double> z1(cos1, -sin1);
  const std::complex<double> z2(cos2, -sin2);

  std::complex<double> numerator(1.0, 0.0);
  std::complex<double> denominator(1.0, 0.0);
  for (int32_t i = 0; i < mNumStages; ++i) {
    const Stage& stage = mStages[i];
    numerator *= stage.B0 + stage.B1 * z1 + stage.B2 * z2;
    denominator *= 1.0 - stage.A1 * z1 - stage.A2 * z2;
  }
  return numerator / denominator;
}

// Negated so that a minimiser finds the frequency of largest magnitude; the cascade it points to
// has to outlive this object.
double NegativeMagnitude::operator()(double w) const {
  return -std::abs(mCascade->Response(w));
}

}  // namespace DspOld
