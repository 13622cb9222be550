#pragma once
// Bessel low-pass prototype: the poles are the roots of the reverse Bessel
// polynomial of the order, sum over k of (2n - k)! / (2^(n-k) k! (n-k)!) s^k,
// found by the root finder and scaled by 1 / sqrt((2n - 1) ln 2), which
// brings the -3 dB frequency close to 1 rad/s. All zeros are at infinity;
// normal frequency 0, normal gain 1.
//
// Orders up to kMaxBesselOrder. The root finder (kept on the stack during
// the design) holds degree 100, but the reverse Bessel polynomial in powers
// of s is ill-conditioned: rounding its coefficients to doubles alone moves
// the poles by about 2e-4 at order 25 and 0.1 at order 30, and from order 85
// on poles land in the right half-plane (an unstable filter). Up to order 21
// the poles are within 3e-5 of their exact values, at 25 within 6e-3.
//
// `Design` returns false, with the pass-through layout, for an order that is
// negative or beyond the lists or kMaxBesselOrder, or when the root finder
// does not converge. [any thread; one thread at a time per object]

#include "dsp/filters/PoleZeroLayout.h"

namespace DspOld {

inline constexpr int32_t kMaxBesselOrder = 25;

class BesselLowPassPrototype : public virtual PoleZeroLayout {
 public:
  bool Design(const DesignSpec& request);  // [any thread]
};

// Coefficient k of the reverse Bessel polynomial of order n (0 <= k <= n),
// (2n - k)! / (2^(n-k) k! (n-k)!) with the factorials as products of doubles.
double ReverseBesselCoefficient(int32_t n, int32_t k);  // [any thread]

}  // namespace DspOld
