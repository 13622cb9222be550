#pragma once
// Elliptic (Cauer) low-pass prototype: equiripple within `rippleDb` from 0 to
// 1 rad/s, equiripple stop band from 1 + `transitionWidth` rad/s on.
//
// The design: complete elliptic integrals K and K' by the ascending Landen
// transformation; the zero frequencies from the nome series of sn; a
// numerator and a denominator polynomial expanded from them (in the variable
// x = 10 y, hence the powers of ten); Bairstow's method factors their sum
// into quadratics, and each quadratic becomes one pole pair (odd orders add
// one real pole). Zeros come in pairs (0, +w), (0, -w); odd orders end both
// lists with the real pole and the zero (0, 1e30), which every mapping
// carries to within rounding of the image of infinity. Normal frequency 0;
// normal gain 1 for odd orders and 10^(-rippleDb/20) for even ones.
//
// All work space is in the object (fifteen arrays of 100 doubles), so the
// design allocates nothing; it bounds the order at kMaxEllipticOrder.
//
// `Design` returns false, with the pass-through layout (no roots, normal
// gain 1), when the order is negative or beyond kMaxEllipticOrder or the
// lists, when `rippleDb` or `transitionWidth` is not positive and finite
// (no valid modulus), when Bairstow's iteration does not settle within
// kMaxBairstowIterations steps for a factor, or when a computed root is not
// finite.
//
// [any thread; one thread at a time per object]

#include <cstdint>

#include "dsp/filters/PoleZeroLayout.h"

namespace DspOld {

inline constexpr int32_t kMaxEllipticOrder = 49;
inline constexpr int32_t kMaxBairstowIterations = 2000;

class EllipticLowPassPrototype : public virtual PoleZeroLayout {
 public:
  bool Design(const DesignSpec& request);  // [any thread]

  // K(k) for 0 <= k < 1, by the ascending Landen transformation (at most 49
  // steps, stopping when the modular angle is within 1e-7 of pi/2).
  static double CompleteEllipticK(double k);  // [any thread]

  // The nome-series sum at u with this object's K and K' (sn(u) up to the
  // factor 2 pi / (k K)). Terms until q^(r+1/2) drops below 1e-7.
  double SnSeries(double u) const;  // [any thread]

  double GetK() const { return mK; }
  double GetKPrime() const { return mKPrime; }
  double GetEpsilon() const { return mEpsilon; }

  // The steps of `Design`, each on the work arrays that the steps before it
  // filled (positions as noted beside the arrays below).
  void ExpandNumerator();  // [any thread]
  void ExpandDenominator();  // [any thread]
  void ProductPolynomial(int32_t count);  // [any thread]
  void SquaredCoefficient(int32_t e);  // [any thread]
  // Bairstow on the polynomial in mCombined (highest power first). Returns
  // the root of the remaining linear factor (odd degree) or 0; `settled` is
  // false when a factor's iteration ran out of steps.
  double FactorQuadratics(int32_t degree, bool& settled);  // [any thread]

 private:
  static constexpr int kArrayLength = 100;

  bool Refuse();  // [any thread]
  void SetSections(int32_t count);  // [any thread]

  double mK = 0.0;
  double mKPrime = 0.0;
  // 0: zero frequencies w1 .. wm at 0 .. m-1, then 1e30 at m
  double mZeroW[kArrayLength] = {};
  // 1: squared-numerator coefficients Cl at 2l; Bairstow's c sequence
  double mNumerator[kArrayLength] = {};
  // 2: ProductPolynomial's output; Bairstow's b sequence; then alpha of section i
  double mProduct[kArrayLength] = {};
  // 3: ProductPolynomial's work; eps x even coefficients; then the combined
  //    polynomial, highest power first, deflated in place
  double mCombined[kArrayLength] = {};
  // 4: denominator coefficients Dt at 2t
  double mDenominator[kArrayLength] = {};
  // 5: q of factor i at i, then q / 100
  double mFactorQ[kArrayLength] = {};
  // 6: sj at 1 .. m
  double mS[kArrayLength] = {};
  // 7: not used
  double mUnused[kArrayLength] = {};
  // 8: factor values of ProductPolynomial at 1 .. n
  double mFactorValues[kArrayLength] = {};
  // 9: p of factor i at i, then p / 10
  double mFactorP[kArrayLength] = {};
  // 10, 11, 12: beta, gamma and 1 / v of section i
  double mBeta[kArrayLength] = {};
  double mGamma[kArrayLength] = {};
  double mInverseV[kArrayLength] = {};
  // 13, 14: pole real and imaginary parts at 1 .. n
  double mPoleRe[kArrayLength] = {};
  double mPoleIm[kArrayLength] = {};
  double mEpsilon = 0.0;
  int32_t mOdd = 0;
  int32_t mOrder = 0;
  int32_t mHalfOrder = 0;
  int32_t mEvenOrder = 0;
};

}  // namespace DspOld
