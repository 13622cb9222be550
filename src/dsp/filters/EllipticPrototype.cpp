/*
 * Builds the elliptic low-pass prototype's poles and zeros in Design's fixed sequence. Landen
 * integrals give K and K'. The nome series gives the zero frequencies and the s values.
 * ExpandNumerator and ExpandDenominator expand two polynomials in shared work arrays, and their
 * sum is reversed into mCombined. FactorQuadratics splits it into quadratics, and SetSections
 * turns each one into a conjugate pole pair. Several arrays are reused between steps, with
 * Bairstow's b and c overwriting mProduct and mNumerator, so each step must run only after the one
 * before it has consumed its inputs. Any failed check clears the layout through Refuse.
 */
#include "dsp/filters/EllipticPrototype.h"

#include <cmath>

#include "dsp/filters/AnalogPrototypes.h"

namespace DspOld {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kOneOverTwoPi = 0.15915494309189535;
constexpr double kOneOverFourPiSquared = 0.025330295910584447;
constexpr double kOneOverEightyPiSquared = 0.0012665147955292224;
constexpr int kLandenSteps = 49;
constexpr double kLandenTolerance = 1e-7;
constexpr double kSeriesTolerance = 1e-7;
// q < 1 makes the series end; this only bounds a q within rounding of 1.
constexpr int kMaxSeriesTerms = 100000;
constexpr double kBairstowTolerance = 1e-6;
constexpr double kInfiniteZeroW = 1e30;

// The numerator scaling in SquaredCoefficient uses this for its powers of ten.
double TenToThe(int32_t power) { return std::pow(10.0, static_cast<double>(power)); }

}  // namespace

double EllipticLowPassPrototype::CompleteEllipticK(double k) {
  // atan(k / sqrt(1 - k^2)) is asin(k), the modular angle. Each step moves it towards pi/2 and
  // multiplies the product by 1 + cos(theta).
  double theta = std::atan(k / std::sqrt(1.0 - k * k));
  double phi = kHalfPi;
  double product = 1.0;
  for (int step = 0; step < kLandenSteps; ++step) {
    const double s = std::sin(theta);
    const double c = 2.0 / (s + 1.0) - 1.0;
    theta = std::atan(std::sqrt(1.0 - c * c) / c);
    product *= 1.0 + std::cos(theta);
    const double sigma = s * std::sin(phi);
    phi = (std::atan(sigma / std::sqrt(1.0 - sigma * sigma)) + phi) / 2.0;
    // The loop stops once theta is within 1e-7 of pi/2, or after kLandenSteps steps.
    if (1.0 - theta * kTwoOverPi < kLandenTolerance) {
      break;
    }
  }
  return product * std::log(std::tan(phi / 2.0 + kQuarterPi));
}

double EllipticLowPassPrototype::SnSeries(double u) const {
  // The nome q = exp(-pi K' / K). Term r is q^(r+1/2) sin((2r+1) pi u / (2K)) / (1 - q^(2r+1)).
  const double q = std::exp(-kPi * mKPrime / mK);
  double sum = 0.0;
  for (int r = 0; r < kMaxSeriesTerms; ++r) {
    const double qPower = std::pow(q, r + 0.5);
    sum += qPower * std::sin((2 * r + 1) * u * kPi / (2.0 * mK)) / (1.0 - qPower * qPower);
    // Written as !(>=) so that a NaN power also ends the loop.
    if (!(qPower >= kSeriesTolerance)) {
      break;
    }
  }
  return sum;
}

// Multiplies the factors (x + mFactorValues[j]) for j = 1 .. count into mProduct[0 .. count],
// lowest power first, using mCombined as scratch. Example: with factors a and b, [a, 1] becomes
// [ab, a + b, 1].
void EllipticLowPassPrototype::ProductPolynomial(int32_t count) {
  if (count < 1) {
    mProduct[0] = 1.0;  // the empty product
    return;
  }
  mProduct[0] = mFactorValues[1];
  mProduct[1] = 1.0;
  for (int32_t j = 2; j <= count; ++j) {
    const double lambda = mFactorValues[j];
    mCombined[0] = lambda * mProduct[0];
    for (int32_t i = 1; i < j; ++i) {
      mCombined[i] = mProduct[i] * lambda + mProduct[i - 1];
    }
    mCombined[j] = 1.0;
    for (int32_t i = 0; i <= j; ++i) {
      mProduct[i] = mCombined[i];
    }
  }
}

void EllipticLowPassPrototype::SquaredCoefficient(int32_t e) {
  // Limits i so that both i and e - i stay within 0 .. mEvenOrder. e is always even here, so i
  // visits only the even positions of mCombined, the only ones ExpandNumerator filled.
  const int32_t from = e - mEvenOrder > 0 ? e - mEvenOrder : 0;
  const int32_t to = e < mEvenOrder ? e : mEvenOrder;
  double sum = 0.0;
  for (int32_t i = from; i <= to; i += 2) {
    sum += mCombined[i] * mCombined[e - i];
  }
  // The coefficient of x^e in the square of the epsilon-scaled even polynomial, multiplied by
  // 10^(order - e/2).
  mNumerator[e] = sum * TenToThe(mOrder - e / 2);
}

