#pragma once
// Independent references for the analog-design tests: the analog response
// from a layout's roots, the complete elliptic integral and Jacobi's sn by
// the arithmetic-geometric mean, Chebyshev polynomials, and root-set matching.

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dsp/filters/PoleZeroLayout.h"

namespace analog_reference {

using Complex = std::complex<double>;

// Roots this far out stand for infinity (the odd-order Chebyshev II and
// elliptic zeros j/cos(pi/2) and j 1e30).
inline bool IsFar(Complex root) { return !std::isfinite(std::abs(root)) || std::abs(root) > 1e12; }

// Product of (s - z) / (s - p) at s = jw, far zeros left out.
inline Complex RawResponse(const DspOld::PoleZeroLayout& layout, double w) {
  const Complex s(0.0, w);
  Complex h(1.0, 0.0);
  const DspOld::RootList& poles = layout.GetPoles();
  const DspOld::RootList& zeros = layout.GetZeros();
  for (int i = 0; i < poles.count; ++i) {
    h /= s - poles.values[i];
  }
  for (int i = 0; i < zeros.count; ++i) {
    if (!IsFar(zeros.values[i])) {
      h *= s - zeros.values[i];
    }
  }
  return h;
}

// |H(jw)| scaled so that the layout's normal frequency (0, or pi for the
// high end, taken at a very high w) has the normal gain.
inline double AnalogMagnitude(const DspOld::PoleZeroLayout& layout, double w) {
  const double normalW = layout.GetNormalW() == 0.0 ? 0.0 : 1e9;
  return layout.GetNormalGain() * std::abs(RawResponse(layout, w)) /
         std::abs(RawResponse(layout, normalW));
}

inline double Db(double linear) { return 20.0 * std::log10(linear); }

// K(k) = pi / (2 AGM(1, sqrt(1 - k^2))).
inline double EllipticK(double k) {
  double a = 1.0;
  double b = std::sqrt(1.0 - k * k);
  for (int i = 0; i < 60 && std::fabs(a - b) > 1e-16 * a; ++i) {
    const double next = 0.5 * (a + b);
    b = std::sqrt(a * b);
    a = next;
  }
  return std::numbers::pi / (2.0 * a);
}

// Jacobi sn(u, k) by the descending Landen / AGM scheme (Abramowitz and
// Stegun 16.4): phi_N = 2^N a_N u, then phi_(n-1) = (phi_n + asin(c_n sin phi_n / a_n)) / 2.
inline double JacobiSn(double u, double k) {
  double a[40];
  double c[40];
  a[0] = 1.0;
  double b = std::sqrt(1.0 - k * k);
  c[0] = k;
  int n = 0;
  while (std::fabs(c[n]) > 1e-16 && n < 38) {
    a[n + 1] = 0.5 * (a[n] + b);
    c[n + 1] = 0.5 * (a[n] - b);
    b = std::sqrt(a[n] * b);
    ++n;
  }
  double phi = std::ldexp(a[n] * u, n);
  for (int i = n; i > 0; --i) {
    phi = 0.5 * (phi + std::asin(c[i] * std::sin(phi) / a[i]));
  }
  return std::sin(phi);
}

// T_n(x) for real x.
inline double Chebyshev(int n, double x) {
  if (std::fabs(x) <= 1.0) {
    return std::cos(n * std::acos(x));
  }
  const double value = std::cosh(n * std::acosh(std::fabs(x)));
  return (x < 0.0 && (n & 1)) ? -value : value;
}

// Largest distance from a root of `expected` to its nearest unused root of
// `actual` (greedy matching); infinity when the counts differ.
inline double MatchError(std::vector<Complex> expected, std::vector<Complex> actual) {
  if (expected.size() != actual.size()) {
    return INFINITY;
  }
  double worst = 0.0;
  for (const Complex& e : expected) {
    auto best = std::min_element(actual.begin(), actual.end(), [&](Complex x, Complex y) {
      return std::abs(x - e) < std::abs(y - e);
    });
    worst = std::max(worst, std::abs(*best - e));
    actual.erase(best);
  }
  return worst;
}

inline std::vector<Complex> ToVector(const DspOld::RootList& list) {
  return std::vector<Complex>(list.values, list.values + list.count);
}

}  // namespace analog_reference
