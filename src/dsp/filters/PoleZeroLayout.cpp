/*
 * Turns a digital pole/zero layout into a cascade of second-order stages. BuildCascade sizes and
 * resets the cascade, then feeds each conjugate pair or real root to AddPoleFactor or
 * AddZeroFactor. These share a `placed` counter: pairs fill stages from the top down, while
 * first-order factors are multiplied into stage 0 and move up once they form a pair. Finally the
 * cascade is scaled to the normal gain and refused if any coefficient is not finite.
 */
#include "dsp/filters/PoleZeroLayout.h"

#include <cmath>
#include <limits>

namespace DspOld {

bool IsInfinite(Complex root) { return std::isinf(root.real()) || std::isinf(root.imag()); }

Complex InfiniteRoot() { return Complex(std::numeric_limits<double>::infinity(), 0.0); }

void PoleZeroLayout::Clear() {
  mPoles->count = 0;
  mZeros->count = 0;
  mNormalW = 0.0;
  mNormalGain = 1.0;
}

bool PoleZeroLayout::AddPoleFactor(Cascade& cascade, int32_t& placed, double a1, double a2) {
  const int32_t n = cascade.GetNumStages();
  Cascade::Stage* stages = cascade.GetStages();
  // With n = 3 and nothing placed, the first pair goes to stage 2 and the next to stage 1. top < 0
  // means every stage is taken.
  const int32_t top = n - 1 - placed;
  if (a2 != 0.0) {
    if (top < 0) {
      return false;
    }
    stages[top].A1 = a1;
    stages[top].A2 = a2;
    ++placed;
    return true;
  }
  // A real pole p: stage 0's denominator times (1 - p z^-1).
  const double p = a1;
  Cascade::Stage& first = stages[0];
  const double oldA1 = first.A1;
  // Example: real poles 0.5 then 0.2 on an empty stage 0 give A1 = 0.5, A2 = 0, then A1 = 0.7, A2
  // = -0.1.
  first.A2 = -p * oldA1;
  first.A1 = oldA1 + p;
  // Once stage 0 holds two poles, they move to the free top stage and stage 0 is emptied for the
  // next real pole. When top is 0, the pair stays in stage 0.
  if (first.A2 != 0.0 && top >= 1) {
    stages[top].A1 = first.A1;
    stages[top].A2 = first.A2;
    first.A1 = 0.0;
    first.A2 = 0.0;
    ++placed;
  }
  return true;
}

bool PoleZeroLayout::AddZeroFactor(Cascade& cascade, int32_t& placed, double b0, double b1,
                                   double b2) {
  const int32_t n = cascade.GetNumStages();
  Cascade::Stage* stages = cascade.GetStages();
  const int32_t top = n - 1 - placed;
  if (b2 != 0.0) {
    if (top < 0) {
      return false;
    }
    stages[top].B0 = b0;
    stages[top].B1 = b1;
    stages[top].B2 = b2;
    ++placed;
    return true;
  }
  // A first-order factor b0 + b1 z^-1 multiplied into stage 0's numerator.
  Cascade::Stage& first = stages[0];
  const double oldB0 = first.B0;
  const double oldB1 = first.B1;
  // Example: zero 0.5 enters as (-0.5, 1), giving B0 = -0.5, B1 = 1. Zero -1 then enters as (1,
  // 1), giving B0 = -0.5, B1 = 0.5, B2 = 1.
  first.B2 = oldB1 * b1;
  first.B1 = b1 * oldB0 + oldB1 * b0;
  first.B0 = oldB0 * b0;
  if (first.B2 != 0.0 && top >= 1) {
    stages[top].B0 = first.B0;
    stages[top].B1 = first.B1;
    stages[top].B2 = first.B2;
    // Stage 0 goes back to the factor 1 for the next real zero.
    first.B0 = 1.0;
    first.B1 = 0.0;
    first.B2 = 0.0;
    ++placed;
  }
  return true;
}

bool PoleZeroLayout::BuildCascade(Cascade& cascade) const {
  const RootList& poles = *mPoles;
  const RootList& zeros = *mZeros;
  // Example: 5 poles and 2 zeros give 3 and 1 stages, so n = 3.
  const int32_t poleStages = (poles.count + 1) / 2;
  const int32_t zeroStages = (zeros.count + 1) / 2;
  const int32_t n = poleStages > zeroStages ? poleStages : zeroStages;
  if (poles.count < 0 || zeros.count < 0 || n > cascade.GetMaxStages()) {
    cascade.SetNumStages(0);
    return false;
  }
  cascade.SetNumStages(n);
  cascade.SetIdentity();

  bool fits = true;
  int32_t placed = 0;
  for (int32_t i = 0; i < poles.count && fits; ++i) {
    const Complex p = poles.values[i];
    if (std::fabs(p.imag()) >= kRealRootLimit) {
      // Only the root with a positive imaginary part places the pair. Its conjugate, with a
      // negative imaginary part, is skipped.
      if (p.imag() > 0.0) {
        fits = AddPoleFactor(cascade, placed, 2.0 * p.real(), -std::norm(p));
      }
    } else {
      fits = AddPoleFactor(cascade, placed, p.real(), 0.0);
    }
  }
  // Zeros restart at the top stage, so numerators fill the stages independently of the
  // denominators.
  placed = 0;
  for (int32_t i = 0; i < zeros.count && fits; ++i) {
    const Complex z = zeros.values[i];
    if (std::fabs(z.imag()) >= kRealRootLimit) {
      if (z.imag() > 0.0) {
        fits = AddZeroFactor(cascade, placed, std::norm(z), -2.0 * z.real(), 1.0);
      }
    } else {
      fits = AddZeroFactor(cascade, placed, -z.real(), 1.0, 0.0);
    }
  }
  if (!fits) {
    cascade.SetNumStages(0);
    return false;
  }

  const Complex h = cascade.Response(mNormalW);
  // Dividing by |h| makes the gain at mNormalW equal mNormalGain. A zero |h| makes the scale
  // non-finite.
  cascade.ApplyScale(mNormalGain / std::abs(h));
  // Parameters far outside any sensible range (thousands of dB) overflow in
  // the designs and reach here as infinite or NaN roots: refuse rather than
  // hand out such coefficients.
  const Cascade::Stage* stages = cascade.GetStages();
  for (int32_t i = 0; i < n; ++i) {
    const Cascade::Stage& st = stages[i];
    if (!std::isfinite(st.A1) || !std::isfinite(st.A2) || !std::isfinite(st.B0) || !std::isfinite(st.B1) ||
        !std::isfinite(st.B2)) {
      cascade.SetNumStages(0);
      return false;
    }
  }
  return true;
}

}  // namespace DspOld