void EllipticLowPassPrototype::ExpandNumerator() {
  const int32_t m = mHalfOrder;
  int32_t position = 1;
  if (mOdd) {
    // With an odd order, one factor with value 1 comes first and every s value is used twice, so
    // there are exactly mOrder factor values.
    mFactorValues[position++] = 1.0;
  }
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t j = 1; j <= m; ++j) {
      mFactorValues[position++] = mS[j];
    }
  }
  ProductPolynomial(mOrder);
  for (int32_t a = 0; a <= m; ++a) {
    // Keeps only the even-power coefficients, each multiplied by epsilon.
    mCombined[2 * a] = mEpsilon * mProduct[2 * a];
  }
  for (int32_t l = 0; l <= mEvenOrder; ++l) {
    // Fills mNumerator at 0, 2, ..., 4m. The index stays under kArrayLength up to
    // kMaxEllipticOrder.
    SquaredCoefficient(2 * l);
  }
}

void EllipticLowPassPrototype::ExpandDenominator() {
  const int32_t m = mHalfOrder;
  int32_t position = 1;
  if (mOdd) {
    mFactorValues[position++] = -10.0;
  }
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t j = 1; j <= m; ++j) {
      mFactorValues[position++] = -10.0 * mS[j] * mS[j];
    }
  }
  ProductPolynomial(mOrder);
  const double sign = mOdd ? -1.0 : 1.0;
  for (int32_t t = 0; t <= mOrder; ++t) {
    // Coefficient t goes to position 2t, so for order 49 the last index is 98.
    mDenominator[2 * t] = sign * mProduct[t];
  }
}

double EllipticLowPassPrototype::FactorQuadratics(int32_t degree, bool& settled) {
  settled = true;
  // The work arrays are reused here: the numerator has already been folded into mCombined, so it
  // can hold the c sequence.
  double* a = mCombined;
  double* b = mProduct;
  double* c = mNumerator;
  int32_t n = degree;
  for (int32_t k = 1; k <= n; ++k) {
    // Makes the polynomial monic before iterating.
    a[k] /= a[0];
  }
  a[0] = 1.0;
  b[0] = 1.0;
  c[0] = 1.0;
  int32_t factor = 1;
  while (n >= 3) {
    double p = 0.0;
    double q = 0.0;
    for (int32_t iteration = 0;; ++iteration) {
      if (iteration == kMaxBairstowIterations) {
        settled = false;
        return 0.0;
      }
      b[1] = a[1] - p;
      for (int32_t k = 2; k <= n; ++k) {
        b[k] = a[k] - p * b[k - 1] - q * b[k - 2];
      }
      c[1] = b[1] - p;
      for (int32_t k = 2; k <= n - 1; ++k) {
        c[k] = b[k] - p * c[k - 1] - q * c[k - 2];
      }
      double den = (b[n - 1] - c[n - 1]) * c[n - 3] + c[n - 2] * c[n - 2];
      if (den == 0.0) {
        // Replaces a zero Jacobian determinant so that dp and dq stay finite.
        den = 0.001;
      }
      const double dp = (c[n - 2] * b[n - 1] - b[n] * c[n - 3]) / den;
      const double dq = (c[n - 2] * b[n] - b[n - 1] * (c[n - 1] - b[n - 1])) / den;
      p += dp;
      q += dq;
      // Each factor converges when |dp + dq| < 1e-6, and fails after kMaxBairstowIterations
      // iterations.
      if (std::fabs(dp + dq) < kBairstowTolerance) {
        break;
      }
    }
    mFactorP[factor] = p;
    mFactorQ[factor] = q;
    ++factor;
    // This is the k = 1 term of the deflation. For a cubic, x^3 + a1 x^2 + ... = (x^2 + p x + q)(x
    // + a1 - p), so the remaining root is -(a1 - p).
    a[1] -= p;
    if (n == 3) {
      return -a[1];
    }
    for (int32_t k = 2; k <= n - 2; ++k) {
      a[k] = a[k] - p * a[k - 1] - q * a[k - 2];
    }
    n -= 2;
  }
  // A remaining quadratic is stored as it stands, without iteration, so an even degree n yields n
  // / 2 factors.
  if (n == 2) {
    mFactorP[factor] = a[1];
    mFactorQ[factor] = a[2];
    return 0.0;
  }
  if (n == 1) {
    return -a[1];
  }
  return 0.0;
}

