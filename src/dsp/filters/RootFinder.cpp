/*
 * Finds every root of a complex polynomial. Solve copies the coefficients into the workspace, runs
 * Laguerre from x = 0 on the current deflated polynomial, snaps nearly real roots onto the real
 * axis, stores each root from the last position backwards and divides it out. It then optionally
 * polishes each root against the untouched coefficients and sorts by real part. Laguerre is static
 * and works on any coefficient array, and Evaluate reads the coefficient array on its own.
 */
#include "dsp/filters/RootFinder.h"

#include <cmath>

namespace DspOld {
namespace {

constexpr double kMachineEpsilon = 2.220446049250313e-16;
constexpr double kRealRatio = 2e-14;

// Fractions of the step taken every tenth iteration, to break limit cycles.
constexpr double kCycleBreakers[8] = {0.5, 0.25, 0.75, 0.13, 0.38, 0.62, 0.88, 1.0};

void SortByRealPart(Complex* values, int32_t count) {
  for (int32_t j = 1; j < count; ++j) {
    const Complex value = values[j];
    int32_t i = j - 1;
    while (i >= 0 && values[i].real() > value.real()) {
      values[i + 1] = values[i];
      --i;
    }
    values[i + 1] = value;
  }
}

}  // namespace

bool RootFinder::Laguerre(int32_t m, const Complex* a, Complex& x, int32_t& iterations) {
  for (int32_t i = 1; i <= kMaxIterations; ++i) {
    Complex b = a[m];
    double err = std::abs(b);
    Complex d(0.0, 0.0);
    Complex f(0.0, 0.0);
    const double ax = std::abs(x);
    // Horner's rule leaves b = p(x), d = p'(x) and f = p''(x)/2, with err a bound on the rounding
    // error of b.
    for (int32_t j = m - 1; j >= 0; --j) {
      f = x * f + d;
      d = x * d + b;
      b = x * b + a[j];
      err = std::abs(b) + ax * err;
    }
    err *= kMachineEpsilon;
    if (std::abs(b) <= err) {
      iterations = i;
      return true;
    }
    const Complex g = d / b;
    const Complex g2 = g * g;
    const Complex h = g2 - 2.0 * f / b;
    const Complex sq = std::sqrt(static_cast<double>(m - 1) * (static_cast<double>(m) * h - g2));
    Complex gPlus = g + sq;
    const Complex gMinus = g - sq;
    const double absPlus = std::abs(gPlus);
    const double absMinus = std::abs(gMinus);
    // Choosing the larger denominator gives the smaller step.
    if (absPlus < absMinus) {
      gPlus = gMinus;
    }
    // Example: for x - 2 (a = {-2, 1}) from x = 0, g = -0.5, sq = 0 because m - 1 = 0, so dx = -2
    // and x becomes 2. The next pass finds p(2) = 0. When both denominators vanish, a step of
    // length 1 + |x| at angle i moves x instead.
    const Complex dx = std::fmax(absPlus, absMinus) > 0.0
                           ? static_cast<double>(m) / gPlus
                           : (1.0 + ax) * Complex(std::cos(static_cast<double>(i)),
                                                  std::sin(static_cast<double>(i)));
    const Complex x1 = x - dx;
    if (x1.real() == x.real() && x1.imag() == x.imag()) {
      iterations = i;
      return true;
    }
    if (i % 10 == 0) {
      // i runs up to 80, so i / 10 - 1 covers exactly the eight entries 0 to 7.
      x -= kCycleBreakers[i / 10 - 1] * dx;
    } else {
      x = x1;
    }
  }
  iterations = kMaxIterations;
  return false;
}

bool RootFinder::Solve(int32_t degree, RootList& roots, bool polish, bool sort) {
  if (degree < 0 || degree > mMaxDegree || degree > roots.capacity) {
    roots.count = 0;
    return false;
  }
  Complex* w = mWorkspace;
  for (int32_t k = 0; k <= degree; ++k) {
    w[k] = mCoefficients[k];
  }
  roots.count = degree;
  for (int32_t j = degree; j >= 1; --j) {
    Complex x(0.0, 0.0);
    int32_t iterations = 0;
    if (!Laguerre(j, w, x, iterations)) {
      roots.count = 0;
      return false;
    }
    // A root whose imaginary part is at most 2e-14 of its real part is made exactly real.
    if (std::fabs(x.imag()) <= kRealRatio * std::fabs(x.real())) {
      x = Complex(x.real(), 0.0);
    }
    roots.values[j - 1] = x;
    // Deflate by (z - x).
    Complex b = w[j];
    // This is synthetic division: w[0 .. j-1] becomes the quotient of degree j - 1, and the
    // remainder left in b is dropped. Example: w = {-2, 1} with x = 2 leaves w[0] = 1 and
    // remainder 0.
    for (int32_t i = j - 1; i >= 0; --i) {
      const Complex t = w[i];
      w[i] = b;
      b = x * b + t;
    }
  }
  if (polish) {
    for (int32_t i = 0; i < degree; ++i) {
      int32_t iterations = 0;
      // Polishing restarts from each deflated estimate on the full polynomial, so deflation error
      // does not carry over. A single failure empties the whole list.
      if (!Laguerre(degree, mCoefficients, roots.values[i], iterations)) {
        roots.count = 0;
        return false;
      }
    }
  }
  if (sort && degree >= 2) {
    SortByRealPart(roots.values, degree);
  }
  return true;
}

Complex RootFinder::Evaluate(int32_t degree, Complex x) const {
  // At x = 0, log|x| is -inf and k = 0 would give 0 × -inf = NaN, so a0 is returned directly.
  if (x.real() == 0.0 && x.imag() == 0.0) {
    return mCoefficients[0];
  }
  if (degree < 0) {
    return Complex(0.0, 0.0);
  }
  const double logMagnitude = std::log(std::abs(x));
  const double angle = std::atan2(x.imag(), x.real());
  Complex sum(0.0, 0.0);
  for (int32_t k = 0; k <= degree; ++k) {
    const double magnitude = std::exp(k * logMagnitude);
    const double kAngle = k * angle;
    // A zero angle (k = 0, or x real and positive) skips cos and sin, so the power stays exactly
    // real.
    const Complex power = kAngle == 0.0
                              ? Complex(magnitude, 0.0)
                              : magnitude * Complex(std::cos(kAngle), std::sin(kAngle));
    sum += mCoefficients[k] * power;
  }
  return sum;
}

}  // namespace DspOld