void EllipticLowPassPrototype::SetSections(int32_t count) {
  for (int32_t i = 1; i <= count; ++i) {
    const double p = mFactorP[i];
    // Undoes the x = 10 y scaling: x^2 + p x + q becomes y^2 + (p/10) y + q/100.
    const double pScaled = p / 10.0;
    const double qScaled = mFactorQ[i] / 100.0;
    mFactorP[i] = pScaled;
    mFactorQ[i] = qScaled;
    const double d = 1.0 + pScaled + qScaled;
    const double alpha = (p * kOneOverEightyPiSquared + kOneOverFourPiSquared) / d;
    const double beta = std::pow(d, -0.25);
    const double gamma = beta * kOneOverTwoPi;
    const double v = std::sqrt(std::fabs(2.0 - 2.0 * alpha / (gamma * gamma)));
    mProduct[i] = alpha;
    mBeta[i] = beta;
    mGamma[i] = gamma;
    mInverseV[i] = 1.0 / v;
    // The pair is the roots of s^2 + beta v s + beta^2. The upper root is stored at i and its
    // conjugate at count + i.
    const double re = -0.5 * beta * v;
    const double im = 0.5 * std::sqrt(std::fabs(beta * beta * v * v - 4.0 * beta * beta));
    mPoleRe[i] = re;
    mPoleIm[i] = im;
    mPoleRe[count + i] = re;
    mPoleIm[count + i] = -im;
  }
}

bool EllipticLowPassPrototype::Refuse() {
  Clear();
  return false;
}

bool EllipticLowPassPrototype::Design(const DesignSpec& request) {
  const int32_t n = request.order;
  const double rippleDb = request.rippleDb;
  const double r = 1.0 + request.transitionWidth;
  // r > 1 also rules out a width too small to move 1 + width off 1.
  if (!detail::OrderFits(*this, n) || n > kMaxEllipticOrder || !std::isfinite(rippleDb) ||
      rippleDb <= 0.0 || !std::isfinite(r) || !(r > 1.0)) {
    return Refuse();
  }

  // Both moduli come from r: K' from sqrt(1 - 1/r^2) and K from 1/r.
  mKPrime = CompleteEllipticK(std::sqrt(1.0 - 1.0 / (r * r)));
  mK = CompleteEllipticK(1.0 / r);
  const double epsilonSquared = detail::DbToPower(rippleDb) - 1.0;
  const int32_t m = n / 2;
  if (n >= 2) {
    // Even orders sample sn at odd multiples of K/n; odd orders sample it at even multiples.
    // Example with n = 4: m = 2, e = 1, and the points are K/4 and 3K/4.
    const int32_t e = (n & 1) ? 0 : 1;
    double w[kArrayLength];
    for (int32_t i = 1; i <= m; ++i) {
      const double series = SnSeries((2 * i - e) * mK / n);
      w[i] = mK / (kTwoPi * series);
    }
    for (int32_t j = 1; j <= m; ++j) {
      // Reads w in reverse, so mS[1] comes from the largest index, w[m].
      const double wj = w[m + 1 - j];
      mS[j] = std::sqrt(1.0 - 1.0 / (wj * wj));
    }
    for (int32_t i = 1; i <= m; ++i) {
      mZeroW[i - 1] = w[i];
    }
  }
  // For n < 2 this marker is the only zero frequency, and the loops above never run.
  mZeroW[m] = kInfiniteZeroW;

  mEpsilon = std::sqrt(epsilonSquared);
  // ExpandNumerator and ExpandDenominator read these fields, so they must be set before those
  // calls.
  mOdd = n - 2 * m;
  mOrder = n;
  mHalfOrder = m;
  mEvenOrder = 2 * m;

  ExpandNumerator();
  ExpandDenominator();
  for (int32_t t = 0; t <= n; ++t) {
    const double numerator = (t <= mEvenOrder) ? mNumerator[2 * t] : 0.0;
    // Reverses the order so that the highest power comes first, as FactorQuadratics expects.
    // Positions beyond mEvenOrder have no numerator term, which only happens for the last t at an
    // odd order.
    mCombined[n - t] = mDenominator[2 * t] + numerator;
  }

  bool settled = true;
  const double r0 = FactorQuadratics(n, settled);
  if (!settled) {
    return Refuse();
  }
  SetSections(m);
  if (mOdd) {
    mPoleRe[2 * m + 1] = -kTwoPi * std::sqrt(kOneOverFourPiSquared / (0.1 * r0 - 1.0));
    mPoleIm[2 * m + 1] = 0.0;
  }

  // The roots are copied from the 1-based work arrays into the 0-based lists.
  RootList& poles = GetPoles();
  RootList& zeros = GetZeros();
  poles.count = n;
  zeros.count = n;
  for (int32_t j = 1; j <= n; ++j) {
    poles.values[j - 1] = Complex(mPoleRe[j], mPoleIm[j]);
  }
  for (int32_t i = 0; i < m; ++i) {
    zeros.values[2 * i] = Complex(0.0, mZeroW[i]);
    zeros.values[2 * i + 1] = Complex(0.0, -mZeroW[i]);
  }
  if (mOdd) {
    zeros.values[n - 1] = Complex(0.0, kInfiniteZeroW);
  }
  // Any infinite or NaN root refuses the whole design. Only the imaginary parts of the zeros are
  // checked, since their real parts are always 0.
  for (int32_t j = 0; j < n; ++j) {
    if (!std::isfinite(poles.values[j].real()) || !std::isfinite(poles.values[j].imag()) ||
        !std::isfinite(zeros.values[j].imag())) {
      return Refuse();
    }
  }
  SetNormal(0.0, mOdd ? 1.0 : std::pow(10.0, -0.05 * rippleDb));
  return true;
}

}  // namespace DspOld
